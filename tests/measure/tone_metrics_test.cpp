/*
 * Tests the tone measurements: toneEnergy's 17-bin window around a searched peak, thdPlusNoiseDb,
 * the harmonic, noise-floor and spur readings that harmonicProfile writes to an AnalysisSnapshot,
 * findTone, and the two intermodulation readings. Most cases use constructed power spectra of 10
 * Hz bins, where every expected sum can be written down exactly. MeasuredTone instead builds real
 * spectra from a synthesized 48 kHz tone with harmonics and Gaussian noise under a 7-term
 * Blackman-Harris window. putTone and windowSum use the same 17-bin span as the readings they
 * check.
 */
#include "measure/tone_metrics.h"

#include "measure/windows.h"
#include "test_spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

namespace kestrom::measure
{
namespace
{

using Spectrum = std::vector<double>;

/** Sets the 17 bins centred on bin centre to perBin each. */
void putTone (Spectrum& p, int centre, double perBin)
{
    // Covers bins centre - 8 .. centre + 8, so centre must lie at least 8 bins from either end of
    // p.
    for (int k = centre - 8; k <= centre + 8; ++k)
        p[(size_t) k] = perBin;
}

// Energy of the 17 bins around peak; toneEnergy must return exactly this once it has chosen that
// peak.
double windowSum (const Spectrum& p, int peak)
{
    double sum = 0.0;
    for (int k = peak - 8; k <= peak + 8; ++k)
        sum += p[(size_t) k];
    return sum;
}

// Constructed spectra: 10 Hz bins, 2049 of them (up to 20480 Hz).
constexpr double tenHz = 10.0;
constexpr int constructedBins = 2049;
constexpr double constructedRate = 40960.0;    // 0.45 fs = 18432 Hz

TEST (ToneEnergy, NominalBinsBelow12OrAboveCountMinus12AreNotRead)
{
    // In a flat spectrum of ones, any readable tone window sums to 17, so every case reads either
    // 17 or 0.
    const Spectrum flat ((size_t) constructedBins, 1.0);

    const std::pair<double, double> cases[] = {
        { 110.0, 0.0 },                                 // bin 11
        { 115.0, 17.0 },                                // 11.5 rounds away from zero, to bin 12
        { 120.0, 17.0 },                                // bin 12
        { (constructedBins - 12) * tenHz, 17.0 },       // count - 12
        { (constructedBins - 11) * tenHz, 0.0 },        // count - 11
    };

    for (const auto& [frequency, energy] : cases)
    {
        EXPECT_EQ (toneEnergy (flat, tenHz, frequency), energy) << frequency << " Hz";
        // A readable tone on the flat floor gives a large positive THD+N, because the floor
        // outside the window outweighs the window itself; an unreadable one gives 0.
        const float thdN = thdPlusNoiseDb (flat, tenHz, constructedRate, (float) frequency);
        if (energy > 0.0)
            EXPECT_GT (thdN, 20.0f) << frequency << " Hz";
        else
            EXPECT_EQ (thdN, 0.0f) << frequency << " Hz: no reading";
    }
}

TEST (ToneEnergy, PeakSearchTiesGoToTheNominalBinThenTheLowest)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, double>> bins;   // offsets from the nominal bin 100
        int expectedPeakOffset;
    };

    // From the cases, the peak is searched over c-3 .. c+3. A tie that includes the nominal bin
    // keeps it, and other ties go to the lowest bin.
    const Case cases[] = {
        { "equal at c-3 and c", { { -3, 1.0 }, { 0, 1.0 } }, 0 },
        { "equal at c+1 and c+2, above c", { { 0, 0.5 }, { 1, 1.0 }, { 2, 1.0 } }, 1 },
        { "equal at c-2 and c+2, above c", { { -2, 1.0 }, { 0, 0.5 }, { 2, 1.0 } }, -2 },
        { "strictly largest at c+3", { { 0, 1.0 }, { 3, 2.0 } }, 3 },
        { "c+4 lies outside the search", { { 0, 1.0 }, { 4, 9.0 } }, 0 },
    };

