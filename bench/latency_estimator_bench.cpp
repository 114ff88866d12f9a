#include "measure/latency_estimator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// One latency estimate at the Inspector's order (N = 65536) on a second of
// noise delayed by 100 samples, so that both the coarse and the fine stage
// run. Beside it one forward real FFT of the same size; the ratio counter is
// the estimate's time over that FFT's.

namespace
{

constexpr int order = 16;
constexpr int numSamples = 48000;
constexpr int delaySamples = 100;
constexpr int maxLag = 16384;

struct Signals
{
    std::vector<float> input, output;
};

Signals makeSignals()
{
    juce::Random random (17);
    Signals s { std::vector<float> (numSamples), std::vector<float> (numSamples, 0.0f) };

    for (auto& x : s.input)
        x = random.nextFloat() - 0.5f;

    for (int i = delaySamples; i < numSamples; ++i)
        s.output[(size_t) i] = 0.5f * s.input[(size_t) (i - delaySamples)];

    return s;
}

/** A fresh N-sample block in a 2N buffer, refilled before every transform so
    that repeated in-place transforms do not run into overflowing values. */
struct FftInput
{
    std::vector<float> source = std::vector<float> ((size_t) (1 << order));
    std::vector<float> buffer = std::vector<float> ((size_t) (2 << order));

    FftInput()
    {
        juce::Random random (23);

        for (auto& x : source)
            x = random.nextFloat() - 0.5f;
    }

    float* refill()
    {
        std::copy (source.begin(), source.end(), buffer.begin());
        return buffer.data();
    }
};

/** Seconds per forward real FFT of size 2^order, measured once for the ratio. */
double fftSeconds()
{
    juce::dsp::FFT fft (order);
    FftInput input;
    constexpr int rounds = 50;
    const auto start = juce::Time::getHighResolutionTicks();

    for (int i = 0; i < rounds; ++i)
    {
        fft.performRealOnlyForwardTransform (input.refill(), true);
        benchmark::DoNotOptimize (input.buffer.data());
        benchmark::ClobberMemory();
    }

    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) / rounds;
}

void BM_ForwardFft (benchmark::State& state)
{
    juce::dsp::FFT fft (order);
    FftInput input;

    for (auto _ : state)
    {
        fft.performRealOnlyForwardTransform (input.refill(), true);
        benchmark::DoNotOptimize (input.buffer.data());
        benchmark::ClobberMemory();
    }
}

void BM_LatencyEstimate (benchmark::State& state)
{
    kestrom::measure::LatencyEstimator estimator (order);
    const auto signals = makeSignals();
    kestrom::measure::LatencyResult result;
    const auto start = juce::Time::getHighResolutionTicks();

    for (auto _ : state)
    {
        result = estimator.estimate (signals.input.data(), signals.output.data(), numSamples, maxLag);
        benchmark::DoNotOptimize (result);
    }

    const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);

    if (! result.found || result.latencySamples != (float) delaySamples)
        state.SkipWithError ("the estimate did not find the delay of 100 samples");

    const double secondsPerCall = seconds / (double) state.iterations();
    state.counters["ms_per_call"] = secondsPerCall * 1000.0;
    state.counters["ratio_to_one_fft"] = secondsPerCall / fftSeconds();
}

} // namespace

BENCHMARK (BM_ForwardFft)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LatencyEstimate)->Unit (benchmark::kMillisecond);
