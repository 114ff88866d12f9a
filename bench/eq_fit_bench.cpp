// fitEq on a full 240-point curve of three sections (a high-pass, a bell and a
// low shelf) at 48 kHz: the candidate scans, refinements and pruning of one
// whole fit. Goal: one fit in 0.2 s or less.

#include "measure/eq_fit.h"
#include "measure/frequency_grid.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr double goalSeconds = 0.2;

void fitOfThreeSections (benchmark::State& state)
{
    kestrom::measure::EqFit truth;
    truth.gainDb = -1.5f;
    truth.bands = { { 1, 150.0f, 4.0f, 0.707f }, { 0, 2500.0f, -3.0f, 2.0f }, { 4, 12000.0f, 0.0f, 0.707f } };

    std::array<float, kestrom::gridPoints> curve {};
    std::array<std::uint8_t, kestrom::gridPoints> mask {};

    for (int j = 0; j < kestrom::gridPoints; ++j)
    {
        curve[(size_t) j] = truth.magnitudeDb (kestrom::measure::gridFrequencyHz (j));
        mask[(size_t) j] = 1;
    }

    size_t bands = 0;

    for (auto _ : state)
    {
        const auto fit = kestrom::measure::fitEq (curve, mask, sampleRate);
        bands = fit.bands.size();
        benchmark::DoNotOptimize (fit.rmsDb);
    }

    state.counters["bands"] = (double) bands;
    state.counters["secondsPerFit"] = benchmark::Counter ((double) state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["goalSeconds"] = goalSeconds;
    state.counters["ofGoal"] = benchmark::Counter ((double) state.iterations() * goalSeconds,     // time per fit / goal
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (fitOfThreeSections)->Unit (benchmark::kMillisecond)->MinTime (2.0);

} // namespace
