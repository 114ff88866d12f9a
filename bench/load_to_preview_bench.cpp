// End to end through a real worker process: the time from sending a load
// message to receiving the first preview report, as a coordinator sees it.

#include "client/bench_client.h"
#include "client/plugin_scan.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <chrono>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int eventWaitMs = 30000;      // generous: a loaded machine may stall the worker

/** Waits until the worker is idle after a full pass, so that the next load
    starts from rest. */
bool waitUntilIdle (kestrom::BenchClient& client)
{
    for (;;)
    {
        const auto event = client.waitFor (kestrom::BenchEvent::Kind::report, eventWaitMs);
        if (! event)
            return false;
        if (event->report->measured && ! event->report->preview && ! event->busy)
            return true;
    }
}

void loadToFirstPreview (benchmark::State& state)
{
    juce::MessageManager::getInstance();

    juce::String error;
    const auto description = kestrom::describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);
    kestrom::BenchClient client;

    if (description.isEmpty() || ! client.start (juce::File (KESTROM_BENCH_EXECUTABLE))
        || ! client.waitFor (kestrom::BenchEvent::Kind::hello, eventWaitMs))
    {
        state.SkipWithError ("the worker or the effect fixture could not be started");
        return;
    }

    for (auto _ : state)
    {
        client.clearEvents();
        const auto sent = std::chrono::steady_clock::now();
        client.load (description, {}, sampleRate, blockSize);

        bool previewSeen = false;
        while (! previewSeen)
        {
            const auto event = client.waitFor (kestrom::BenchEvent::Kind::report, eventWaitMs);
            if (! event)
            {
                state.SkipWithError ("no preview report arrived");
                return;
            }
            previewSeen = event->report->measured && event->report->preview;
        }

        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
        state.SetIterationTime (took.count());

        if (! waitUntilIdle (client))
        {
            state.SkipWithError ("the full pass did not finish");
            return;
        }
    }
}

} // namespace

// Ten loads, each from a worker at rest; the median is the figure that counts.
BENCHMARK (loadToFirstPreview)->UseManualTime()->Iterations (1)->Repetitions (10)->Unit (benchmark::kMillisecond);