    const int c = 100;
    for (const auto& tc : cases)
    {
        // A rising background makes every choice of peak give a different sum.
        Spectrum p ((size_t) constructedBins);
        for (int k = 0; k < constructedBins; ++k)
            p[(size_t) k] = 1.0e-6 * k;
        for (const auto& [offset, value] : tc.bins)
            p[(size_t) (c + offset)] = value;

        // A peak one bin off would shift the sum by the background slope, which EXPECT_DOUBLE_EQ's
        // few-ULP tolerance does not absorb.
        EXPECT_DOUBLE_EQ (toneEnergy (p, tenHz, c * tenHz), windowSum (p, c + tc.expectedPeakOffset)) << tc.what;
    }
}

TEST (ThdPlusNoise, OnlyTheFundamentalReadsTheFloor)
{
    Spectrum p ((size_t) constructedBins, 0.0);
    putTone (p, 100, 1.0);

    // With no harmonics and no noise, THD+N reads the -160 dB floor.
    EXPECT_EQ (thdPlusNoiseDb (p, tenHz, constructedRate, 1000.0f), -160.0f);

    auto s = std::make_unique<AnalysisSnapshot>();
    // harmonicDb is relative to the fundamental's window energy, so entry 0 reads 0 dB.
    ASSERT_TRUE (harmonicProfile (p, tenHz, constructedRate, 1000.0f, 1.0, *s, nullptr));
    EXPECT_TRUE (s->harmonicsValid);
    EXPECT_EQ (s->fundamentalHz, 1000.0f);
    EXPECT_EQ (s->harmonicDb[0], 0.0f);
    // Entry n - 1 holds harmonic n; with all of them empty, each reads -160 dB.
    for (int n = 2; n <= harmonicCount; ++n)
        EXPECT_EQ (s->harmonicDb[n - 1], -160.0f) << "harmonic " << n;
    EXPECT_EQ (s->thdPercent, 0.0f);
    EXPECT_EQ (s->noiseFloorDb, -160.0f);
    EXPECT_EQ (s->spurDb, -160.0f);
    EXPECT_EQ (s->evenDb, -160.0f);
    EXPECT_EQ (s->oddDb, -160.0f);
}

TEST (HarmonicProfile, AHarmonicCountsOnlyAboveTwiceTheNoiseItsWindowCollects)
{
    const double v = std::ldexp (1.0, -20);     // noise per bin; every sum below is exact
    const double noiseInWindow = 17.0 * v;      // I

    struct Case
    {
        const char* what;
        double extraAtPeak;
        double expectedDistortion;              // energy re the fundamental's 17
    };

    // The second harmonic's window holds 17 bins of 2v = 34v, exactly twice the 17v of noise its
    // window collects. It counts only when strictly above that, and then contributes its sum less
    // the noise, 34v + v/8 - 17v.
    const Case cases[] = {
        { "second harmonic exactly 2 I", 0.0, 0.0 },
        { "second harmonic just above 2 I", v / 8.0, 34.0 * v + v / 8.0 - noiseInWindow },
    };

    for (const auto& c : cases)
    {
        // Every bin starts at the noise level v, and the tones overwrite their windows.
        Spectrum p ((size_t) constructedBins, v);
        putTone (p, 100, 1.0);
        putTone (p, 200, 2.0 * v);
        p[200] += c.extraAtPeak;
        p[150] = 9.0 * v;                       // a spur at 1.5 kHz, far from every harmonic

        auto s = std::make_unique<AnalysisSnapshot>();
        ASSERT_TRUE (harmonicProfile (p, tenHz, constructedRate, 1000.0f, 1.0, *s, nullptr)) << c.what;

        // 17 bins at the median v, against the fundamental's 17, give 10·log10 v.
        EXPECT_FLOAT_EQ (s->noiseFloorDb, (float) (10.0 * std::log10 (v))) << c.what;
        // The spur is reported as its bin less the median, (9v - v), relative to the fundamental's
        // 17.
        EXPECT_FLOAT_EQ (s->spurDb, (float) (10.0 * std::log10 (8.0 * v / 17.0))) << c.what << ": spur above the median";
        // Reported harmonic levels include the noise in their window; only THD and evenDb subtract
        // it.
        EXPECT_FLOAT_EQ (s->harmonicDb[1], (float) (10.0 * std::log10 ((34.0 * v + c.extraAtPeak) / 17.0))) << c.what;
        EXPECT_FLOAT_EQ (s->harmonicDb[2], (float) (10.0 * std::log10 (v))) << c.what << ": noise only";
        EXPECT_FLOAT_EQ (s->thdPercent, (float) (100.0 * std::sqrt (c.expectedDistortion / 17.0))) << c.what;
        // The second harmonic is the only even contribution, and oddDb stays on the floor because
        // the third window holds noise only.
        EXPECT_FLOAT_EQ (s->evenDb, c.expectedDistortion > 0.0 ? (float) (10.0 * std::log10 (c.expectedDistortion / 17.0)) : -160.0f) << c.what;
        EXPECT_EQ (s->oddDb, -160.0f) << c.what;
    }
}

