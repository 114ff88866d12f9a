#include "app/report_rate_cap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace kestrom
{
namespace
{

/** Offers a report at every given time, sends it when the cap allows, and
    returns the send times. */
std::vector<double> sendsOf (const std::vector<double>& attemptsMs)
{
    ReportRateCap cap;
    std::vector<double> sent;
    for (const double t : attemptsMs)
    {
        if (cap.allows (t))
        {
            cap.record (t);
            sent.push_back (t);
        }
    }
    return sent;
}

/** The most sends inside any window of the cap's length. */
size_t busiestWindow (const std::vector<double>& sentMs)
{
    size_t most = 0;
    std::deque<double> window;
    for (const double t : sentMs)
    {
        window.push_back (t);
        while (t - window.front() >= ReportRateCap::windowMs)
            window.pop_front();
        most = std::max (most, window.size());
    }
    return most;
}

std::vector<double> every (double stepMs, double untilMs, double fromMs = 0.0)
{
    std::vector<double> times;
    for (double t = fromMs; t < untilMs; t += stepMs)
        times.push_back (t);
    return times;
}

TEST (ReportRateCap, NeverMoreThanThirtyOneInAnySecond)
{
    struct Case
    {
        const char* what;
        std::vector<double> attempts;
        size_t expectedSends;
    };

    auto regularAndPreviews = every (1000.0 / 30.0, 3000.0);    // the regular looks
    for (const double t : every (45.0, 3000.0, 7.0))              // and a preview published every 45 ms
        regularAndPreviews.push_back (t);
    std::sort (regularAndPreviews.begin(), regularAndPreviews.end());

    const std::vector<Case> cases {
        { "a poll every millisecond for 3 s", every (1.0, 3000.0), 3 * 31 },
        { "thirty a second pass untouched", every (1000.0 / 30.0, 3000.0), 90 },
        { "the regular looks and a preview every 45 ms", regularAndPreviews, 3 * 31 },
        { "a burst of 40 at once: 31 go", std::vector<double> (40, 500.0), 31 },
    };

    for (const auto& c : cases)
    {
        const auto sent = sendsOf (c.attempts);
        EXPECT_LE (busiestWindow (sent), (size_t) ReportRateCap::maxReports) << c.what;
        EXPECT_EQ (sent.size(), c.expectedSends) << c.what;
    }
}

TEST (ReportRateCap, ASendWaitsOnlyForTheOldestToLeaveTheWindow)
{
    ReportRateCap cap;
    for (int i = 0; i < ReportRateCap::maxReports; ++i)
    {
        ASSERT_TRUE (cap.allows (100.0 + i)) << i;
        cap.record (100.0 + i);
    }

    EXPECT_FALSE (cap.allows (1099.9));
    EXPECT_TRUE (cap.allows (1100.0));      // the first send, at 100 ms, has left
    cap.record (1100.0);
    EXPECT_FALSE (cap.allows (1100.5));     // the second, at 101 ms, has not
    EXPECT_TRUE (cap.allows (1101.0));
}

} // namespace
} // namespace kestrom
