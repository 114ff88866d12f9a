// CPU time of each view on a wire at 48 kHz against the seconds of audio it
// renders through the processor: the counter "realTime" is audio seconds per
// CPU second of the measuring thread (goal: 20 or more). The Hammerstein
// figure includes its calibration: every iteration asks for another sweep
// level, so sweep and calibration are made again each time.

#include "inspector/scripted_processor.h"
#include "support/inspector_probe.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>

namespace
{
using namespace kestrom;

constexpr double fs = 48000.0;

double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** An Inspector holding a wire, its loop kept away, and the number of
    samples the wire has processed. */
struct Wire
{
    Wire() : parked (inspector)
    {
        auto owned = std::make_unique<testing::ScriptedProcessor> (testing::monoInOut());
        owned->process = [this] (juce::AudioBuffer<float>& b) { samples += (double) b.getNumSamples(); };
        inspector.setPlugin (std::move (owned), fs, 512);
    }

    ~Wire() { inspector.setPlugin (nullptr, fs, 512); }

    Inspector inspector;
    InspectorProbe::Parked parked;
    double samples = 0.0;
};

void timeView (benchmark::State& state, Wire& wire, const std::function<bool()>& view,
               const std::function<void (int)>& before = {})
{
    double cpu = 0.0;
    int iteration = 0;
    wire.samples = 0.0;
    for (auto _ : state)
    {
        if (before)
            before (iteration++);
        const double t0 = cpuSeconds();
        if (! view())
            state.SkipWithError ("the view gave up");
        cpu += cpuSeconds() - t0;
    }

    const double audio = wire.samples / fs;
    state.counters["audioSeconds"] = audio / (double) state.iterations();
    state.counters["cpuSeconds"] = cpu / (double) state.iterations();
    state.counters["realTime"] = cpu > 0.0 ? audio / cpu : 0.0;
}

void HammersteinViewWithCalibration (benchmark::State& state)
{
    Wire wire;
    timeView (state, wire, [&] { return InspectorProbe::measureHammerstein (wire.inspector); },
              [&] (int i) { wire.inspector.setViews (1, i % 2 == 0 ? -6.0f : -7.0f); });
}

void ReverbView (benchmark::State& state)
{
    Wire wire;
    timeView (state, wire, [&] { return InspectorProbe::measureReverb (wire.inspector); });
}

void ProcessingTimeView (benchmark::State& state)
{
    Wire wire;
    timeView (state, wire, [&] { return InspectorProbe::measurePerformance (wire.inspector); });
}

BENCHMARK (HammersteinViewWithCalibration)->Unit (benchmark::kMillisecond)->Iterations (4);
BENCHMARK (ReverbView)->Unit (benchmark::kMillisecond)->Iterations (4);
BENCHMARK (ProcessingTimeView)->Unit (benchmark::kMillisecond)->Iterations (2);

} // namespace

int main (int argc, char** argv)
{
    juce::MessageManager::getInstance();    // setPlugin runs on the message thread, as in the worker
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::MessageManager::deleteInstance();
    return 0;
}
