/*
 * Reduces averaged auto- and cross-spectra to curves on the frequency grid, mapping each grid
 * point to a band of bins through gridBand. spectralCurves first reduces every band to sums and
 * peaks, because the stimulus test needs the strongest input band, then derives coherence,
 * transfer magnitude and phase, and output and residual levels. markAdded reads the hasInput and
 * coherence that spectralCurves writes, and spectralCurves clears added, so markAdded must follow
 * it.
 */
#include "measure/spectral_curves.h"

#include "measure/frequency_grid.h"
#include "measure/power_db.h"

#include <algorithm>
#include <cmath>

namespace kestrom::measure
{

namespace
{
constexpr double curveFloorDb = -160.0;
constexpr double noiseRatioFloorDb = -120.0;
constexpr int fewestCoherentAverages = 3;          // coherence means nothing with fewer segments
constexpr double coherenceBiasAverages = 1.5;      // threshold 1.5 / averages: the bias of few segments
constexpr double coherenceThresholdFloor = 0.3;
constexpr double stimulusFloorPower = 1.0e-11;     // scaled band power below which there is no stimulus
constexpr double stimulusRangeRatio = 1.0e-6;      // 60 dB below the strongest band
constexpr double magnitudeGuard = 1.0e-12;         // keeps log10 finite for a zero transfer
constexpr double degreesPerRadian = 57.29577951308232;
constexpr double lowestAnalysedHz = 20.0;
constexpr double highestAnalysedHz = 20000.0;
// Settings of markAdded: coherence limit for candidates, shortest run kept, and widest gap
// bridged.
constexpr float addedCoherenceLimit = 0.5f;
constexpr int addedMinRun = 6;
constexpr int addedMaxGap = 3;

double lerp (double a, double b, double t)
{
    return a + (b - a) * t;
}

/** The per-point figures of the first pass of spectralCurves. */
struct BandFigures
{
    double inputSum = 0.0;              // A
    double crossMagnitudeSum = 0.0;     // B
    double outputSum = 0.0;             // C
    double outputPeak = 0.0;            // D
    double residualPeak = 0.0;          // E
    std::complex<double> crossSum;      // Z
};

/** Output power not explained by the input at one bin: |cross|^2 / |X|^2 is
    the coherent part, counted as 0 where the input has no power. */
double coherentPower (const std::vector<double>& inputPower, const std::vector<std::complex<double>>& cross, int k)
{
    // Returns the coherent part |cross|^2 / |X|^2; callers subtract it from the output power,
    // clamping at zero, to get the residual.
    return inputPower[(size_t) k] > 0.0 ? std::norm (cross[(size_t) k]) / inputPower[(size_t) k] : 0.0;
}

// An empty band leaves every figure zero; a narrow band interpolates between bins first and last
// by band.t; a wide band sums or takes maxima over first .. last inclusive.
BandFigures bandFigures (const GridBand& band,
                         const std::vector<double>& inputPower,
                         const std::vector<double>& outputPower,
                         const std::vector<std::complex<double>>& cross)
{
    BandFigures b;
    if (band.empty)
        return b;

    if (band.narrow)
    {
        const auto i = (size_t) band.first;
        const auto i1 = (size_t) band.last;
        const double t = band.t;
        const double out = lerp (outputPower[i], outputPower[i1], t);
        const double coherent = lerp (coherentPower (inputPower, cross, band.first),
                                      coherentPower (inputPower, cross, band.last), t);
        b.inputSum = lerp (inputPower[i], inputPower[i1], t);
        b.crossMagnitudeSum = lerp (std::abs (cross[i]), std::abs (cross[i1]), t);
        b.outputSum = out;
        b.outputPeak = out;
        b.residualPeak = std::max (0.0, out - coherent);
        b.crossSum = { lerp (cross[i].real(), cross[i1].real(), t), lerp (cross[i].imag(), cross[i1].imag(), t) };
        return b;
    }

    for (int k = band.first; k <= band.last; ++k)
    {
        const auto kk = (size_t) k;
        const double out = outputPower[kk];
        b.inputSum += inputPower[kk];
        b.crossMagnitudeSum += std::abs (cross[kk]);
        b.outputSum += out;
        b.outputPeak = std::max (b.outputPeak, out);
        b.residualPeak = std::max (b.residualPeak, std::max (0.0, out - coherentPower (inputPower, cross, k)));
        b.crossSum += cross[kk];
    }
    return b;
}

/** Residual (incoherent) output power re the coherent output power over
    20 Hz .. 20 kHz, in dB with a floor of -120; only meaningful with enough
    segments. */
float noiseRatio (const std::vector<double>& inputPower,
                  const std::vector<double>& outputPower,
                  const std::vector<std::complex<double>>& cross,
                  double binHz, int averages)
{
    const int count = (int) inputPower.size();
    // DC is always skipped; e.g. binHz 10 gives bins 2 .. 2000, the top capped at the last bin.
    const int lo = std::max (1, (int) (lowestAnalysedHz / binHz));
    const int hi = std::min (count - 1, (int) (highestAnalysedHz / binHz));

    double total = 0.0;
    double residual = 0.0;
    for (int k = lo; k <= hi; ++k)
    {
        if (inputPower[(size_t) k] > 0.0)
        {
            const double coherent = std::norm (cross[(size_t) k]) / inputPower[(size_t) k];
            total += coherent;
            residual += std::max (0.0, outputPower[(size_t) k] - coherent);
        }
    }

    // With one segment |cross|^2 equals inputPower times outputPower in every bin, so the residual
    // would read as zero; below three segments the floor is reported.
    if (averages < fewestCoherentAverages || total <= 0.0)
        return (float) noiseRatioFloorDb;
    // E.g. a residual one thousandth of the coherent power gives -30 dB; ratios under -120 dB read
    // as -120.
    return powerDb (residual / total, noiseRatioFloorDb);
}
} // namespace

//==============================================================================
void mapPeakCurve (const std::vector<double>& power, double binHz, double scale,
                   std::array<float, gridPoints>& curve)
{
    const int count = (int) power.size();
    for (int j = 0; j < gridPoints; ++j)
    {
        const GridBand band = gridBand (j, binHz, count);
        double h = 0.0;
        if (band.narrow)
        {
            // A band narrower than a bin interpolates between its two bins instead of taking a
            // maximum.
            h = lerp (power[(size_t) band.first], power[(size_t) band.last], band.t);
        }
        else if (! band.empty)
        {
            for (int k = band.first; k <= band.last; ++k)
                h = std::max (h, power[(size_t) k]);
        }
        curve[(size_t) j] = powerDb (h * scale, curveFloorDb);
    }
}

void spectralCurves (const std::vector<double>& inputPower,
                     const std::vector<double>& outputPower,
                     const std::vector<std::complex<double>>& cross,
                     double binHz, double scale, int averages,
                     AnalysisSnapshot& snapshot)
{
    const int count = (int) inputPower.size();

    std::array<BandFigures, gridPoints> figures;
    double inputPeak = 0.0;     // Amax
    for (int j = 0; j < gridPoints; ++j)
    {
        figures[(size_t) j] = bandFigures (gridBand (j, binHz, count), inputPower, outputPower, cross);
        inputPeak = std::max (inputPeak, figures[(size_t) j].inputSum);
    }

    const bool coherent = averages >= fewestCoherentAverages;
    // E.g. 3 averages give a threshold of 0.5, 5 give 0.3, and 10 would give 0.15 but are held at
    // the 0.3 floor.
    const double threshold = coherent ? std::max (coherenceBiasAverages / averages, coherenceThresholdFloor) : 0.0;

    for (int j = 0; j < gridPoints; ++j)
    {
        const BandFigures& b = figures[(size_t) j];
        const double a = b.inputSum;
        const double c = b.outputSum;
        // Band coherence: the squared sum of |cross| over the product of the band's input and
        // output sums; a single bin gives the usual magnitude-squared coherence.
        const double coh = (a > 0.0 && c > 0.0) ? b.crossMagnitudeSum * b.crossMagnitudeSum / (a * c) : 0.0;
        snapshot.coherence[j] = (float) std::min (1.0, coh);

        // A point has stimulus only with at least three segments, scaled input power above 1e-11,
        // and input within 60 dB of inputPeak.
        const bool stimulus = coherent && a * scale > stimulusFloorPower && a > stimulusRangeRatio * inputPeak;
        const bool valid = stimulus && a > 0.0 && c > 0.0 && coh > threshold;
        snapshot.hasInput[j] = stimulus ? 1 : 0;
        snapshot.valid[j] = valid ? 1 : 0;
        // added is cleared here; only markAdded sets it, so it must run afterwards.
        snapshot.added[j] = 0;

        if (valid)
        {
            // Magnitude is the band's |cross| sum over its input sum; e.g. an output at twice the
            // input amplitude gives |cross| = 2|X|^2 and about 6.02 dB.
            snapshot.magnitudeDb[j] = (float) (20.0 * std::log10 (b.crossMagnitudeSum / a + magnitudeGuard));
            snapshot.phaseDeg[j] = (float) (std::atan2 (b.crossSum.imag(), b.crossSum.real()) * degreesPerRadian);
        }
        else
        {
            // Invalid points carry 0 dB and 0 degrees, so readers must check valid rather than the
            // values.
            snapshot.magnitudeDb[j] = 0.0f;
            snapshot.phaseDeg[j] = 0.0f;
        }

        snapshot.outputDb[j] = powerDb (b.outputPeak * scale, curveFloorDb);
        snapshot.residualDb[j] = powerDb (b.residualPeak * scale, curveFloorDb);
    }

    snapshot.noiseRatioDb = noiseRatio (inputPower, outputPower, cross, binHz, averages);
}

//==============================================================================
void cleanRuns (std::array<unsigned char, gridPoints>& flags, int minRun, int maxGap)
{
    // First pass bridges gaps; e.g. flags 1 0 0 1 with maxGap 3 become 1 1 1 1, while unset points
    // before the first set one are never filled.
    int previousSet = -1;
    for (int j = 0; j < gridPoints; ++j)
    {
        if (flags[(size_t) j] == 0)
            continue;

        const int gap = j - previousSet - 1;
        if (previousSet >= 0 && gap >= 1 && gap <= maxGap)
            std::fill (flags.begin() + previousSet + 1, flags.begin() + j, (unsigned char) 1);
        previousSet = j;
    }

    int runStart = -1;
    // Running j up to gridPoints closes a run reaching the last point. Since bridging came first,
    // two runs of three joined by a two-point gap become one run of eight and survive minRun 6.
    for (int j = 0; j <= gridPoints; ++j)
    {
        const bool set = j < gridPoints && flags[(size_t) j] != 0;
        if (set && runStart < 0)
            runStart = j;

        if (! set && runStart >= 0)
        {
            if (j - runStart < minRun)
                std::fill (flags.begin() + runStart, flags.begin() + j, (unsigned char) 0);
            runStart = -1;
        }
    }
}

void markAdded (AnalysisSnapshot& snapshot)
{
    std::array<unsigned char, gridPoints> added {};
    // A candidate needs stimulus and coherence below 0.5; points without stimulus never join a
    // run.
    for (int j = 0; j < gridPoints; ++j)
        added[(size_t) j] = (snapshot.hasInput[j] != 0 && snapshot.coherence[j] < addedCoherenceLimit) ? 1 : 0;

    cleanRuns (added, addedMinRun, addedMaxGap);

    for (int j = 0; j < gridPoints; ++j)
    {
        snapshot.added[j] = added[(size_t) j];
        if (added[(size_t) j] != 0)
            snapshot.valid[j] = 0;
    }
}

} // namespace kestrom::measure
