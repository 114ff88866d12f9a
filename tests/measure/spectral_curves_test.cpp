/*
 * Tests the stage that maps per-bin input, output and cross spectra onto the fixed frequency grid
 * of an AnalysisSnapshot. It covers cleanRuns on flag arrays, the coherence threshold that decides
 * valid points, points without stimulus, and markAdded flagging output that the input does not
 * explain. Spectra come from FlatSpectra, which makes every bin identical so each point's
 * coherence is known exactly. They also come from analyse, which passes Gaussian noise through
 * testing::transferSpectra with a 4-term Blackman-Harris window. mapPeakCurve is checked with one
 * on-bin sine.
 */
#include "measure/spectral_curves.h"

#include "measure/frequency_grid.h"
#include "measure/windows.h"
#include "test_spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace kestrom::measure
{
namespace
{

using Flags = std::array<unsigned char, gridPoints>;

// Places a '1'/'0' pattern at offset in an otherwise all-zero array; any character other than '1'
// counts as 0. offset plus the pattern length must stay within gridPoints.
Flags flagsFrom (const std::string& pattern, int offset = 0)
{
    Flags flags {};
    for (size_t i = 0; i < pattern.size(); ++i)
        flags[(size_t) offset + i] = pattern[i] == '1' ? 1 : 0;
    return flags;
}

// Reads length flags back from offset as a '1'/'0' string, treating any nonzero byte as set.
std::string patternOf (const Flags& flags, int offset, int length)
{
    std::string s;
    for (int i = 0; i < length; ++i)
        s += flags[(size_t) (offset + i)] != 0 ? '1' : '0';
    return s;
}

TEST (CleanRuns, BridgesShortGapsThenDropsShortRuns)
{
    struct Case
    {
        const char* what;
        std::string in;
        int offset;
        int minRun;
        int maxGap;
        std::string expected;
    };

    // Gaps of at most maxGap zeros are filled first, and run length is judged on the bridged run.
    // For example, 1110011 becomes a run of seven that survives minRun 6. In the last case the gap
    // of four is kept, which leaves two runs of three below minRun 4, so both are dropped.
    const Case cases[] = {
        { "gap of three bridged", "10001", 10, 1, 3, "11111" },
        { "gap of four kept", "100001", 10, 1, 3, "100001" },
        { "bridged run long enough to stay", "1110011", 10, 6, 3, "1111111" },
        { "run of five dropped", "0111110", 10, 6, 3, "0000000" },
        { "run of five at the very end dropped", "011111", 234, 6, 3, "000000" },
        { "run of six at the very end kept", "111111", 234, 6, 3, "111111" },
        { "run of five at the very start dropped", "111110", 0, 6, 3, "000000" },
        { "gap larger than maxGap splits two short runs", "11100001110", 20, 4, 3, "00000000000" },
    };

    for (const auto& c : cases)
    {
        auto flags = flagsFrom (c.in, c.offset);
        cleanRuns (flags, c.minRun, c.maxGap);
        EXPECT_EQ (patternOf (flags, c.offset, (int) c.in.size()), c.expected) << c.what;

        // Flags outside the pattern must stay zero: a bridged or dropped run may not reach past
        // the edges of its input.
        int setElsewhere = 0;
        for (int j = 0; j < gridPoints; ++j)
            if (j < c.offset || j >= c.offset + (int) c.in.size())
                setElsewhere += flags[(size_t) j];
        EXPECT_EQ (setElsewhere, 0) << c.what;
    }
}

/** Spectra of N/2 + 1 bins with the same input power, cross-spectrum and
    output power in every bin: every grid point then sees the same coherence
    |cross|^2 / (input * output), exactly. */
struct FlatSpectra
{
    FlatSpectra (int binCount, double input, std::complex<double> crossValue, double output)
        : inputPower ((size_t) binCount, input),
          outputPower ((size_t) binCount, output),
          cross ((size_t) binCount, crossValue)
    {
    }

    std::vector<double> inputPower;
    std::vector<double> outputPower;
    std::vector<std::complex<double>> cross;
};

// Bin spacing of a 16384-point FFT at 48 kHz; 8193 = 16384/2 + 1 bins cover 0 Hz to Nyquist.
constexpr double flatBinHz = 48000.0 / 16384.0;
constexpr int flatBinCount = 8193;

TEST (SpectralCurves, CoherenceThresholdDependsOnTheNumberOfAverages)
{
    struct Case
    {
        int averages;
        double cross;   // input power 1 in every bin: coherence is cross^2 / output
        double output;
        bool valid;
    };

    // 0.5 and 0.3 are formed exactly, so "equal to the threshold" is tested.
    const Case cases[] = {
        { 3, 1.0, 2.0, false },     // threshold 1.5 / 3 = 0.5, coherence 0.5
        { 3, 1.0, 1.9, true },      // coherence 0.526
        { 4, 1.0, 2.0, true },      // threshold 0.375
        { 4, 3.0, 30.0, false },    // coherence 0.3 below 0.375
        { 5, 3.0, 30.0, false },    // 1.5 / 5 is the floor 0.3
        { 5, 3.0, 29.0, true },     // coherence 0.31
        { 20, 3.0, 30.0, false },   // floor 0.3
        { 20, 3.0, 29.0, true },
    };

    // From the cases, the threshold is max(1.5 / averages, 0.3), and a point is valid only when
    // coherence is strictly above it. So 3 averages give 0.5, 4 give 0.375, and 5 or more reach
    // the floor 0.3.
    for (const auto& c : cases)
    {
        // The cross value is purely imaginary (0 + i·cross), so valid points read a phase of 90°
        // and a magnitude of 20·log10(cross) against unit input power.
        const FlatSpectra s (flatBinCount, 1.0, { 0.0, c.cross }, c.output);
        auto snapshot = std::make_unique<AnalysisSnapshot>();
        spectralCurves (s.inputPower, s.outputPower, s.cross, flatBinHz, 1.0, c.averages, *snapshot);

        for (const int j : { 0, 56, 57, 120, 239 })
        {
            EXPECT_EQ (snapshot->valid[j], c.valid ? 1 : 0) << c.averages << " averages, point " << j;
            EXPECT_EQ (snapshot->hasInput[j], 1) << c.averages << " averages, point " << j;
            EXPECT_NEAR (snapshot->coherence[j], c.cross * c.cross / c.output, 1.0e-6) << "point " << j;
            if (c.valid)
            {
                EXPECT_NEAR (snapshot->magnitudeDb[j], 20.0 * std::log10 (c.cross), 1.0e-4) << "point " << j;
                EXPECT_NEAR (snapshot->phaseDeg[j], 90.0f, 1.0e-4f) << "point " << j;
            }
            else
            {
                // Invalid points carry no transfer curve: magnitude and phase stay 0 while
                // coherence is still filled in.
                EXPECT_EQ (snapshot->magnitudeDb[j], 0.0f) << "point " << j;
                EXPECT_EQ (snapshot->phaseDeg[j], 0.0f) << "point " << j;
            }
        }
    }
}

TEST (SpectralCurves, TwoAveragesOrFewerMarkNothing)
{
    // Coherence is exactly 1 here (0.5^2 / (1 · 0.25)). Even so, with two or fewer averages no
    // point is valid, has input or is added, though the output level is still written.
    for (const int averages : { 0, 1, 2 })
    {
        const FlatSpectra s (flatBinCount, 1.0, { 0.5, 0.0 }, 0.25);
        auto snapshot = std::make_unique<AnalysisSnapshot>();
        spectralCurves (s.inputPower, s.outputPower, s.cross, flatBinHz, 1.0, averages, *snapshot);

        for (int j = 0; j < gridPoints; ++j)
        {
            ASSERT_EQ (snapshot->valid[j] + snapshot->hasInput[j] + snapshot->added[j], 0) << averages << " point " << j;
            ASSERT_EQ (snapshot->magnitudeDb[j], 0.0f) << averages << " point " << j;
            ASSERT_NEAR (snapshot->coherence[j], 1.0f, 1.0e-6f) << averages << " point " << j;
            // Output power 0.25 with scale 1 reads 10·log10(0.25), about -6.02 dB.
            ASSERT_NEAR (snapshot->outputDb[j], 10.0 * std::log10 (0.25), 1.0e-4) << averages << " point " << j;
        }
        // -120 dB is the noise ratio written when nothing counts as noise, as also in the
        // noiseless case further down.
        EXPECT_EQ (snapshot->noiseRatioDb, -120.0f) << averages;
    }

    // No segments at all: empty spectra give an empty measurement.
    const FlatSpectra none (flatBinCount, 0.0, {}, 0.0);
    auto snapshot = std::make_unique<AnalysisSnapshot>();
    spectralCurves (none.inputPower, none.outputPower, none.cross, flatBinHz, 1.0, 0, *snapshot);
    // All-zero spectra read coherence 0 instead of the 0/0 quotient, and output and residual sit
    // on the -160 dB floor.
    for (int j = 0; j < gridPoints; ++j)
    {
        ASSERT_EQ (snapshot->coherence[j], 0.0f) << "point " << j;
        ASSERT_EQ (snapshot->outputDb[j], -160.0f) << "point " << j;
        ASSERT_EQ (snapshot->residualDb[j], -160.0f) << "point " << j;
    }
}

TEST (SpectralCurves, PointsWithoutStimulusAreNotValidButShowTheOutput)
{
    // Stimulus up to 10 kHz at full strength, 70 dB down from 10 to 15 kHz,
    // nothing above; the output is the same everywhere and fully coherent
    // where there is input.
    FlatSpectra s (flatBinCount, 1.0, { 1.0, 0.0 }, 1.0);
    // Bins above 10 kHz get an input of 1e-7 (-70 dB) up to 15 kHz and nothing beyond. Cross is
    // sqrt(1e-7), so coherence stays 1 wherever there is input, while the output stays 1
    // everywhere.
    for (int k = 0; k < flatBinCount; ++k)
    {
        const double f = k * flatBinHz;
        if (f > 10000.0)
        {
            s.inputPower[(size_t) k] = f > 15000.0 ? 0.0 : 1.0e-7;
            s.cross[(size_t) k] = f > 15000.0 ? 0.0 : std::sqrt (1.0e-7);
        }
    }

    // scale multiplies power, so an output of 1 reads 10·log10(1e-3) = -30 dB at every point.
    const double scale = 1.0e-3;
    auto snapshot = std::make_unique<AnalysisSnapshot>();
    spectralCurves (s.inputPower, s.outputPower, s.cross, flatBinHz, scale, 8, *snapshot);
    markAdded (*snapshot);

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);
        // A point counts as stimulated only when its whole band, whose top is f·gridBandRatio,
        // lies below 10 kHz. Points whose band straddles 10 kHz fail both tests of the next
        // condition and are not checked.
        const bool stimulus = f * gridBandRatio < 10000.0;
        if (f / gridBandRatio > 10000.0 || stimulus)
        {
            EXPECT_EQ (snapshot->hasInput[j], stimulus ? 1 : 0) << f << " Hz";
            EXPECT_EQ (snapshot->valid[j], stimulus ? 1 : 0) << f << " Hz";
        }
        // Above 15 kHz input and cross are zero, so coherence must read 0, not a 0/0 result.
        if (f / gridBandRatio > 15000.0)
            EXPECT_EQ (snapshot->coherence[j], 0.0f) << f << " Hz";
        EXPECT_EQ (snapshot->added[j], 0) << f << " Hz: output without stimulus is not added content";
        EXPECT_NEAR (snapshot->outputDb[j], -30.0f, 1.0e-4f) << f << " Hz";
    }
}