TEST (HarmonicProfile, HarmonicsUpTo045TimesTheSampleRateAreMeasured)
{
    // Fundamental 2 kHz: the ninth harmonic sits at 18 kHz, exactly 0.45 fs at 40 kHz.
    Spectrum p ((size_t) constructedBins, 0.0);
    // The tone is at bin 200 (2 kHz). Harmonic 9 is at bin 1800 (18 kHz) with 1e-4 per bin, which
    // is -40 dB relative to the fundamental.
    putTone (p, 200, 1.0);
    putTone (p, 1800, 1.0e-4);

    // At 40 kHz, 0.45·fs is exactly 18000 Hz and harmonic 9 is included. At 39999 Hz the limit is
    // 17999.55 Hz, which excludes it.
    const std::pair<double, bool> cases[] = { { 40000.0, true }, { 39999.0, false } };
    for (const auto& [rate, measured] : cases)
    {
        auto s = std::make_unique<AnalysisSnapshot>();
        ASSERT_TRUE (harmonicProfile (p, tenHz, rate, 2000.0f, 1.0, *s, nullptr)) << rate;
        EXPECT_FLOAT_EQ (s->harmonicDb[8], measured ? -40.0f : -160.0f) << rate << " Hz";
        // THD of 1% is sqrt(1e-4).
        EXPECT_FLOAT_EQ (s->thdPercent, measured ? 1.0f : 0.0f) << rate << " Hz";
    }
}

TEST (HarmonicProfile, NoFundamentalLeavesTheSnapshotButFillsThePeakCurve)
{
    Spectrum p ((size_t) constructedBins, 0.0);
    // Content sits only in bins 0 .. 16, near DC.
    for (int k = 0; k <= 16; ++k)
        p[(size_t) k] = 0.25;

    auto s = std::make_unique<AnalysisSnapshot>();
    const auto fresh = std::make_unique<AnalysisSnapshot>();
    std::array<float, gridPoints> curve;
    // The 99 fill shows which points the call writes.
    curve.fill (99.0f);

    // 80 Hz is nominal bin 8, below the first usable bin 9.
    EXPECT_FALSE (harmonicProfile (p, tenHz, constructedRate, 80.0f, 4.0, *s, &curve));
    // A failed call must leave the snapshot byte for byte as freshly constructed.
    EXPECT_EQ (std::memcmp (s.get(), fresh.get(), sizeof (AnalysisSnapshot)), 0);
    EXPECT_NEAR (curve[46], 0.0f, 1.0e-6f) << "point 46 (about 76 Hz): 0.25 * 4";
    // Points with no content underneath read the -160 dB floor.
    EXPECT_EQ (curve[239], -160.0f);
}

