#include "inspector/inspector.h"
#include "inspector/stimulus_tail.h"

#include "measure/frac_kernel.h"
#include "measure/k_weighting.h"
#include "measure/pink_noise.h"
#include "measure/spectral_curves.h"
#include "measure/windows.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>

namespace kestrom
{

namespace
{
constexpr int curveOrder = 14;                      // 16384-point transforms for the curves
constexpr int curveSize = 1 << curveOrder;
constexpr int curveBins = curveSize / 2 + 1;
constexpr int hopSamples = curveSize / 4;           // 75 % overlap
constexpr int latencySearchSamples = 16384;
constexpr int loudnessPreRollSamples = 4096;        // settles the weighting filters before start
constexpr double loudnessOffsetDb = 0.691;
constexpr float loudnessFloorDb = -120.0f;
constexpr double residualGuard = 1.0e-30;           // keeps the log finite for a perfect null

/** FracKernel::sampleAt that reads every sample outside 0 .. n - 1 as silence,
    so that a long latency or an early index never reads outside x. */
float delayedSample (const measure::FracKernel& kernel, const float* x, std::int64_t n, std::int64_t i)
{
    const std::int64_t first = i - kernel.intDelay + measure::FracKernel::firstRead;
    const std::int64_t last = first + measure::FracKernel::numTaps - 1;

    if (first >= 0 && last < n)
        return kernel.sampleAt (x, i);

    std::array<float, measure::FracKernel::numTaps> window {};
    for (std::int64_t k = 0; k < measure::FracKernel::numTaps; ++k)
    {
        const std::int64_t j = first + k;
        if (j >= 0 && j < n)
            window[(size_t) k] = x[j];
    }

    // Read at the index whose window starts at window[0].
    return kernel.sampleAt (window.data(), kernel.intDelay - measure::FracKernel::firstRead);
}

/** K-weighted loudness of count samples whose weighted squares sum to
    energy: 10 log10 (mean square) - 0.691, or the floor at or below which the
    signal is silent. */
float loudnessDb (double energy, double count)
{
    if (energy > 0.0)
    {
        const double db = 10.0 * std::log10 (energy / count) - loudnessOffsetDb;
        if (db > loudnessFloorDb)
            return (float) db;
    }
    return loudnessFloorDb;
}

/** Windowed copy of signal[s .. s + curveSize - 1] into the first half of
    buffer (the upper half zero), transformed in place: bins k at 2k, 2k + 1. */
void windowedSpectrum (juce::dsp::FFT& fft, const std::vector<float>& window, const float* signal,
                       std::vector<float>& buffer)
{
    juce::FloatVectorOperations::multiply (buffer.data(), window.data(), signal, curveSize);
    std::fill (buffer.begin() + curveSize, buffer.end(), 0.0f);
    fft.performRealOnlyForwardTransform (buffer.data(), true);
}
} // namespace

//==============================================================================
bool Inspector::pinkNoise (int length, float rmsLevel, AnalysisSnapshot& snapshot, PinkResult& result, double settleSeconds)
{
    const int settle = (int) (settleSeconds * sampleRate);
    const int n = length + settle;

    // The whole stimulus, settling part included, has RMS rmsLevel.
    const auto stimulus = measure::makePinkNoise (random, n, rmsLevel);

    std::vector<float> output;
    if (! renderFromReset (stimulus, output))
        return false;

    analyseTransfer (stimulus, output, settle, snapshot, result);

    return passStillCurrent();
}

void Inspector::analyseTransfer (const std::vector<float>& input, const std::vector<float>& output, int start,
                                 AnalysisSnapshot& snapshot, PinkResult& result)
{
    jassert (input.size() == output.size());
    const int n = (int) input.size();
    const int end = n - stimulusTailSamples;            // one past the last analysed sample: the kernel reads ahead of it

    // 1. Latency and polarity.
    const auto found = latencyEstimator.estimate (input.data(), output.data(), n, latencySearchSamples);
    snapshot.latencyFound = found.found;
    snapshot.latencySamples = found.latencySamples;
    snapshot.polarityInverted = found.inverted;
    snapshot.latencyConfidence = found.confidence;

    result.latency = found.found ? (double) found.latencySamples : 0.0;
    const float polarity = found.found && found.inverted ? -1.0f : 1.0f;

    // 2. The input delayed by the latency, so that it lines up with the output.
    measure::FracKernel kernel;
    kernel.set (result.latency + measure::FracKernel::builtInAdvance);

    std::vector<float> aligned ((size_t) std::max (n, 0), 0.0f);
    for (int i = std::max (start, 0); i < end; ++i)
        aligned[(size_t) i] = delayedSample (kernel, input.data(), n, i);

    // 3. Averaged auto- and cross-spectra over 75 %-overlapping segments.
    {
        double windowSum = 0.0;
        const auto window = measure::blackmanHarris4 (curveSize, windowSum);
        juce::dsp::FFT fft (curveOrder);
        std::vector<float> xBuffer ((size_t) curveSize * 2), yBuffer ((size_t) curveSize * 2);
        std::vector<double> inputPower ((size_t) curveBins, 0.0), outputPower ((size_t) curveBins, 0.0);
        std::vector<std::complex<double>> cross ((size_t) curveBins);

        int segments = 0;
        for (int s = std::max (start, 0); s + curveSize <= end; s += hopSamples)
        {
            windowedSpectrum (fft, window, aligned.data() + s, xBuffer);
            windowedSpectrum (fft, window, output.data() + s, yBuffer);

            for (size_t k = 0; k < (size_t) curveBins; ++k)
            {
                const std::complex<double> x (xBuffer[2 * k], xBuffer[2 * k + 1]);
                const std::complex<double> y (yBuffer[2 * k], yBuffer[2 * k + 1]);
                inputPower[k] += std::norm (x);
                outputPower[k] += std::norm (y);
                cross[k] += std::conj (x) * y;
            }

            ++segments;
        }

        if (segments > 0)
        {
            for (size_t k = 0; k < (size_t) curveBins; ++k)
            {
                inputPower[k] /= segments;
                outputPower[k] /= segments;
                cross[k] /= (double) segments;
            }
        }

        const double scale = (2.0 / windowSum) * (2.0 / windowSum);
        measure::spectralCurves (inputPower, outputPower, cross, sampleRate / curveSize, scale, segments, snapshot);
        measure::markAdded (snapshot);
    }

    // 4. K-weighted loudness of both, the filters settled over a pre-roll.
    if (end <= start - loudnessPreRollSamples)
    {
        result.inputLoudnessDb = result.outputLoudnessDb = loudnessFloorDb;
        result.loudnessGainDb = 0.0f;
        result.nullResidualDb = 0.0f;
        return;
    }

    measure::KWeighting inputWeighting, outputWeighting;
    inputWeighting.prepare (sampleRate);
    outputWeighting.prepare (sampleRate);

    // Before the first sample both signals are silence, which leaves the
    // filters' state at zero: the pre-roll simply starts at sample 0 then.
    double alignedEnergy = 0.0, inputK = 0.0, outputK = 0.0;
    for (int i = std::max (start - loudnessPreRollSamples, 0); i < end; ++i)
    {
        if (i < start)
        {
            inputWeighting.process (delayedSample (kernel, input.data(), n, i));
            outputWeighting.process (output[(size_t) i]);
            continue;
        }

        const float a = aligned[(size_t) i];
        const double kIn = inputWeighting.process (a);
        const double kOut = outputWeighting.process (output[(size_t) i]);
        alignedEnergy += (double) a * a;
        inputK += kIn * kIn;
        outputK += kOut * kOut;
    }

    const double count = (double) (end - start);
    result.inputLoudnessDb = loudnessDb (inputK, count);
    result.outputLoudnessDb = loudnessDb (outputK, count);
    const bool inputSilent = result.inputLoudnessDb <= loudnessFloorDb;
    const bool outputSilent = result.outputLoudnessDb <= loudnessFloorDb;

    // 5. Gain matching: the output scaled to the input's loudness. A silent
    // output's gain lies at the floor: its loudness floor minus the input's
    // loudness (0 when the input was silent too), and nothing is scaled, so
    // the whole input is left in the null test.
    double match = 1.0;
    result.loudnessGainDb = 0.0f;
    if (! inputSilent && ! outputSilent)
    {
        result.loudnessGainDb = (float) (10.0 * std::log10 (outputK / inputK));
        match = std::sqrt (inputK / outputK);
    }
    else if (outputSilent)
    {
        result.loudnessGainDb = result.outputLoudnessDb - result.inputLoudnessDb;
    }
    else
    {
        match = 0.0;
    }

    // 6. Null test: what is left of the gain-matched output minus the input.
    double residual = 0.0;
    for (int i = std::max (start, 0); i < end; ++i)
    {
        const double d = (double) output[(size_t) i] * match - (double) (polarity * aligned[(size_t) i]);
        residual += d * d;
    }

    result.nullResidualDb = alignedEnergy > 0.0 ? (float) (10.0 * std::log10 ((residual + residualGuard) / alignedEnergy)) : 0.0f;
}

} // namespace kestrom