/** White Gaussian noise, repeatable for a seed. */
std::vector<double> gaussianNoise (size_t length, double sigma, unsigned seed)
{
    std::mt19937 generator (seed);
    std::normal_distribution<double> normal (0.0, sigma);
    std::vector<double> noise (length);
    for (auto& x : noise)
        x = normal (generator);
    return noise;
}

/** Angle a - b folded into [-180, 180). */
double angleBetween (double a, double b)
{
    // std::remainder rounds (a - b) / 360 to the nearest integer; for example a = 350 and b = -5
    // give 355 - 360 = -5.
    return std::remainder (a - b, 360.0);
}

constexpr double transferRate = 48000.0;
constexpr int transferFft = 4096;
constexpr int transferSegments = 32;

struct Transfer
{
    std::unique_ptr<AnalysisSnapshot> snapshot = std::make_unique<AnalysisSnapshot>();
    double scale = 0.0;
};

// Windows both signals with a 4096-point 4-term Blackman-Harris window and sums the spectra of
// non-overlapping segments; the tests' length gives 32 averages. It then maps the result onto the
// grid.
Transfer analyse (const std::vector<double>& input, const std::vector<double>& output)
{
    Transfer t;
    double windowSum = 0.0;
    const auto window = blackmanHarris4 (transferFft, windowSum);
    const auto s = testing::transferSpectra (input, output, window);
    // A sine of amplitude A centred on a bin gives |X| = A·windowSum/2, so (2/windowSum)^2 turns
    // that bin's power into A^2.
    t.scale = (2.0 / windowSum) * (2.0 / windowSum);
    spectralCurves (s.inputPower, s.outputPower, s.cross, transferRate / transferFft, t.scale, s.averages, *t.snapshot);
    return t;
}

