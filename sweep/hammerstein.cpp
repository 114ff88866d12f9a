/*
 * Identifies a Hammerstein model from a sweep measurement. calibrate deconvolves the sweep raised
 * to each power m and records how each power spreads over the harmonic responses. hammerstein cuts
 * the measured deconvolved response with the same cutter, harmonicSpectra, so calibrated and
 * measured spectra line up bin for bin. For each bin and model order it solves a small complex
 * system that writes each measured harmonic as calibrated power responses weighted by branch
 * values. It then averages the fundamental, the relative harmonics and the branch powers over
 * 1/24-octave bands on the frequency grid.
 */
#include "sweep/hammerstein.h"

#include "measure/frequency_grid.h"
#include "sweep/deconvolution.h"
#include "sweep/fft_engine.h"

#include <algorithm>
#include <cmath>

namespace kestrom::sweep
{

namespace
{
using Complex = std::complex<double>;
using Spectra = std::vector<std::vector<Complex>>;

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr int segmentOrder = 15;
constexpr int segmentLength = 1 << segmentOrder;       // every harmonic is cut into 32768 samples
constexpr int bins = segmentLength / 2 + 1;             // 16385
constexpr int lastBin = bins - 1;
constexpr int preMax = 8192;                            // samples kept before a harmonic's peak, at most
constexpr int linearPost = 24576;                       // samples kept after the linear response's peak
constexpr double preReach = 0.4;                        // the pre-window reaches 0.4 of the way to the next harmonic
constexpr double postReach = 0.75;                      // the post-window 0.75 of the way to the previous one
constexpr double bandRatio = 1.0145453349375237;        // 2^(1/48): half of a 1/24-octave band
constexpr double usableFraction = 0.3;                  // a power is usable where its calibration reaches 0.3 of its mean
constexpr double pivotFloor = 1.0e-15;                  // smaller pivots leave the bin unsolved
constexpr double fundamentalFloorPower = 1.0e-18;       // below this the harmonics have nothing to be relative to
constexpr float curveFloorDb = -160.0f;
constexpr float kernelFloorDb = -200.0f;
constexpr float levelFloorDb = -100.0f;
constexpr double calibrationLowHz = 200.0;              // the diagonal's mean starts at 200 Hz (or 2 m f1) ...
constexpr double calibrationHighFraction = 0.4;         // ... and ends at 0.4 fs or 0.9 f2
constexpr double calibrationHighOfF2 = 0.9;

/** Cuts the response of every harmonic k = 1 .. H out of a deconvolved
    buffer (windowed, 32768 samples, the peak at slot 0 after a fractional
    shift) and transforms it: H spectra of 16385 bins. */
Spectra harmonicSpectra (const Ess& ess, const std::vector<float>& response, double linearPosition, int harmonics)
{
    // Harmonic k's response lies ln(k) · R samples before the linear one, so R sets both where
    // each harmonic is cut and how much room lies between neighbouring harmonics.
    const double R = ess.rate * ess.sampleRate;     // the sweep's rate in samples
    const long long M = (long long) response.size();
    Spectra result;
    result.reserve ((size_t) harmonics);

    std::vector<float> segment ((size_t) segmentLength);

    for (int k = 1; k <= harmonics; ++k)
    {
        const double I = linearPosition - std::log ((double) k) * R;
        const double base = std::floor (I);
        const double frac = I - base;

        // Example with R = 10000 and k = 2: pre = min(int(0.4 · 10000 · ln 1.5), 8192) = 1621,
        // reach = int(0.75 · 10000 · ln 2) = 5198, post = min(32767 − 1621, 5198) = 5198, half =
        // 810, flatEnd = 3898.
        const int pre = std::min ((int) (preReach * R * std::log ((k + 1.0) / k)), preMax);
        const int reach = k == 1 ? linearPost : (int) (postReach * R * std::log ((double) k / (k - 1.0)));
        // Capping post at 32767 − pre keeps j's range of pre + post samples within the 32768
        // slots, so no slot is written twice.
        const int post = std::min (segmentLength - 1 - pre, reach);
        const int half = pre / 2;
        const int flatEnd = (3 * post) / 4;
        const double preSpan = pre / 2.0, postSpan = post / 4.0;

        std::fill (segment.begin(), segment.end(), 0.0f);

        if (M > 0)
        {
            const long long start = (long long) base;
            for (int j = -pre; j < post; ++j)
            {
                // The window is flat from −half to flatEnd. It rises as a raised cosine over the
                // first pre/2 samples and falls over the last quarter of the post part; the span
                // divides the argument only when it exceeds one sample.
                double w = 1.0;
                if (j < -half)
                {
                    const double arg = pi * (j + pre);
                    w = 0.5 - 0.5 * std::cos (preSpan > 1.0 ? arg / preSpan : arg);
                }
                else if (j > flatEnd)
                {
                    const double arg = pi * (j - flatEnd);
                    w = 0.5 + 0.5 * std::cos (postSpan > 1.0 ? arg / postSpan : arg);
                }

                // The double remainder maps negative positions into 0 .. M−1, since % keeps the
                // sign of its left operand; a harmonic lying before the buffer's start is read
                // from its end.
                const long long index = ((start + j) % M + M) % M;
                // Samples before the peak (negative j) go to the end of the segment, so the peak
                // sits in slot 0 and the transform sees it at time zero.
                segment[(size_t) ((j + segmentLength) % segmentLength)] = (float) (response[(size_t) index] * w);
            }
        }

        auto spectrum = rfft (segment, segmentOrder);
        // Multiplying bin b by e^(i 2π b frac / 32768) advances the segment by frac samples,
        // moving the true peak from position frac onto slot 0.
        for (int b = 0; b < bins; ++b)
            spectrum[(size_t) b] *= std::polar (1.0, twoPi * b * frac / segmentLength);

        result.push_back (std::move (spectrum));
    }

    return result;
}

/** The bins that make up the 1/24-octave band around f, as [first, last];
    empty (first > last) only above the top bin. */
struct BinRange
{
    int first = 1;
    int last = 0;
};

BinRange bandOf (double f, double binHz)
{
    // Example at 48 kHz (binHz = 1.46484375): for f = 1000, lo = ceil(985.66 / binHz) = 673 and hi
    // = floor(1014.55 / binHz) = 692, a band of 20 bins.
    const int lo = std::clamp ((int) std::ceil (f / bandRatio / binHz), 1, lastBin);
    const int hi = std::min ((int) std::floor (f * bandRatio / binHz), lastBin);

    if (hi >= 1 && hi - lo > 3)
        return { lo, hi };

    // Bands narrower than five bins fall back to five bins around the nearest bin. For example, f
    // = 100 gives lo = 68 and hi = 69, so K = 68 and the range is [66, 70].
    const int K = (int) std::nearbyint (f / binHz);   // ties to even in the default rounding mode
    // Only a negative f makes K fall below −1.
    if (K < -1)
        return { 1, 1 };

    // Clamping keeps the range inside bins 1 .. lastBin; when K − 2 exceeds lastBin the range
    // comes out empty.
    return { std::max (1, K - 2), std::min (lastBin, K + 2) };
}

/** Mean |value|^2 over the band; 0 for an empty band. */
double bandPower (const std::vector<Complex>& spectrum, BinRange band)
{
    if (band.last < band.first)
        return 0.0;

    double sum = 0.0;
    for (int b = band.first; b <= band.last; ++b)
        sum += std::norm (spectrum[(size_t) b]);

    return sum / (band.last - band.first + 1);
}

float amplitudeDb (double amplitude, float floorDb)
{
    // The 1e-30 offset keeps log10 finite for a zero amplitude. That gives −600 dB, which is then
    // raised to floorDb.
    return std::max (floorDb, (float) (20.0 * std::log10 (amplitude + 1.0e-30)));
}

/** Solves A x = r in place by Gaussian elimination with partial pivoting;
    false when a pivot is below pivotFloor. */
bool solve (Complex (&A)[hammersteinOrders][hammersteinOrders], Complex (&r)[hammersteinOrders],
            Complex (&x)[hammersteinOrders], int s)
{
    // Only the leading s rows and columns are used. A and r are overwritten by the elimination, so
    // each system must be built afresh.
    for (int c = 0; c < s; ++c)
    {
        int pivot = c;
        // Partial pivoting swaps up the row with the largest magnitude in column c, with its
        // right-hand side, so every elimination factor is at most 1 in magnitude.
        for (int row = c + 1; row < s; ++row)
            if (std::abs (A[row][c]) > std::abs (A[pivot][c]))
                pivot = row;

        if (pivot != c)
        {
            for (int col = 0; col < s; ++col)
                std::swap (A[pivot][col], A[c][col]);
            std::swap (r[pivot], r[c]);
        }

        // Since the pivot is the largest remaining entry in its column, a pivot below 1e-15 means
        // the column is effectively zero and the system is left unsolved.
        if (std::abs (A[c][c]) < pivotFloor)
            return false;

        for (int row = c + 1; row < s; ++row)
        {
            const Complex factor = A[row][c] / A[c][c];
            for (int col = c; col < s; ++col)
                A[row][col] -= factor * A[c][col];
            r[row] -= factor * r[c];
        }
    }

    // Back substitution runs from the last unknown upward over the upper triangle left by
    // elimination.
    for (int a = s - 1; a >= 0; --a)
    {
        Complex sum = r[a];
        for (int c = a + 1; c < s; ++c)
            sum -= A[a][c] * x[c];
        x[a] = sum / A[a][a];
    }

    return true;
}
} // namespace

Calibration calibrate (const Ess& ess, int harmonics, int order)
{
    Calibration calibration;
    // H bounds both how many powers are calibrated and how many harmonics are cut from each
    // deconvolved power.
    const int H = std::clamp (harmonics, 1, Calibration::maxHarmonics);
    calibration.harmonics = H;

    const auto inverse = inverseOf (ess, order);
    const double binHz = ess.sampleRate / segmentLength;
    std::vector<float> powered (ess.signal.size());

    for (int m = 1; m <= H; ++m)
    {
        // The sweep raised to the power m is the m-th branch's input; deconvolving it shows that
        // branch's contribution to every harmonic.
        for (size_t i = 0; i < powered.size(); ++i)
            powered[i] = (float) std::pow ((double) ess.signal[i], m);

        const auto d = deconvolveWith (inverse, powered, order);
        // Position 0 is used because in the deconvolved sweep itself the linear response sits at
        // sample 0, and the harmonics before it wrap to the buffer's end.
        auto S = harmonicSpectra (ess, d, 0.0, H);

        const auto& diagonal = S[(size_t) (m - 1)];
        // Example at 48 kHz with f1 = 20 Hz, f2 = 20 kHz and m = 1: first = ceil(200 / 1.46484375)
        // = 137 and last = int(18000 / 1.46484375) = 12288.
        const int first = (int) std::ceil (std::max (calibrationLowHz, 2.0 * m * ess.f1) / binHz);
        const int last = (int) (std::min (calibrationHighFraction * ess.sampleRate, calibrationHighOfF2 * ess.f2) / binHz);
        double sum = 0.0;
        for (int b = first; b <= last && b < bins; ++b)
            sum += std::abs (diagonal[(size_t) b]);
        // The count mirrors the loop's b < bins limit, so the mean divides by the bins actually
        // summed; an empty range leaves the mean at 0.
        const int count = std::min (last, lastBin) - first + 1;
        calibration.diagonalMean[(size_t) (m - 1)] = count > 0 ? sum / count : 0.0;

        // Power m fills column m − 1 of every harmonic row. The moves empty S, which is rebuilt
        // for the next power.
        for (int j = 1; j <= H; ++j)
            calibration.spectra[(size_t) (j - 1)][(size_t) (m - 1)] = std::move (S[(size_t) (j - 1)]);
    }

    return calibration;
}

void hammerstein (const Ess& ess, const std::vector<float>& response, double linearPosition,
                  const Calibration& calibration, HammersteinRun& run)
{
    // The reset means that entries the loops below skip keep their defaults rather than an earlier
    // run's values.
    run = HammersteinRun();
    const int H = std::clamp (calibration.harmonics, 1, Calibration::maxHarmonics);
    // The response is cut with the calibration's windows and lengths, so Y[j] lines up bin for bin
    // with calibration.spectra[j].
    const auto Y = harmonicSpectra (ess, response, linearPosition, H);
    const double binHz = ess.sampleRate / segmentLength;

    run.harmonics = H;
    const double fMax = std::min (0.45 * ess.sampleRate, 0.95 * ess.f2);
    const double fLow = 1.5 * ess.f1;
    run.levelDb = ess.level > 0.0f ? std::max (levelFloorDb, 20.0f * std::log10 (ess.level)) : levelFloorDb;

    // branchPower[(b * 7 + n - 1) * 7 + m - 1]: |G_m|^2 of the order-n model at bin b, -1 where unsolved.
    constexpr int orders = hammersteinOrders;
    std::vector<double> branchPower;

    if (H >= 2)
    {
        // −1 marks a branch that was not selected or not solved, so the band averaging below can
        // skip it; non-negative entries are |x|^2.
        branchPower.assign ((size_t) bins * orders * orders, -1.0);

        for (int b = 0; b < bins; ++b)
        {
            for (int n = 2; n <= H; ++n)
            {
                int S[orders];
                int s = 0;
                // Only powers whose own calibration diagonal exceeds 0.3 of its band mean at this
                // bin join the system, so s may be smaller than n.
                for (int m = 1; m <= n; ++m)
                {
                    const double mean = calibration.diagonalMean[(size_t) (m - 1)];
                    const auto& diagonal = calibration.spectra[(size_t) (m - 1)][(size_t) (m - 1)];
                    if (mean > 0.0 && std::abs (diagonal[(size_t) b]) > usableFraction * mean)
                        S[s++] = m;
                }

                if (s == 0)
                    continue;

                // Row a says that measured harmonic S[a] equals the sum, over the selected powers
                // S[c], of that power's calibrated spectrum in harmonic S[a] times x[c].
                Complex A[orders][orders], r[orders], x[orders];
                for (int a = 0; a < s; ++a)
                {
                    for (int c = 0; c < s; ++c)
                        A[a][c] = calibration.spectra[(size_t) (S[a] - 1)][(size_t) (S[c] - 1)][(size_t) b];
                    r[a] = Y[(size_t) (S[a] - 1)][(size_t) b];
                }

                // A failed solve leaves −1 for every power of this order at this bin.
                if (! solve (A, r, x, s))
                    continue;

                double* row = branchPower.data() + ((size_t) b * orders + (size_t) (n - 1)) * orders;
                for (int a = 0; a < s; ++a)
                    row[S[a] - 1] = std::norm (x[a]);
            }
        }
    }

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = measure::gridFrequencyHz (j);
        const auto band = bandOf (f, binHz);
        const double Q = bandPower (Y[0], band);

        run.harmonicDb[0][j] = amplitudeDb (std::sqrt (Q), curveFloorDb);
        run.harmonicValid[0][j] = (fLow <= f && f <= fMax) ? 1 : 0;

        for (int l = 2; l <= H; ++l)
        {
            // Harmonic l is read in the band around l · f and divided by the fundamental's power
            // Q. For example, a band power of 1e-4 · Q gives sqrt(1e-4) = 0.01, which is −40 dB.
            const bool usable = f >= fLow && l * f <= fMax && Q > fundamentalFloorPower;
            run.harmonicValid[l - 1][j] = usable ? 1 : 0;
            run.harmonicDb[l - 1][j] = usable ? amplitudeDb (std::sqrt (bandPower (Y[(size_t) (l - 1)], bandOf (l * f, binHz)) / Q), curveFloorDb)
                                              : curveFloorDb;
        }

        // With H < 2, branchPower was never allocated, so this skip keeps the kernel loop from
        // indexing it.
        if (H < 2)
            continue;

        for (int n = 2; n <= H; ++n)
        {
            for (int m = 1; m <= n; ++m)
            {
                double sum = 0.0;
                int c = 0;
                for (int b = band.first; b <= band.last; ++b)
                {
                    const double v = branchPower[((size_t) b * orders + (size_t) (n - 1)) * orders + (size_t) (m - 1)];
                    // Only solved bins enter the mean, and c counts them, so the average covers
                    // those alone.
                    if (v >= 0.0)
                    {
                        sum += v;
                        ++c;
                    }
                }

                // A kernel point is valid only with at least one solved bin and f between max(20
                // Hz, 1.5 · m · f1) and fMax.
                const bool valid = c >= 1 && std::max (20.0, 1.5 * m * ess.f1) <= f && f <= fMax;
                run.kernelValid[n - 1][m - 1][j] = valid ? 1 : 0;
                run.kernelDb[n - 1][m - 1][j] = valid ? amplitudeDb (std::sqrt (sum / c), kernelFloorDb) : kernelFloorDb;
            }
        }
    }

    // measured is set only after every curve has been written.
    run.measured = true;
}

} // namespace kestrom::sweep
