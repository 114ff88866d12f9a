// Peak resident memory of a real worker that runs all three views (Hammerstein
// model, reverb, processing time) on the effect fixture, at 48 and 192 kHz:
// the worker's VmHWM once the three records have reached the client, in MB
// (counter "peakMB"; goal at 48 kHz: 200 or less).

#include "client/bench_client.h"
#include "client/plugin_scan.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace
{
constexpr int eventWaitMs = 600000;     // passes and three views on a loaded machine

/** VmHWM of a process in MB, from /proc; 0 when it cannot be read. */
double peakResidentMb (int pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;
    return 0.0;
}

void WorkerPeakMemoryWithAllViews (benchmark::State& state)
{
    juce::MessageManager::getInstance();
    const double rate = (double) state.range (0);

    juce::String error;
    const auto description = kestrom::describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);

    for (auto _ : state)
    {
        kestrom::BenchClient client;
        const auto hello = client.start (juce::File (KESTROM_BENCH_EXECUTABLE)) ? client.waitFor (kestrom::BenchEvent::Kind::hello, 30000)
                                                                                  : std::nullopt;
        if (description.isEmpty() || ! hello || ! client.setViews (7, -6.0f) || ! client.load (description, {}, rate, 512))
        {
            state.SkipWithError ("the worker or the effect fixture could not be started");
            return;
        }

        for (;;)
        {
            const auto event = client.waitFor (kestrom::BenchEvent::Kind::report, eventWaitMs);
            if (! event)
            {
                state.SkipWithError ("the views did not finish in time");
                return;
            }
            const auto& r = *event->report;
            if (r.hammerstein.measured && r.reverb.measured && r.processing.measured)
                break;
        }

        state.counters["peakMB"] = peakResidentMb (hello->processId);
        client.stop();
    }
}

BENCHMARK (WorkerPeakMemoryWithAllViews)->Arg (48000)->Arg (192000)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

} // namespace