TEST (SpectralCurves, GainAndDelayGiveTheirMagnitudeAndPhase)
{
    const double gain = 0.5;
    const int delaySamples = 1;
    const auto input = gaussianNoise ((size_t) transferFft * transferSegments, 0.1, 7);
    std::vector<double> output (input.size(), 0.0);
    // The shift is not circular: each segment's first output sample comes from the previous
    // segment, so coherence is close to 1 but not exactly 1.
    for (size_t i = delaySamples; i < input.size(); ++i)
        output[i] = gain * input[i - delaySamples];

    const auto t = analyse (input, output);
    const auto& r = *t.snapshot;

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);
        ASSERT_EQ (r.valid[j], 1) << f << " Hz";
        EXPECT_GT (r.coherence[j], 0.999f) << f << " Hz";
        // -6.0206 dB is 20·log10(0.5).
        EXPECT_NEAR (r.magnitudeDb[j], -6.0206, 0.01) << f << " Hz";
        // A one-sample delay lags by 360·f/fs degrees, for example 7.5° at 1 kHz.
        const double expectedPhase = -360.0 * f * delaySamples / transferRate;     // output behind input
        EXPECT_NEAR (angleBetween (r.phaseDeg[j], expectedPhase), 0.0, 1.0) << f << " Hz";
    }
    EXPECT_LT (r.noiseRatioDb, -40.0f);
}

