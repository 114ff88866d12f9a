#include "measure/tone_metrics.h"

#include "measure/power_db.h"
#include "measure/spectral_curves.h"

#include <algorithm>
#include <cmath>

namespace kestrom::measure
{

namespace
{
constexpr int peakSearchBins = 3;           // the tone's peak is looked for within +/-3 bins of the nominal one
constexpr int toneHalfWidthBins = 8;        // 17-bin tone window: the main lobe of the 7-term window and then some
constexpr int toneWindowBins = 2 * toneHalfWidthBins + 1;
constexpr int toneEdgeBins = 12;            // nominal tone bins closer than this to DC or the top are not read
constexpr int thdFirstBin = 9;
constexpr int thdFundamentalGuardBins = 11; // the 23 bins around the fundamental are not distortion
constexpr double analysisLowHz = 20.0;
constexpr double analysisHighHz = 20000.0;
constexpr double usableBandOfRate = 0.45;   // above 0.45 fs lie the converters' filters, not the processor
constexpr int smpteSidebands = 4;
constexpr int harmonicFirstBin = 9;
constexpr int harmonicReachBins = 7;        // a harmonic is read while c + 7 < binCount - 10
constexpr int harmonicTopMarginBins = 10;
constexpr int noiseClearanceBins = 12;      // noise bins lie further than this from every harmonic
constexpr double spurAboveMedian = 4.0;     // bins above 4x the median noise count as spurious content
constexpr double noiseThresholdRatio = 2.0; // a harmonic below twice the noise in its window is noise
constexpr int toneFinderFirstBin = 2;
constexpr int toneFinderTopMarginBins = 10;
constexpr double toneAboveMedian = 100000.0;    // 50 dB
constexpr double logGuard = 1.0e-30;
constexpr double curvatureGuard = 1.0e-12;
constexpr double maxPeakOffsetBins = 0.5;

/** Strongest bin among c-3 .. c+3. Ties go to c; otherwise a later bin
    replaces the choice only when strictly stronger, so the lowest of equal
    maxima wins. The caller keeps c-3 .. c+3 inside the spectrum. */
int peakNear (const std::vector<double>& power, int c)
{
    int peak = c;
    for (int k = c - peakSearchBins; k <= c + peakSearchBins; ++k)
        if (k != c && power[(size_t) k] > power[(size_t) peak])
            peak = k;
    return peak;
}

/** Sum of the 17 bins centred on peak. The window is cut at the spectrum's
    ends: a low harmonic whose peak lies a few bins above DC would otherwise
    read before bin 0. */
double windowEnergy (const std::vector<double>& power, int peak)
{
    const int first = std::max (0, peak - toneHalfWidthBins);
    const int last = std::min ((int) power.size() - 1, peak + toneHalfWidthBins);
    double energy = 0.0;
    for (int k = first; k <= last; ++k)
        energy += power[(size_t) k];
    return energy;
}

/** Nominal bin of a frequency, halves rounded away from zero. Kept in double
    so that the range checks see absurd values before any int conversion. */
double nominalBin (double frequency, double binHz)
{
    return std::round (frequency / binHz);
}

/** The element of rank size / 2 in ascending order (values is reordered). */
double medianOf (std::vector<double>& values)
{
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

/** Highest bin of the distortion and noise band, min (20 kHz, 0.45 fs). */
int analysisTopBin (double binHz, double sampleRate)
{
    return (int) (std::min (usableBandOfRate * sampleRate, analysisHighHz) / binHz);
}
} // namespace

//==============================================================================
double toneEnergy (const std::vector<double>& power, double binHz, double frequency)
{
    const int count = (int) power.size();
    const double c = nominalBin (frequency, binHz);
    if (! (c >= toneEdgeBins) || c > count - toneEdgeBins)
        return 0.0;

    return windowEnergy (power, peakNear (power, (int) c));
}

float thdPlusNoiseDb (const std::vector<double>& power, double binHz, double sampleRate, float fundamental)
{
    const double e = toneEnergy (power, binHz, fundamental);
    if (e <= 0.0)
        return 0.0f;

    const int count = (int) power.size();
    const int lo = std::max (thdFirstBin, (int) std::ceil (analysisLowHz / binHz));
    const int hi = std::min (count - 1, analysisTopBin (binHz, sampleRate));
    if (hi < lo)
        return (float) levelFloorDb;

    const auto c = (long) nominalBin (fundamental, binHz);    // a measured tone: well inside the spectrum
    double rest = 0.0;
    for (int k = lo; k <= hi; ++k)
        if (std::abs (k - c) > thdFundamentalGuardBins)
            rest += power[(size_t) k];

    return powerDb (rest / e, levelFloorDb);
}

float imdSmpteDb (const std::vector<double>& power, double binHz, float lowTone, float highTone)
{
    const double e = toneEnergy (power, binHz, highTone);
    if (e <= 0.0)
        return 0.0f;

    // The sideband offsets are formed in single precision, as the tones are.
    const float offsets[smpteSidebands] = { lowTone, lowTone + lowTone, 3.0f * lowTone, 4.0f * lowTone };
    double sidebands = 0.0;
    for (const float offset : offsets)
    {
        sidebands += toneEnergy (power, binHz, highTone - offset);
        sidebands += toneEnergy (power, binHz, highTone + offset);
    }
    return powerDb (sidebands / e, levelFloorDb);
}

float imdTwinToneDb (const std::vector<double>& power, double binHz, float tone1, float tone2)
{
    const double e = toneEnergy (power, binHz, tone1) + toneEnergy (power, binHz, tone2);
    if (e <= 0.0)
        return 0.0f;

    const double products = toneEnergy (power, binHz, tone2 - tone1)
                          + toneEnergy (power, binHz, 2.0 * tone1 - tone2)
                          + toneEnergy (power, binHz, 2.0 * tone2 - tone1);
    return powerDb (products / e, levelFloorDb);
}

//==============================================================================
bool harmonicProfile (const std::vector<double>& power, double binHz, double sampleRate, float fundamental,
                      double scale, AnalysisSnapshot& snapshot, std::array<float, gridPoints>* peakCurve)
{
    const int count = (int) power.size();

    // h[n] is the energy of harmonic n (1 = the fundamental); h[0] is unused.
    std::array<double, harmonicCount + 1> h {};
    for (int n = 1; n <= harmonicCount; ++n)
    {
        const float frequency = (float) n * fundamental;
        if (frequency > usableBandOfRate * sampleRate)
            continue;

        const double c = nominalBin (frequency, binHz);
        if (c >= harmonicFirstBin && c + harmonicReachBins < count - harmonicTopMarginBins)
            h[(size_t) n] = windowEnergy (power, peakNear (power, (int) c));
    }

    if (peakCurve != nullptr)
        mapPeakCurve (power, binHz, scale, *peakCurve);

    const double h1 = h[1];
    if (h1 <= 0.0)
        return false;

    // Noise: every bin of the analysis band far from all harmonics (DC included).
    std::vector<double> noise;
    const int lo = std::max (1, (int) (analysisLowHz / binHz));
    const int hi = std::min (count - harmonicTopMarginBins, analysisTopBin (binHz, sampleRate));
    if (hi >= lo)
        noise.reserve ((size_t) (hi - lo + 1));
    for (int k = lo; k <= hi; ++k)
    {
        const double f = k * binHz;
        const double m = std::round (f / fundamental);
        if (std::abs (f - m * fundamental) > noiseClearanceBins * binHz)
            noise.push_back (power[(size_t) k]);
    }

    double windowNoise = 0.0;   // I: what a 17-bin tone window collects of the noise
    if (noise.empty())
    {
        snapshot.noiseFloorDb = (float) levelFloorDb;
        snapshot.spurDb = (float) levelFloorDb;
    }
    else
    {
        const double median = medianOf (noise);    // reorders the list, which is our own copy
        windowNoise = toneWindowBins * median;

        double spur = 0.0;
        for (const double y : noise)
            if (y > spurAboveMedian * median)
                spur += y - median;

        snapshot.noiseFloorDb = powerDb (windowNoise / h1, levelFloorDb);
        snapshot.spurDb = powerDb (spur / h1, levelFloorDb);
    }

    for (int n = 1; n <= harmonicCount; ++n)
        snapshot.harmonicDb[n - 1] = powerDb (h[(size_t) n] / h1, levelFloorDb);

    const double threshold = noiseThresholdRatio * windowNoise;
    double total = 0.0;
    double even = 0.0;
    double odd = 0.0;
    for (int n = 2; n <= harmonicCount; ++n)
    {
        if (h[(size_t) n] <= threshold)
            continue;

        const double distortion = h[(size_t) n] - windowNoise;
        total += distortion;
        (n % 2 == 0 ? even : odd) += distortion;
    }

    snapshot.thdPercent = (float) (100.0 * std::sqrt (total / h1));
    snapshot.evenDb = powerDb (even / h1, levelFloorDb);
    snapshot.oddDb = powerDb (odd / h1, levelFloorDb);
    snapshot.fundamentalHz = fundamental;
    snapshot.harmonicsValid = true;
    return true;
}

//==============================================================================
float findTone (const std::vector<double>& power, double binHz, double sampleRate)
{
    const int count = (int) power.size();
    const int lo = std::max (toneFinderFirstBin, (int) (analysisLowHz / binHz));
    const int hi = std::min (count - toneFinderTopMarginBins, (int) (usableBandOfRate * sampleRate / binHz));
    if (hi < lo)
        return 0.0f;

    const auto first = power.begin() + lo;
    const auto end = power.begin() + hi + 1;
    const int p = (int) (std::max_element (first, end) - power.begin());    // first of equal maxima

    std::vector<double> range (first, end);
    const double median = medianOf (range);
    if (median * toneAboveMedian > power[(size_t) p] || power[(size_t) p] <= 0.0)
        return 0.0f;

    const double a = std::log (logGuard + power[(size_t) p - 1]);
    const double b = std::log (logGuard + power[(size_t) p]);
    const double c = std::log (logGuard + power[(size_t) p + 1]);
    const double d = a - 2.0 * b + c;
    const double offset = std::abs (d) > curvatureGuard
                              ? std::clamp (0.5 * (a - c) / d, -maxPeakOffsetBins, maxPeakOffsetBins)
                              : 0.0;
    return (float) ((p + offset) * binHz);
}

} // namespace kestrom::measure
