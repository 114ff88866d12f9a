#include "app/report_rate_cap.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace kestrom
{

ReportRateCap::ReportRateCap() noexcept
{
    std::fill (std::begin (sentMs), std::end (sentMs), std::numeric_limits<double>::lowest());
}

bool ReportRateCap::allows (double nowMs) const noexcept
{
    // The oldest of the last maxReports sends must have left the window.
    return nowMs - sentMs[next] >= windowMs;
}

void ReportRateCap::record (double nowMs) noexcept
{
    sentMs[next] = nowMs;
    next = (next + 1) % maxReports;
}

} // namespace kestrom