TEST (SpectralCurves, NoiselessGainLeavesNoResidualAndAddsNothing)
{
    const auto input = gaussianNoise ((size_t) transferFft * transferSegments, 0.1, 11);
    std::vector<double> output (input.size());
    // Pure scaling by 0.25 explains the output completely. Residual falls to the floor, and
    // magnitude is 20·log10(0.25) = -12.0412 dB at zero phase.
    for (size_t i = 0; i < input.size(); ++i)
        output[i] = 0.25 * input[i];

    auto t = analyse (input, output);
    markAdded (*t.snapshot);
    const auto& r = *t.snapshot;

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);
        EXPECT_EQ (r.residualDb[j], -160.0f) << f << " Hz";
        EXPECT_GT (r.outputDb[j], -80.0f) << f << " Hz";
        EXPECT_EQ (r.added[j], 0) << f << " Hz";
        EXPECT_EQ (r.valid[j], 1) << f << " Hz";
        EXPECT_NEAR (r.magnitudeDb[j], -12.0412, 1.0e-4) << f << " Hz";
        EXPECT_NEAR (r.phaseDeg[j], 0.0f, 1.0e-4f) << f << " Hz";
    }
    EXPECT_EQ (r.noiseRatioDb, -120.0f);
}

TEST (SpectralCurves, UnexplainedOutputInABandIsMarkedAdded)
{
    // Output = input + independent noise twice as strong, confined to 2..4 kHz:
    // coherence about 1/3 there, so the points are valid by the coherence
    // threshold (0.3 with 32 averages) but flagged as added content.
    const size_t length = (size_t) transferFft * transferSegments;
    const auto input = gaussianNoise (length, 0.1, 3);
    const auto extra = gaussianNoise (length, 0.1 * std::sqrt (2.0), 5);

    std::vector<std::complex<double>> band (extra.begin(), extra.end());
    testing::fftInPlace (band, false);
    for (size_t k = 0; k < length; ++k)
    {
        // min(k, length - k) folds each negative-frequency bin onto its positive partner. Both
        // halves are then zeroed alike, the spectrum stays conjugate-symmetric, and the inverse is
        // real.
        const double f = (double) std::min (k, length - k) * transferRate / (double) length;
        if (f < 2000.0 || f > 4000.0)
            band[k] = 0.0;
    }
    testing::fftInPlace (band, true);

    std::vector<double> output (length);
    for (size_t i = 0; i < length; ++i)
        output[i] = input[i] + band[i].real();

    auto t = analyse (input, output);
    // The copy is taken before markAdded so the test can show that markAdded clears valid but
    // leaves magnitudeDb as it was.
    const auto before = std::make_unique<AnalysisSnapshot> (*t.snapshot);
    markAdded (*t.snapshot);
    const auto& r = *t.snapshot;

    int withdrawn = 0;
    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);
        // The margins 2150/3750 and 1700/4700 skip the points whose bands reach across the 2 or 4
        // kHz edges.
        if (f > 2150.0 && f < 3750.0)
        {
            EXPECT_EQ (r.added[j], 1) << f << " Hz, coherence " << r.coherence[j];
            EXPECT_EQ (r.valid[j], 0) << f << " Hz";
            EXPECT_EQ (r.magnitudeDb[j], before->magnitudeDb[j]) << f << " Hz";
            // withdrawn counts in-band points that were valid before markAdded; more than five
            // shows markAdded, not the coherence threshold, removed them.
            withdrawn += before->valid[j];
        }
        else if (f < 1700.0 || f > 4700.0)
        {
            EXPECT_EQ (r.added[j], 0) << f << " Hz";
            EXPECT_EQ (r.valid[j], 1) << f << " Hz";
        }
    }
    EXPECT_GT (withdrawn, 5) << "points valid by coherence that markAdded withdrew";
    // Unexplained in-band content lifts the noise ratio above -30 dB.
    EXPECT_GT (r.noiseRatioDb, -30.0f);
}