TEST (HarmonicProfile, AWindowNearDcStopsAtBinZero)
{
    // Nominal bin 9 with its peak at bin 6: the 17-bin window would start at
    // bin -2 and is cut to bins 0 .. 14.
    Spectrum p ((size_t) constructedBins, 0.0);
    for (int k = 0; k <= 14; ++k)
        p[(size_t) k] = 1.0;
    // The peak of 3 at bin 6 lies within the search of nominal bin 9 (9 - 3). The cut window over
    // bins 0 .. 14 then holds 14·1 + 3 = 17.
    p[6] = 3.0;
    // Nominal bin 18 for the second harmonic holds 1.7, the largest in its search, so its window
    // is bins 10 .. 26.
    p[18] = 1.7;

    auto s = std::make_unique<AnalysisSnapshot>();
    ASSERT_TRUE (harmonicProfile (p, tenHz, constructedRate, 90.0f, 1.0, *s, nullptr));
    // Second harmonic: bins 10 .. 26, five of the fundamental's plus 1.7.
    EXPECT_FLOAT_EQ (s->harmonicDb[1], (float) (10.0 * std::log10 (6.7 / 17.0)));
}

/** Power spectrum of a 16384-point, 7-term-windowed block at 48 kHz. */
struct MeasuredTone
{
    static constexpr int n = 16384;
    static constexpr double rate = 48000.0;
    static constexpr double binHz = rate / n;

    explicit MeasuredTone (const std::vector<double>& signal)
    {
        double sum = 0.0;
        const auto window = blackmanHarris7 (n, sum);
        power = testing::powerOf (testing::windowedSpectrum (signal, 0, window));
        // (2/sum)^2 maps a bin's power to the squared peak amplitude of a sine centred on that
        // bin.
        scale = (2.0 / sum) * (2.0 / sum);
    }

    Spectrum power;
    double scale = 0.0;
};

// Produces MeasuredTone::n samples of a sine with harmonics at the given relative amplitudes, each
// shifted in phase by 0.3·order rad, all scaled by amplitude, plus Gaussian noise.
std::vector<double> toneWithHarmonics (double frequency, double amplitude, const std::vector<std::pair<int, double>>& harmonics,
                                       double noiseSigma, unsigned seed)
{
    std::mt19937 generator (seed);
    std::normal_distribution<double> normal (0.0, noiseSigma);
    std::vector<double> x ((size_t) MeasuredTone::n);
    for (int i = 0; i < MeasuredTone::n; ++i)
    {
        const double phase = 2.0 * M_PI * frequency * i / MeasuredTone::rate;
        double v = std::sin (phase);
        for (const auto& [order, relative] : harmonics)
            v += relative * std::sin (order * phase + 0.3 * order);
        x[(size_t) i] = amplitude * v + normal (generator);
    }
    return x;
}

TEST (HarmonicProfile, ABuiltToneReadsItsHarmonicsAndThd)
{
    // 1 kHz (off-bin) at -6 dBFS with harmonics at -40, -50 and -70 dB and
    // white noise 100 dB below the tone.
    const double sigma = 1.0e-5;
    const double amplitude = 0.5;
    const MeasuredTone m (toneWithHarmonics (1000.0, amplitude, { { 2, 0.01 }, { 3, 0.00316227766 }, { 5, 0.000316227766 } }, sigma, 1));

    auto s = std::make_unique<AnalysisSnapshot>();
    ASSERT_TRUE (harmonicProfile (m.power, MeasuredTone::binHz, MeasuredTone::rate, 1000.0f, m.scale, *s, nullptr));

    // The harmonic powers 1e-4, 1e-5 and 1e-7 relative to the fundamental give a THD of about
    // 1.049%.
    const double truthThd = 100.0 * std::sqrt (1.0e-4 + 1.0e-5 + 1.0e-7);
    EXPECT_NEAR (20.0 * std::log10 (s->thdPercent / truthThd), 0.0, 0.1) << "THD " << s->thdPercent << " %";
    EXPECT_NEAR (s->harmonicDb[1], -40.0f, 0.1f);
    EXPECT_NEAR (s->harmonicDb[2], -50.0f, 0.1f);
    EXPECT_NEAR (s->harmonicDb[4], -70.0f, 0.1f);
    EXPECT_NEAR (s->evenDb, -40.0f, 0.1f);
    // Odd content is harmonics 3 and 5: 1e-5 + 1e-7.
    EXPECT_NEAR (s->oddDb, 10.0 * std::log10 (1.0e-5 + 1.0e-7), 0.1);

    // Noise per bin has mean sigma^2 * sum (w^2) and median ln 2 times that;
    // the fundamental holds N * sum (w^2) * A^2 / 4.
    const double truthNoise = 10.0 * std::log10 (17.0 * std::log (2.0) * sigma * sigma * 4.0 / (amplitude * amplitude * MeasuredTone::n));
    EXPECT_NEAR (s->noiseFloorDb, truthNoise, 0.5);

    // The noise lies far enough below the harmonics that THD+N matches THD as a dB ratio within
    // 0.1 dB.
    EXPECT_NEAR (thdPlusNoiseDb (m.power, MeasuredTone::binHz, MeasuredTone::rate, 1000.0f), 20.0 * std::log10 (truthThd / 100.0), 0.1);
}

