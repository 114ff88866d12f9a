// One transfer analysis' worth of curve work: spectralCurves and markAdded on
// the averaged spectra of a 16384-point FFT (8193 bins) at 48 kHz.

#include "measure/spectral_curves.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{

constexpr int binCount = 8193;
constexpr double sampleRate = 48000.0;
constexpr double binHz = sampleRate / 16384.0;
constexpr int averages = 28;            // segments of a full pass
constexpr double scale = 1.0e-7;

struct Spectra
{
    std::vector<double> inputPower;
    std::vector<double> outputPower;
    std::vector<std::complex<double>> cross;
};

/** Spectra of a system with some gain, a phase slope and a little added
    noise, so that every branch (valid, invalid, added) is taken. */
Spectra makeSpectra()
{
    std::mt19937 generator (1);
    std::uniform_real_distribution<double> uniform (0.5, 1.5);
    Spectra s;
    s.inputPower.resize (binCount);
    s.outputPower.resize (binCount);
    s.cross.resize (binCount);
    for (int k = 0; k < binCount; ++k)
    {
        const double x = uniform (generator) * averages;
        const double gain = 0.7;
        const double noise = (k > 2000 && k < 2600 ? 2.0 : 0.001) * uniform (generator) * averages;
        s.inputPower[(size_t) k] = x;
        s.outputPower[(size_t) k] = gain * gain * x + noise;
        s.cross[(size_t) k] = std::polar (gain * x, -0.01 * k);
    }
    return s;
}

void spectralCurvesAndMarkAdded (benchmark::State& state)
{
    const Spectra s = makeSpectra();
    auto snapshot = std::make_unique<kestrom::AnalysisSnapshot>();

    for (auto _ : state)
    {
        kestrom::measure::spectralCurves (s.inputPower, s.outputPower, s.cross, binHz, scale, averages, *snapshot);
        kestrom::measure::markAdded (*snapshot);
        benchmark::DoNotOptimize (snapshot->noiseRatioDb);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations());
}

} // namespace

BENCHMARK (spectralCurvesAndMarkAdded)->Unit (benchmark::kMicrosecond);