TEST (MapPeakCurve, ASineReadsItsPeakAmplitude)
{
    const int n = 16384;
    const double fs = 48000.0;
    const double binHz = fs / n;
    const int toneBin = 341;        // 999.02 Hz, on a bin
    const double amplitude = 0.5;   // -6.02 dB re full scale

    std::vector<double> tone ((size_t) n);
    // Exactly 341 cycles fit the block, so the tone sits on a bin with no scalloping loss.
    for (int i = 0; i < n; ++i)
        tone[(size_t) i] = amplitude * std::sin (2.0 * M_PI * toneBin * i / n);

    double windowSum = 0.0;
    const auto window = blackmanHarris4 (n, windowSum);
    const auto power = testing::powerOf (testing::windowedSpectrum (tone, 0, window));

    std::array<float, gridPoints> curve {};
    mapPeakCurve (power, binHz, (2.0 / windowSum) * (2.0 / windowSum), curve);

    int tonePoint = 0;
    // The loop overwrites, so tonePoint ends as the last grid point whose centre lies within one
    // band ratio (in log frequency) of the tone.
    for (int j = 0; j < gridPoints; ++j)
        if (std::abs (std::log (gridFrequencyHz (j) / (toneBin * binHz))) < std::log (gridBandRatio))
            tonePoint = j;

    EXPECT_NEAR (curve[(size_t) tonePoint], -6.0206f, 1.0e-3f);
    // Three points below the tone, the window's leakage must already be below -60 dB.
    EXPECT_LT (curve[(size_t) tonePoint - 3], -60.0f);
    EXPECT_LT (curve[0], -90.0f);
    EXPECT_LT (curve[239], -90.0f);
}

} // namespace
} // namespace kestrom::measure