TEST (FindTone, FindsAStrongToneAndIgnoresNoise)
{
    const MeasuredTone tone (toneWithHarmonics (1000.7, 0.5, {}, 1.0e-4, 2));
    // A tolerance of a tenth of a bin requires findTone to resolve 1000.7 Hz between bin centres.
    EXPECT_NEAR (findTone (tone.power, MeasuredTone::binHz, MeasuredTone::rate), 1000.7f, 0.1 * MeasuredTone::binHz);

    // About 43 dB above the median bin is not a tone.
    const MeasuredTone weak (toneWithHarmonics (1000.7, 3.2e-4, {}, 1.0e-4, 3));
    EXPECT_EQ (findTone (weak.power, MeasuredTone::binHz, MeasuredTone::rate), 0.0f);

    // Amplitude 0 leaves noise only.
    const MeasuredTone noise (toneWithHarmonics (1000.0, 0.0, {}, 1.0e-4, 4));
    EXPECT_EQ (findTone (noise.power, MeasuredTone::binHz, MeasuredTone::rate), 0.0f);
}

TEST (Intermodulation, SidebandsAndProductsReTheirTones)
{
    {
        // SMPTE: 7 kHz with sidebands at 7 kHz +/- 60, 120, 180, 240 Hz.
        const double binHz = 48000.0 / 16384.0;
        Spectrum p (8193, 0.0);
        p[(size_t) std::lround (7000.0 / binHz)] = 1.0;
        for (int k = 1; k <= 4; ++k)
            for (const int sign : { -1, 1 })
                p[(size_t) std::lround ((7000.0 + sign * k * 60.0) / binHz)] = 1.0e-4;

        // One carrier bin of 1 and eight sideband bins of 1e-4 give 8e-4 relative to the carrier,
        // about -30.97 dB.
        EXPECT_NEAR (imdSmpteDb (p, binHz, 60.0f, 7000.0f), 10.0 * std::log10 (8.0e-4), 1.0e-4);
        EXPECT_EQ (imdSmpteDb (p, binHz, 60.0f, 9000.0f), 0.0f) << "no high tone: no reading";
    }
    {
        // Twin tone at 42 kHz: 2 * 20 kHz - 19 kHz = 21 kHz lies at the very
        // top and contributes nothing, even with content there.
        const double binHz = 42000.0 / 16384.0;
        Spectrum p (8193, 0.0);
        const auto bin = [binHz] (double f) { return (int) std::lround (f / binHz); };
        putTone (p, bin (19000.0), 1.0);
        putTone (p, bin (20000.0), 1.0);
        putTone (p, bin (1000.0), 1.0e-3);
        putTone (p, bin (18000.0), 1.0e-3);
        // 21 kHz is bin 8192, the last bin; filling the top bins with 1 must not raise the
        // reading.
        for (int k = 8184; k <= 8192; ++k)
            p[(size_t) k] = 1.0;

        // Products at 20 - 19 = 1 kHz and 2·19 - 20 = 18 kHz carry 1e-3 of a tone's per-bin level.
        EXPECT_NEAR (imdTwinToneDb (p, binHz, 19000.0f, 20000.0f), -30.0, 1.0e-4);
        // An all-zero spectrum has no tones, so there is no reading and the result is 0.
        EXPECT_EQ (imdTwinToneDb (Spectrum (8193, 0.0), binHz, 19000.0f, 20000.0f), 0.0f);
    }
}

} // namespace
} // namespace kestrom::measure
