// One transfer analysis of a full pass's pink-noise stimulus (131072 samples
// after 0.5 s of settling, at 48 kHz): latency, alignment with a fractional
// delay, 28 averaged 16384-point segments, curves, loudness and null test.
// Beside it the time of merely copying the same two signals, and the ratio.

#include "measure/pink_noise.h"
#include "support/inspector_probe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int settle = 24000;                   // 0.5 s
constexpr int length = 131072 + settle;
constexpr float stimulusRms = 0.1f;
constexpr int delaySamples = 37;                // a fractional part makes the kernel interpolate
constexpr float outputGain = 0.5f;

/** CPU seconds of this thread: the machine is shared, so wall time mostly
    measures the neighbours. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

struct Signals
{
    std::vector<float> input, output;
};

Signals makeSignals()
{
    juce::Random random (1);
    Signals s;
    s.input = kestrom::measure::makePinkNoise (random, length, stimulusRms);
    s.output.assign (s.input.size(), 0.0f);
    for (size_t i = delaySamples + 1; i < s.input.size(); ++i)
        s.output[i] = outputGain * 0.5f * (s.input[i - delaySamples] + s.input[i - delaySamples - 1]);
    return s;
}

/** Copies both signals, as the cheapest thing one could do with them. */
void copySignals (const Signals& from, Signals& to)
{
    std::copy (from.input.begin(), from.input.end(), to.input.begin());
    std::copy (from.output.begin(), from.output.end(), to.output.begin());
}

double copySeconds (const Signals& s)
{
    Signals scratch { std::vector<float> (s.input.size()), std::vector<float> (s.output.size()) };
    constexpr int repeats = 200;
    const double t0 = threadSeconds();
    for (int r = 0; r < repeats; ++r)
    {
        copySignals (s, scratch);
        benchmark::DoNotOptimize (scratch.output.data());
        benchmark::ClobberMemory();
    }
    return (threadSeconds() - t0) / repeats;
}

void analyseTransfer (benchmark::State& state)
{
    const Signals s = makeSignals();
    kestrom::Inspector inspector;
    auto snapshot = std::make_unique<kestrom::AnalysisSnapshot>();
    kestrom::Inspector::PinkResult result;

    const double t0 = threadSeconds();
    std::int64_t runs = 0;
    for (auto _ : state)
    {
        kestrom::InspectorProbe::analyseTransfer (inspector, s.input, s.output, settle, *snapshot, result);
        benchmark::DoNotOptimize (result.nullResidualDb);
        ++runs;
    }
    const double analysisSeconds = (threadSeconds() - t0) / (double) runs;
    const double copy = copySeconds (s);

    state.counters["analysis_cpu_ms"] = analysisSeconds * 1.0e3;
    state.counters["copy_cpu_ms"] = copy * 1.0e3;
    state.counters["analysis_per_copy"] = analysisSeconds / copy;
    state.counters["latency"] = result.latency;
}
BENCHMARK (analyseTransfer)->Unit (benchmark::kMillisecond);

void copySameSamples (benchmark::State& state)
{
    const Signals s = makeSignals();
    Signals scratch { std::vector<float> (s.input.size()), std::vector<float> (s.output.size()) };
    for (auto _ : state)
    {
        copySignals (s, scratch);
        benchmark::DoNotOptimize (scratch.output.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (copySameSamples)->Unit (benchmark::kMicrosecond);

} // namespace
