// The sweep analysis' FFT engine against FFTW: real double transforms of
// 2^10 .. 2^21 points, forward and inverse. Each engine benchmark also
// reports its time per transform divided by that of FFTW's ESTIMATE and
// MEASURE plans for the same length and direction (counters vsEstimate,
// vsMeasure; the goal is vsEstimate below 2 from 2^14 up).

#include "sweep/fft_engine.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <ctime>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace
{
using namespace kestrom;

/** CPU seconds of this thread: both sides are timed on CPU time, so that a
    busy machine stretches neither. */
double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

std::vector<float> noise (size_t n)
{
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = uniform (generator);
    return x;
}

/** Seconds per FFTW real transform (r2c forward or c2r inverse) with the
    given planner flag, timed over about a quarter of a second, once per
    length, direction and flag. */
double fftwSeconds (int order, bool inverse, unsigned flags)
{
    static std::map<std::tuple<int, bool, unsigned>, double> timed;
    const auto key = std::make_tuple (order, inverse, flags);
    if (auto found = timed.find (key); found != timed.end())
        return found->second;

    const size_t n = size_t { 1 } << order;
    auto* real = fftw_alloc_real (n);
    auto* spectrum = fftw_alloc_complex (n / 2 + 1);
    auto plan = inverse ? fftw_plan_dft_c2r_1d ((int) n, spectrum, real, flags)
                        : fftw_plan_dft_r2c_1d ((int) n, real, spectrum, flags);

    const auto x = noise (n);
    for (size_t i = 0; i < n; ++i)
        real[i] = x[i];
    for (size_t i = 0; i <= n / 2; ++i)
        spectrum[i][0] = spectrum[i][1] = x[i];

    int reps = 1;
    double seconds = 0.0;
    for (;;)
    {
        const double t0 = cpuSeconds();
        for (int r = 0; r < reps; ++r)
            fftw_execute (plan);
        seconds = cpuSeconds() - t0;
        if (seconds > 0.25)
            break;
        reps *= 2;
    }

    fftw_destroy_plan (plan);
    fftw_free (real);
    fftw_free (spectrum);
    return timed[key] = seconds / reps;
}

void reportRatios (benchmark::State& state, double engineSeconds, int order, bool inverse)
{
    const double perTransform = engineSeconds / (double) state.iterations();
    state.counters["vsEstimate"] = perTransform / fftwSeconds (order, inverse, FFTW_ESTIMATE);
    state.counters["vsMeasure"] = perTransform / fftwSeconds (order, inverse, FFTW_MEASURE);
}

void EngineRealForward (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const auto x = noise (size_t { 1 } << order);
    sweep::rfft (x, order);     // builds the twiddle tables before the timing

    const double t0 = cpuSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize (sweep::rfft (x, order));
    reportRatios (state, cpuSeconds() - t0, order, false);
}

void EngineRealInverse (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const auto X = sweep::rfft (noise (size_t { 1 } << order), order);
    sweep::irfft (X, order);

    const double t0 = cpuSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize (sweep::irfft (X, order));
    reportRatios (state, cpuSeconds() - t0, order, true);
}

BENCHMARK (EngineRealForward)->DenseRange (10, 21)->Unit (benchmark::kMicrosecond);
BENCHMARK (EngineRealInverse)->DenseRange (10, 21)->Unit (benchmark::kMicrosecond);

} // namespace
