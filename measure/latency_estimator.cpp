#include "measure/latency_estimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace kestrom::measure
{
namespace
{

constexpr double minVariance = 1.0e-7;        // below this a segment is silence or a constant
constexpr double minBinMagnitude = 1.0e-20;   // bins weaker than this carry no phase
constexpr double whiteningExponent = 0.75;    // whitens most of the colour, keeps a quarter of the weighting
constexpr double minConfidence = 6.0;         // correlation peak in standard deviations above the mean
constexpr double minSpreadVariance = 1.0e-30;
constexpr double fallbackSpread = 1.0e-15;

constexpr int numBands = 64;
constexpr double bandSpanFraction = 0.4;      // the bands reach up to 40 % of the sample rate
constexpr double relativeBinFloor = 1.0e-10;  // against the strongest cross-spectrum bin
constexpr double minBandFill = 0.05;          // fraction of a band's bins needed for a fit
constexpr double fitNoiseFloor = 1.0e-4;      // keeps a perfectly straight phase from an infinite weight
constexpr double consensusSamples = 0.05;     // fits this close to the median join the average
constexpr double snapSamples = 0.02;          // a delay this close to a whole number is that number

const LatencyResult notFound {};

/** One band's straight-line fit of the cross-spectrum phase. */
struct BandFit
{
    double delay;   // residual delay in samples
    double weight;
};

std::complex<double> binAt (const std::vector<float>& buffer, int k)
{
    return { (double) buffer[(size_t) (2 * k)], (double) buffer[(size_t) (2 * k + 1)] };
}

/** Weighted median of the fits' delays, then the weighted mean of the fits
    that agree with it. */
double consensusDelay (const BandFit* fits, int numFits, double totalWeight)
{
    std::array<BandFit, numBands> sorted;
    std::copy (fits, fits + numFits, sorted.begin());
    std::sort (sorted.begin(), sorted.begin() + numFits,
               [] (const BandFit& a, const BandFit& b) { return a.delay < b.delay; });

    double median = 0.0;
    double running = 0.0;

    for (int i = 0; i < numFits; ++i)
    {
        running += sorted[(size_t) i].weight;

        if (running >= 0.5 * totalWeight)
        {
            median = sorted[(size_t) i].delay;
            break;
        }
    }

    double weightSum = 0.0, weightedDelay = 0.0;

    for (int i = 0; i < numFits; ++i)
    {
        if (std::abs (fits[i].delay - median) <= consensusSamples)
        {
            weightSum += fits[i].weight;
            weightedDelay += fits[i].weight * fits[i].delay;
        }
    }

    return weightSum > 0.0 ? weightedDelay / weightSum : median;
}

} // namespace

LatencyEstimator::LatencyEstimator (int order)
    : size (1 << order),
      fft (order),
      inBuf ((size_t) (2 * size)),
      outBuf ((size_t) (2 * size)),
      corrBuf ((size_t) (2 * size)),
      window ((size_t) (size / 2))
{
    // Hann sampled at half-sample offsets, so that neither end is zero.
    const int half = size / 2;

    for (int j = 0; j < half; ++j)
        window[(size_t) j] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi
                                                             * (j + 0.5) / half));
}

LatencyEstimator::~LatencyEstimator() = default;

void LatencyEstimator::forward (std::vector<float>& buffer)
{
    fft.performRealOnlyForwardTransform (buffer.data(), true);
}

LatencyResult LatencyEstimator::estimate (const float* input, const float* output, int numSamples, int maxLag)
{
    const int half = size / 2;

    if (half > numSamples)
        return notFound;

    const int start = numSamples - half;
    const float* in = input + start;
    const float* out = output + start;

    double meanIn = 0.0, meanOut = 0.0;

    for (int j = 0; j < half; ++j)
    {
        meanIn += in[j];
        meanOut += out[j];
    }

    meanIn /= half;
    meanOut /= half;

    double varIn = 0.0, varOut = 0.0;

    for (int j = 0; j < half; ++j)
    {
        const double a = in[j] - meanIn;
        const double b = out[j] - meanOut;
        inBuf[(size_t) j] = (float) a;
        outBuf[(size_t) j] = (float) b;
        varIn += a * a;
        varOut += b * b;
    }

    varIn /= half;
    varOut /= half;

    if (varIn < minVariance || varOut < minVariance)
        return notFound;

    // Zero padding to 2x the segment keeps the correlation linear for lags below half.
    std::fill (inBuf.begin() + half, inBuf.end(), 0.0f);
    std::fill (outBuf.begin() + half, outBuf.end(), 0.0f);

    return findDelay (input, output, start, meanIn, meanOut, maxLag);
}

