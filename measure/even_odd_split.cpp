#include "measure/even_odd_split.h"

#include <algorithm>
#include <cmath>

namespace kestrom::measure
{

namespace
{
constexpr double fewestBinSamples = 4.0;        // fewer samples make a bin mean too noisy to use
constexpr double lowestNoiseRatioDb = -119.0;   // -120 is the floor: no distortion measured
constexpr double shareFloor = 1.0e-12;          // a share of 0 still gives a finite level
} // namespace

void evenOddFromCurve (const std::array<double, levelBinCount>& counts,
                       const std::array<double, levelBinCount>& inputSums,
                       const std::array<double, levelBinCount>& outputSums,
                       double minSamples, AnalysisSnapshot& snapshot)
{
    snapshot.evenOddValid = false;

    // Best linear gain: least squares through the origin on the bin means.
    double sxy = 0.0;
    double sxx = 0.0;
    double samples = 0.0;
    for (int j = 0; j < levelBinCount; ++j)
    {
        const double n = counts[(size_t) j];
        if (n < fewestBinSamples)
            continue;

        const double mx = inputSums[(size_t) j] / n;
        const double my = outputSums[(size_t) j] / n;
        sxy += n * mx * my;
        sxx += n * mx * mx;
        samples += n;
    }
    if (minSamples >= samples || sxx <= 0.0)
        return;

    const double gain = sxy / sxx;

    // Residual means of mirrored bins: their half-sum is the even part of the
    // curve's departure from the gain, their half-difference the odd part.
    std::array<double, levelBinCount / 2> weights {};
    std::array<double, levelBinCount / 2> evenParts {};
    std::array<double, levelBinCount / 2> oddParts {};
    double weightSum = 0.0;
    double weightedEven = 0.0;
    for (int j = 0; j < levelBinCount / 2; ++j)
    {
        const auto a = (size_t) j;
        const auto b = (size_t) (levelBinCount - 1 - j);
        const double w = std::min (counts[a], counts[b]);
        if (w < fewestBinSamples)
            continue;

        const double residualA = (outputSums[a] - gain * inputSums[a]) / counts[a];
        const double residualB = (outputSums[b] - gain * inputSums[b]) / counts[b];
        weights[a] = 2.0 * w;
        evenParts[a] = 0.5 * (residualA + residualB);
        oddParts[a] = 0.5 * (residualB - residualA);
        weightSum += weights[a];
        weightedEven += weights[a] * evenParts[a];
    }
    if (weightSum <= 0.0 || gain * gain * sxx <= 0.0)
        return;

    // A constant offset of the even part is a DC shift, not distortion.
    const double evenMean = weightedEven / weightSum;
    double evenEnergy = 0.0;
    double oddEnergy = 0.0;
    for (size_t j = 0; j < weights.size(); ++j)
    {
        evenEnergy += weights[j] * (evenParts[j] - evenMean) * (evenParts[j] - evenMean);
        oddEnergy += weights[j] * oddParts[j] * oddParts[j];
    }

    const double noiseRatioDb = snapshot.noiseRatioDb;
    if (! (noiseRatioDb > lowestNoiseRatioDb))
        return;

    const double energy = evenEnergy + oddEnergy;
    if (energy <= 0.0)
        return;

    snapshot.evenDb = (float) (noiseRatioDb + 10.0 * std::log10 (std::max (shareFloor, evenEnergy / energy)));
    snapshot.oddDb = (float) (noiseRatioDb + 10.0 * std::log10 (std::max (shareFloor, oddEnergy / energy)));
    snapshot.evenOddValid = true;
}

} // namespace kestrom::measure
