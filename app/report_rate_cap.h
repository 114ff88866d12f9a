#pragma once

namespace kestrom
{

/** At most maxReports report messages in any window of windowMs: the
    report timer's 30 regular looks a second and room for the fresh preview
    it sends at once, but never a flood however often the Inspector
    publishes. Remembers the times of the last maxReports sends.

    Not thread-safe: the report timer (message thread) alone uses it. */
class ReportRateCap
{
public:
    static constexpr int maxReports = 31;
    static constexpr double windowMs = 1000.0;

    ReportRateCap() noexcept;

    /** Whether a report sent at nowMs (a monotonic clock in ms) stays within the cap. */
    bool allows (double nowMs) const noexcept;

    /** Notes a report sent at nowMs; call it only when allows (nowMs). */
    void record (double nowMs) noexcept;

private:
    double sentMs[maxReports];      // a ring, the oldest at next; "long ago" before the first sends
    int next = 0;
};

} // namespace kestrom