LatencyResult LatencyEstimator::findDelay (const float* input, const float* output, int start,
                                           double meanIn, double meanOut, int maxLag)
{
    const int half = size / 2;

    // Coarse lag: correlation of the output against the input, partly whitened.
    forward (inBuf);
    forward (outBuf);

    for (int j = 0; j <= half; ++j)
    {
        const auto c = binAt (outBuf, j) * std::conj (binAt (inBuf, j));
        const double magnitude = std::abs (c);
        const auto weighted = magnitude > minBinMagnitude ? c / std::pow (magnitude, whiteningExponent)
                                                          : std::complex<double> {};
        corrBuf[(size_t) (2 * j)] = (float) weighted.real();
        corrBuf[(size_t) (2 * j + 1)] = (float) weighted.imag();
    }

    std::fill (corrBuf.begin() + 2 * (half + 1), corrBuf.end(), 0.0f);
    fft.performRealOnlyInverseTransform (corrBuf.data());

    // Only non-negative lags: the output cannot lead the input.
    const int lastLag = juce::jlimit (0, size / 4, maxLag);
    int peak = 0;
    double sum = 0.0, sumAbs = 0.0, sumSquares = 0.0;

    for (int k = 0; k <= lastLag; ++k)
    {
        const double r = corrBuf[(size_t) k];
        sum += r;
        sumAbs += std::abs (r);
        sumSquares += r * r;

        if (std::abs (r) > std::abs ((double) corrBuf[(size_t) peak]))
            peak = k;
    }

    // Confidence: how far the peak magnitude stands above the mean magnitude,
    // in standard deviations of the correlation itself. (The spread of the
    // magnitudes is only about 0.6 of that and would let the largest of
    // 16385 unrelated lags pass the threshold about one time in three.)
    const double mean = sumAbs / (lastLag + 1);
    const double signedMean = sum / (lastLag + 1);
    const double variance = sumSquares / (lastLag + 1) - signedMean * signedMean;
    const double spread = variance > minSpreadVariance ? std::sqrt (variance) : fallbackSpread;
    const double peakValue = corrBuf[(size_t) peak];
    const auto confidence = (float) ((std::abs (peakValue) - mean) / spread);

    if (confidence < minConfidence)
        return { false, 0.0f, false, confidence };

    const bool inverted = peakValue < 0.0;
    LatencyResult result { true, (float) peak, inverted, confidence };

    // The lag reaches before the analysed stretch: no input to line up with it.
    if (start - peak < 0)
        return result;

    // Fine delay: line the input up by the coarse lag, window both, and read
    // the residual delay from the phase of their cross-spectrum.
    for (int j = 0; j < half; ++j)
    {
        inBuf[(size_t) j] = (float) ((input[start - peak + j] - meanIn) * window[(size_t) j]);
        outBuf[(size_t) j] = (float) ((output[start + j] - meanOut) * window[(size_t) j]);
    }

    std::fill (inBuf.begin() + half, inBuf.end(), 0.0f);
    std::fill (outBuf.begin() + half, outBuf.end(), 0.0f);
    forward (inBuf);
    forward (outBuf);

    const auto [residual, refined] = fineResidual (inverted ? -1.0 : 1.0);

    if (! refined)
        return result;

    const double delay = peak + residual;

    if (delay > 0.0)
    {
        const double nearest = std::round (delay);
        result.latencySamples = (float) (std::abs (delay - nearest) <= snapSamples ? nearest : delay);
    }
    else
    {
        result.latencySamples = 0.0f;
    }

    return result;
}

std::pair<double, bool> LatencyEstimator::fineResidual (double sign)
{
    const int n = size;
    const double radiansPerBin = 2.0 * juce::MathConstants<double>::pi / n;

    auto crossAt = [&] (int k) { return sign * binAt (outBuf, k) * std::conj (binAt (inBuf, k)); };

    double maxMagnitude = 0.0;

    for (int k = 1; k <= n / 2 - 1; ++k)
        maxMagnitude = std::max (maxMagnitude, std::abs (crossAt (k)));

    const double floorMagnitude = relativeBinFloor * maxMagnitude;
    const int spanBins = (int) (bandSpanFraction * n) - 1;
    const int bandBins = spanBins / numBands;
    const int offset = spanBins / (2 * numBands);   // the band centre, in bins from its start

    std::array<BandFit, numBands> fits;
    int numFits = 0;
    double totalWeight = 0.0;

    for (int b = 0; b < numBands; ++b)
    {
        const int first = 1 + b * bandBins;
        const double centre = (first + offset) * radiansPerBin;
        double count = 0.0, sx = 0.0, sp = 0.0, sxx = 0.0, sxp = 0.0, spp = 0.0;

        for (int k = first; k <= (b + 1) * bandBins; ++k)
        {
            const auto c = crossAt (k);

            if (std::abs (c) < floorMagnitude)
                continue;

            // x: frequency offset from the band centre (radians per sample); p: phase.
            const double x = (k - first - offset) * radiansPerBin;
            const double p = std::atan2 (c.imag(), c.real());
            count += 1.0;
            sx += x;
            sp += p;
            sxx += x * x;
            sxp += x * p;
            spp += p * p;
        }

        const double det = count * sxx - sx * sx;

        if (count < minBandFill * bandBins || ! (det > 0.0))
            continue;

        const double slope = (count * sxp - sx * sp) / det;
        const double intercept = (sp - slope * sx) / count;
        const double sse = std::max (0.0, spp - 2.0 * intercept * sp - 2.0 * slope * sxp
                                              + intercept * intercept * count + 2.0 * intercept * slope * sx
                                              + slope * slope * sxx);

        // The phase at the band centre is -centre * delay; high, full, straight bands count most.
        fits[(size_t) numFits++] = { -intercept / centre, count * centre * centre / (sse / count + fitNoiseFloor) };
        totalWeight += fits[(size_t) (numFits - 1)].weight;
    }

    if (numFits < 3)
        return { 0.0, false };

    return { consensusDelay (fits.data(), numFits, totalWeight), true };
}

} // namespace kestrom::measure
