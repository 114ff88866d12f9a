#include "client/bench_client.h"
#include "client/plugin_scan.h"
#include "inspector/status_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

// End to end: the views requested by a coordinator run in the real worker on
// the effect fixture, and their records reach the client.

#if defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{
namespace
{

constexpr int startMs = 15000;
constexpr double patienceMs = 300000.0;     // passes and three views on a shared machine

/** A worker with the effect fixture loaded, and every event it sends. */
struct Session
{
    BenchClient client;
    std::vector<juce::String> statuses;
    std::vector<std::shared_ptr<const InspectionReport>> reports;
    juce::String failure;

    bool start (int views)
    {
        juce::String error;
        const auto description = describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);
        if (! client.start (juce::File (KESTROM_BENCH_EXECUTABLE)) || ! client.waitFor (BenchEvent::Kind::hello, startMs))
            return fail ("the worker did not start");
        if (description.isEmpty())
            return fail ("the fixture was not described: " + error);
        if (! client.setViews (views, -6.0f) || ! client.load (description, {}, 48000.0, 512))
            return fail ("nothing sent");
        return true;
    }

    /** Collects events until a report satisfies done; onStatus sees each status. */
    bool until (const std::function<bool (const InspectionReport&)>& done,
                const std::function<void (const juce::String&)>& onStatus = {})
    {
        const double end = juce::Time::getMillisecondCounterHiRes() + patienceMs;
        for (;;)
        {
            const double left = end - juce::Time::getMillisecondCounterHiRes();
            const auto event = left > 0 ? client.nextEvent ((int) left) : std::nullopt;
            if (! event.has_value())
                return fail ("no such report in time");

            switch (event->kind)
            {
                case BenchEvent::Kind::status:
                    statuses.push_back (event->text);
                    if (onStatus)
                        onStatus (event->text);
                    break;
                case BenchEvent::Kind::report:
                    reports.push_back (event->report);
                    if (done (*event->report))
                        return true;
                    break;
                case BenchEvent::Kind::loadFailed:
                case BenchEvent::Kind::connectionLost:
                    return fail ("load failed or worker lost: " + event->text);
                case BenchEvent::Kind::hello:
                    break;
            }
        }
    }

    bool fail (const juce::String& why) { failure = why; return false; }

    int count (const juce::String& status) const { return (int) std::count (statuses.begin(), statuses.end(), status); }
};

TEST (ViewsEndToEnd, EveryRequestedViewReachesTheClient)
{
    Session s;
    ASSERT_TRUE (s.start (7)) << s.failure;
    ASSERT_TRUE (s.until ([] (const InspectionReport& r)
    {
        return r.measured && ! r.preview && r.hammerstein.measured && r.reverb.measured && r.processing.measured;
    })) << s.failure;

    const auto& r = *s.reports.back();
    EXPECT_EQ (s.count (statusText::hammersteinSweep), 1) << "after the preview, not again after the full pass";
    EXPECT_EQ (s.count (statusText::impulseResponse), 1);
    EXPECT_EQ (s.count (statusText::processingTime), 1);

    // The fixture at its defaults: a level-dependent effect, not a reverb,
    // whose linear branch passes the mid band; sixteen block sizes timed.
    EXPECT_EQ (r.hammerstein.harmonics, 7);
    EXPECT_NEAR (r.hammerstein.levelDb, -6.0f, 1.0e-3f);
    EXPECT_TRUE (r.hammerstein.harmonicValid[0][120]);
    EXPECT_GT (r.hammerstein.harmonicDb[0][120], -20.0f);
    EXPECT_EQ (r.processing.sizeCount, 16);
    EXPECT_EQ (r.processing.blockSizes[15], 16384);
    for (int i = 0; i < 16; ++i)
        EXPECT_GT (r.processing.medianMs[i], 0.0f) << r.processing.blockSizes[i];
    EXPECT_EQ (r.reverb.bandHz[4], 504.0f);
    s.client.stop();
}

TEST (ViewsEndToEnd, ASettingsChangeDuringAViewLeavesItsRecordAndTheViewRunsAgain)
{
    Session s;
    ASSERT_TRUE (s.start (0)) << s.failure;
    ASSERT_TRUE (s.until ([] (const InspectionReport& r) { return r.measured && ! r.preview; })) << s.failure;

    // Ask for the reverb view; as soon as it says it has started, change the
    // test tone. The run in progress is dropped; the new settings get their
    // passes and the view runs again for them.
    ASSERT_TRUE (s.client.setViews (2, -6.0f));
    size_t reportsAtChange = 0;
    bool changed = false;
    ASSERT_TRUE (s.until ([] (const InspectionReport& r) { return r.reverb.measured; },
                          [&] (const juce::String& status)
                          {
                              if (status == statusText::impulseResponse && ! changed)
                              {
                                  changed = s.client.setTestSignal (700.0f, -12.0f);
                                  reportsAtChange = s.reports.size();
                              }
                          })) << s.failure;
    ASSERT_TRUE (changed);

    EXPECT_EQ (s.count (statusText::impulseResponse), 2);
    const auto& last = *s.reports.back();
    EXPECT_EQ (last.testFrequencyHz, 700.0f) << "the published reverb record belongs to the new settings' run";
    for (size_t i = reportsAtChange; i + 1 < s.reports.size(); ++i)
        EXPECT_FALSE (s.reports[i]->reverb.measured) << "report " << i << " holds the abandoned run";
    s.client.stop();
}

} // namespace
} // namespace kestrom

#endif
