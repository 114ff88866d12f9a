// End to end: the real worker measures the fault fixture while it claims
// 2^30 samples (six hours at 48 kHz) of latency and is in fact a wire. A
// reported latency is the plug-in's claim, not a size: the full pass and
// every view complete, the worker's memory stays that of an ordinary
// measurement, and the report keeps the claim beside the measured latency.

#include "client/bench_client.h"
#include "client/plugin_scan.h"
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <iostream>

#if defined (KESTROM_FIXTURE_FAULT)

namespace kestrom
{
namespace
{

constexpr int startMs = 15000;              // process start and connection, on a loaded machine
constexpr double patienceMs = 300000.0;     // passes and three views on a shared machine
constexpr int claimSamples = 1 << 30;
constexpr int allViews = 7;                 // Hammerstein, impulse response, processing time

/** Peak resident memory allowed to the worker, KiB. An ordinary measurement
    of a wire at 48 kHz peaks at a few hundred MiB; rendering the claim
    (2^30 float samples in, as many out) would need 8 GiB. */
constexpr long peakBoundKilobytes = 1536L * 1024L;

/** Normalised values of the fault fixture's parameters: Fault Off, Fault
    after 0, Slow delay at its default (50 ms of 1 … 1000), Reported latency
    at the top of its range, 2^30. */
const std::vector<float> claimingWire { 0.0f, 0.0f, 49.0f / 999.0f, 1.0f };

TEST (LatencyClaimEndToEnd, AWireClaiming2To30SamplesIsMeasuredWithBoundedMemory)
{
    BenchClient client;
    ASSERT_TRUE (client.start (juce::File (KESTROM_BENCH_EXECUTABLE)) && client.waitFor (BenchEvent::Kind::hello, startMs));
    const int pid = client.getWorkerProcessId();
    ASSERT_GT (pid, 0);

    juce::String error;
    const auto description = describePluginBundle (juce::File (KESTROM_FIXTURE_FAULT), error);
    ASSERT_FALSE (description.isEmpty()) << error;
    ASSERT_TRUE (client.setParameters (claimingWire));
    ASSERT_TRUE (client.setViews (allViews, -6.0f));
    ASSERT_TRUE (client.load (description, {}, 48000.0, 512));

    std::shared_ptr<const InspectionReport> last;
    const double end = juce::Time::getMillisecondCounterHiRes() + patienceMs;
    while (last == nullptr)
    {
        const double left = end - juce::Time::getMillisecondCounterHiRes();
        const auto event = left > 0 ? client.nextEvent ((int) left) : std::nullopt;
        ASSERT_TRUE (event.has_value()) << "the full pass and the views did not complete in time";
        ASSERT_NE (event->kind, BenchEvent::Kind::loadFailed) << event->text;
        ASSERT_NE (event->kind, BenchEvent::Kind::connectionLost) << event->text;

        if (event->kind == BenchEvent::Kind::report)
        {
            const auto& r = *event->report;
            if (r.measured && ! r.preview && r.hammerstein.measured && r.reverb.measured && r.processing.measured)
                last = event->report;
        }
    }

    // Read while the worker still runs: the peak covers every stage and view.
    const long peak = testing::peakResidentKilobytes (pid);
    ASSERT_GT (peak, 0);
    std::cout << "[ worker  ] peak resident memory " << peak / 1024 << " MiB" << std::endl;
    EXPECT_LT (peak, peakBoundKilobytes);

    const auto& r = *last;
    EXPECT_EQ (r.reportedLatency, claimSamples) << "the report keeps the plug-in's own figure";
    ASSERT_TRUE (r.analysis.latencyFound);
    EXPECT_NEAR (r.analysis.latencySamples, 0.0f, 0.05f) << "the measured latency is the wire's";
    EXPECT_NEAR (r.loudnessGainDb, 0.0f, 0.05f);
    EXPECT_EQ (r.processing.sizeCount, 16);
    client.stop();
}

} // namespace
} // namespace kestrom

#endif
