/*
 * Tests the equaliser fit in four groups: single sections' dB responses against JUCE's cookbook
 * filter designs, the words each section and each fit produce, the edge cases of fitEq, and whole
 * fits of known equalisers. curveOf builds each target curve by summing JUCE section responses on
 * the frequency grid. The curve goes with a mask and a sample rate to fitEq, and the resulting
 * EqFit is read back through magnitudeDb, rmsDb and describe. The last group parses describe's
 * sentence with readSentence, so the fitted sections are checked as the words show them, after
 * their rounding.
 */
#include "measure/eq_fit.h"
#include "measure/frequency_grid.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

namespace kestrom::measure
{
namespace
{

using Curve = std::array<float, gridPoints>;
using Mask = std::array<std::uint8_t, gridPoints>;

// Default rate for curves and fits. Here 0.45 × 48000 = 21600 Hz is the highest frequency that
// rmsOver counts.
constexpr double rate = 48000.0;
const std::string minus = "\xe2\x88\x92";    // U+2212 in UTF-8

// Marks every grid point usable; the tests show that fitEq counts only points whose mask byte is
// nonzero.
Mask fullMask()
{
    Mask mask;
    mask.fill (1);
    return mask;
}

Curve flatCurve (float levelDb)
{
    Curve curve;
    curve.fill (levelDb);
    return curve;
}

// Converts to std::string so that gtest can compare and print the text directly.
std::string text (const juce::String& s)
{
    return s.toStdString();
}

/** A cookbook section as JUCE's own filter designs build it: an oracle
    that shares no code with the fit. */
juce::dsp::IIR::Coefficients<double> juceSection (const EqBand& band, double sampleRate)
{
    // Turns the gain in dB into the linear factor JUCE's designs take, e.g. +6 dB becomes about
    // 1.995.
    const double gain = std::pow (10.0, band.gainDb / 20.0);
    const double f = band.frequency;
    const double q = band.q;

    juce::dsp::IIR::Coefficients<double> coefficients;
    // An immediately invoked lambda picks the design by type. Types 3 and 4 take no gain, and any
    // type other than 0 to 3 falls to the low-pass, as EqFit is expected to do with an unknown
    // type.
    coefficients = [&]
    {
    switch (band.type)
    {
        case 0:  return juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (sampleRate, f, q, gain);
        case 1:  return juce::dsp::IIR::ArrayCoefficients<double>::makeLowShelf (sampleRate, f, q, gain);
        case 2:  return juce::dsp::IIR::ArrayCoefficients<double>::makeHighShelf (sampleRate, f, q, gain);
        case 3:  return juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (sampleRate, f, q);
        default: return juce::dsp::IIR::ArrayCoefficients<double>::makeLowPass (sampleRate, f, q);
    }
    }();
    return coefficients;
}

/** The response of an equaliser on the grid, in dB, from JUCE's designs. */
Curve curveOf (float overallDb, const std::vector<EqBand>& bands, double sampleRate = rate)
{
    Curve curve;

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);
        double db = overallDb;

        // Sections add in dB. At or above half the rate no design is evaluated, so those points
        // keep overallDb alone.
        for (const auto& band : bands)
            if (f < 0.5 * sampleRate)
                db += 20.0 * std::log10 (juceSection (band, sampleRate).getMagnitudeForFrequency (f, sampleRate));

        curve[(size_t) j] = (float) db;
    }

    return curve;
}

// Recomputes the rms error the way the fit is expected to report it. Only masked-in points below
// 0.45 × the fit's rate count, and each adds the squared dB gap between the curve and the fitted
// response.
double rmsOver (const EqFit& fit, const Curve& curve, const Mask& mask)
{
    double sum = 0.0;
    int count = 0;

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);
        if (mask[(size_t) j] == 0 || f >= 0.45 * fit.sampleRate)
            continue;
        const double d = curve[(size_t) j] - fit.magnitudeDb (f);
        sum += d * d;
        ++count;
    }

    return std::sqrt (sum / count);
}

// --- one section's response -------------------------------------------------

TEST (EqFitResponse, EverySectionMatchesJucesCookbookDesigns)
{
    const std::vector<EqBand> bands {
        { 0, 1000.0f, 6.0f, 1.5f }, { 0, 80.0f, -9.0f, 0.4f }, { 0, 15000.0f, 3.0f, 4.0f },
        { 1, 120.0f, -2.0f, 0.707f }, { 1, 3000.0f, 8.0f, 0.5f },
        { 2, 8000.0f, -4.0f, 0.707f }, { 2, 200.0f, 5.0f, 1.2f },
        { 3, 30.0f, 0.0f, 0.707f }, { 3, 400.0f, 0.0f, 2.0f },
        { 4, 5000.0f, 0.0f, 0.5f }, { 4, 18000.0f, 0.0f, 1.0f },
    };

    // Checks every design at two rates, at every seventh grid point. A tolerance of 0.001 dB
    // demands the same formulas, not merely a similar shape.
    for (const double sampleRate : { 48000.0, 96000.0 })
        for (const auto& band : bands)
        {
            EqFit fit;
            fit.sampleRate = sampleRate;
            fit.bands = { band };
            const auto oracle = juceSection (band, sampleRate);

            for (int j = 0; j < gridPoints; j += 7)
            {
                const double f = gridFrequencyHz (j);
                const double expected = 20.0 * std::log10 (oracle.getMagnitudeForFrequency (f, sampleRate));
                EXPECT_NEAR (fit.magnitudeDb (f), expected, 1.0e-3)
                    << text (band.describe()) << " at " << f << " Hz, rate " << sampleRate;
            }
        }
}

TEST (EqFitResponse, PhysicalFiguresAndOutOfRangeDesigns)
{
    struct Case
    {
        const char* what;
        EqBand band;
        double frequency;
        double expectedDb;
        double toleranceDb;
    };

    // The figures follow from the cookbook formulas. A shelf sits at half its dB gain at its
    // corner (−8 becomes −4). A high- or low-pass has magnitude Q at its corner, so Q 0.707 gives
    // −3.01 dB and Q 2 gives +6.02 dB. 62.5 Hz is four octaves under 1 kHz, so a 12 dB per octave
    // slope gives −48 dB.
    const Case cases[] = {
        { "bell peaks at its gain", { 0, 1000.0f, 6.0f, 1.5f }, 1000.0, 6.0, 1.0e-4 },
        { "low shelf reaches its gain far below", { 1, 1000.0f, -8.0f, 0.707f }, 20.0, -8.0, 0.01 },
        { "low shelf is at half its gain at the corner", { 1, 1000.0f, -8.0f, 0.707f }, 1000.0, -4.0, 1.0e-4 },
        { "high shelf reaches its gain far above", { 2, 200.0f, 5.0f, 0.707f }, 15000.0, 5.0, 0.01 },
        { "high-pass at Q 0.707 is 3 dB down at the corner", { 3, 100.0f, 0.0f, 0.70710678f }, 100.0, -3.0103, 1.0e-3 },
        { "high-pass at Q 2 peaks by 20 log10 2 at the corner", { 3, 100.0f, 0.0f, 2.0f }, 100.0, 6.0206, 1.0e-3 },
        { "high-pass falls 12 dB per octave", { 3, 1000.0f, 0.0f, 0.70710678f }, 62.5, -48.0, 0.3 },
        { "low-pass at Q 0.707 is 3 dB down at the corner", { 4, 5000.0f, 0.0f, 0.70710678f }, 5000.0, -3.0103, 1.0e-3 },
        { "an unknown type is a low-pass", { 9, 5000.0f, 0.0f, 0.70710678f }, 5000.0, -3.0103, 1.0e-3 },
        { "passes ignore the gain", { 4, 5000.0f, 12.0f, 0.70710678f }, 5000.0, -3.0103, 1.0e-3 },
    };

    for (const auto& c : cases)
    {
        EqFit fit;
        fit.bands = { c.band };
        EXPECT_NEAR (fit.magnitudeDb (c.frequency), c.expectedDb, c.toleranceDb) << c.what;
    }

    // Design frequencies are held within 5 Hz .. 0.49 x rate, and a Q of
    // 0.05 or less behaves as 0.05.
    struct Same
    {
        const char* what;
        EqBand band;
        EqBand equivalent;
    };

    // 23520 Hz is 0.49 × 48000, the rate at which these fits are read. Each pair must match at all
    // four probe frequencies, yet differ from 0 dB somewhere, so a clamp to a band that does
    // nothing cannot pass.
    const Same same[] = {
        { "corner below 5 Hz", { 3, 1.0f, 0.0f, 0.707f }, { 3, 5.0f, 0.0f, 0.707f } },
        { "corner above 0.49 x rate", { 0, 40000.0f, 6.0f, 0.4f }, { 0, 23520.0f, 6.0f, 0.4f } },
        { "Q at or below 0.05", { 0, 1000.0f, 6.0f, 0.001f }, { 0, 1000.0f, 6.0f, 0.05f } },
    };

    for (const auto& c : same)
    {
        EqFit a, b;
        a.bands = { c.band };
        b.bands = { c.equivalent };
        // Tracks the largest absolute effect over the probes, so the test fails if both bands of a
        // pair are flat.
        double effectDb = 0.0;
        for (const double f : { 10.0, 100.0, 1000.0, 20000.0 })
        {
            EXPECT_NEAR (a.magnitudeDb (f), b.magnitudeDb (f), 1.0e-4) << c.what << " at " << f << " Hz";
            effectDb = std::max (effectDb, (double) std::abs (a.magnitudeDb (f)));
        }
        EXPECT_GT (effectDb, 0.1) << c.what << " does something";
    }

    EqFit level;
    level.gainDb = -3.5f;
    // Compared exactly: with no bands, the overall gain is returned unchanged.
    EXPECT_EQ (level.magnitudeDb (1234.0), -3.5f) << "no sections: the overall gain alone";
    // Equal and opposite bells at the same frequency and Q cancel in dB, leaving only the overall
    // −3.5 dB.
    level.bands = { { 0, 1000.0f, 6.0f, 1.0f }, { 0, 1000.0f, -6.0f, 1.0f } };
    EXPECT_NEAR (level.magnitudeDb (1000.0), -3.5, 1.0e-4) << "sections add in dB";
}

// --- the words ---------------------------------------------------------------

TEST (EqFitDescription, EachSectionInWords)
{
    struct Case
    {
        EqBand band;
        std::string expected;
    };

    // Bells show their Q; shelves and passes do not, and passes show no gain. Frequencies under
    // 100 Hz are whole hertz, and from 100 Hz they go in 5 Hz steps. 999 Hz still reads in hertz
    // after rounding to 1000. From 1 kHz the unit is kHz, with one decimal below 10 kHz. A Q below
    // 1 gets two decimals, so 0.999 becomes 1.00, while 1.5 and 4.0 get one. A gain of −0.0 prints
    // as +0.0.
    const Case cases[] = {
        { { 0, 1000.0f, 3.0f, 0.7f }, "+3.0 dB bell at 1.0 kHz (Q 0.70)" },
        { { 0, 99.4f, 3.0f, 1.5f }, "+3.0 dB bell at 99 Hz (Q 1.5)" },
        { { 1, 101.0f, -2.5f, 0.707f }, minus + "2.5 dB low shelf below 100 Hz" },
        { { 2, 10000.0f, 0.0f, 0.707f }, "+0.0 dB high shelf above 10 kHz" },
        { { 2, 2500.0f, -0.0f, 0.707f }, "+0.0 dB high shelf above 2.5 kHz" },
        { { 3, 30.0f, 0.0f, 0.707f }, "a high-pass at 30 Hz" },
        { { 3, 47.4f, 0.0f, 0.707f }, "a high-pass at 47 Hz" },
        { { 3, 127.4f, 0.0f, 0.707f }, "a high-pass at 125 Hz" },
        { { 3, 102.5f, 0.0f, 0.707f }, "a high-pass at 105 Hz" },      // halves of 5 Hz round away from zero
        { { 4, 12000.0f, 0.0f, 0.707f }, "a low-pass at 12 kHz" },
        { { 7, 999.0f, 0.0f, 0.707f }, "a low-pass at 1000 Hz" },
        { { 0, 250.0f, -12.26f, 4.0f }, minus + "12.3 dB bell at 250 Hz (Q 4.0)" },
        { { 0, 250.0f, 1.0f, 0.999f }, "+1.0 dB bell at 250 Hz (Q 1.00)" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (text (c.band.describe()), c.expected);

    // The minus sign is the typographic one, never a hyphen.
    const EqBand cut { 0, 1000.0f, -2.0f, 1.0f };
    // indexOfChar gives −1 when the character is absent, so no ASCII hyphen may appear anywhere in
    // the text.
    EXPECT_EQ (cut.describe().indexOfChar ('-'), -1);
    EXPECT_EQ (cut.describe()[0], (juce::juce_wchar) 0x2212);
}

TEST (EqFitDescription, OneSentenceJoinedWithCommasAndAnd)
{
    const EqBand highPass { 3, 30.0f, 0.0f, 0.707f };
    const EqBand shelf { 1, 120.0f, -2.0f, 0.707f };
    const EqBand bell { 0, 1000.0f, 3.0f, 1.5f };
    const EqBand lowPass { 4, 15000.0f, 0.0f, 0.707f };

    struct Case
    {
        bool valid;
        std::vector<EqBand> bands;
        std::string expected;
    };

    // An empty band list or an invalid fit gives an empty string. One section stands alone and two
    // are joined by "and". More sections take commas, with "and" and no comma before the last.
    const Case cases[] = {
        { true, {}, "" },
        { false, { bell }, "" },
        { true, { highPass }, "Like a high-pass at 30 Hz." },
        { true, { bell }, "Like a +3.0 dB bell at 1.0 kHz (Q 1.5)." },
        { true, { shelf, bell }, "Like a " + minus + "2.0 dB low shelf below 120 Hz and a +3.0 dB bell at 1.0 kHz (Q 1.5)." },
        { true, { highPass, shelf, bell },
          "Like a high-pass at 30 Hz, a " + minus + "2.0 dB low shelf below 120 Hz and a +3.0 dB bell at 1.0 kHz (Q 1.5)." },
        { true, { highPass, shelf, bell, lowPass },
          "Like a high-pass at 30 Hz, a " + minus + "2.0 dB low shelf below 120 Hz, a +3.0 dB bell at 1.0 kHz (Q 1.5)"
          " and a low-pass at 15 kHz." },
    };

    for (const auto& c : cases)
    {
        EqFit fit;
        fit.valid = c.valid;
        fit.bands = c.bands;
        EXPECT_EQ (text (fit.describe()), c.expected) << c.bands.size() << " bands, valid " << c.valid;
    }
}

// --- the fit's edge cases ----------------------------------------------------

TEST (EqFitEdges, FortySevenUsablePointsOrFewerGiveNoFit)
{
    struct Case
    {
        const char* what;
        int maskedPoints;     // the first this many points are usable
        double sampleRate;
        bool expectedValid;
    };

    // At 170 Hz, 0.45 x rate = 76.5 Hz keeps 47 points (f_46 = 75.6 Hz);
    // at 175 Hz, 78.75 Hz keeps 48 (f_47 = 77.8 Hz).
    const Case cases[] = {
        { "47 marked points", 47, rate, false },
        { "48 marked points", 48, rate, true },
        { "no marked points", 0, rate, false },
        { "47 points below 0.45 x rate", gridPoints, 170.0, false },
        { "48 points below 0.45 x rate", gridPoints, 175.0, true },
    };

    for (const auto& c : cases)
    {
        // The value-initialised mask is all zeros, and only the first maskedPoints entries are
        // then marked.
        Mask mask {};
        for (int j = 0; j < c.maskedPoints; ++j)
            mask[(size_t) j] = 1;

        // A curve with plenty to fit, so that an invalid fit shows by its emptiness.
        const auto curve = curveOf (-5.0f, { { 0, 60.0f, 6.0f, 1.0f } });
        // The sampleRate passed in must be kept on the fit even when the fit is invalid.
        const auto fit = fitEq (curve, mask, c.sampleRate);

        EXPECT_EQ (fit.valid, c.expectedValid) << c.what;
        EXPECT_EQ (fit.sampleRate, c.sampleRate) << c.what;
        // An invalid fit must be fully empty: no sections, 0 dB gain and no words.
        if (! c.expectedValid)
        {
            EXPECT_TRUE (fit.bands.empty()) << c.what;
            EXPECT_EQ (fit.gainDb, 0.0f) << c.what;
            EXPECT_EQ (fit.describe(), juce::String()) << c.what;
        }
    }
}

TEST (EqFitEdges, AFlatCurveIsItsLevelAlone)
{
    // A flat +4 dB curve needs no section. The level alone is the gain, and the residual is
    // exactly zero.
    const auto fit = fitEq (flatCurve (4.0f), fullMask(), rate);

    EXPECT_TRUE (fit.valid);
    EXPECT_EQ (fit.gainDb, 4.0f);
    EXPECT_TRUE (fit.bands.empty());
    EXPECT_EQ (fit.rmsDb, 0.0f);
    EXPECT_EQ (fit.describe(), juce::String()) << "a valid fit without sections says nothing";
}

TEST (EqFitEdges, RippleWithinATenthOfADecibelGetsNoSections)
{
    // Alternating 0 and 0.14 dB: the upper median is 0.14 and the rms
    // difference from it 0.099 dB, just inside the 0.1 dB that needs no section.
    Curve curve;
    for (int j = 0; j < gridPoints; ++j)
        curve[(size_t) j] = j % 2 == 0 ? 0.0f : 0.14f;

    const auto fit = fitEq (curve, fullMask(), rate);

    EXPECT_TRUE (fit.valid);
    EXPECT_EQ (fit.gainDb, 0.14f) << "the upper of the two middle values";
    EXPECT_TRUE (fit.bands.empty());
    // Half the points sit on the gain and half sit 0.14 dB from it, so the rms is sqrt(0.5 ×
    // 0.14²) = 0.14/√2 ≈ 0.099 dB.
    EXPECT_NEAR (fit.rmsDb, 0.14 / std::sqrt (2.0), 1.0e-5);
}

TEST (EqFitEdges, MaskedAndOutOfRangePointsDoNotCount)
{
    // A +3 dB bell at 1 kHz; the points from 150 to 400 Hz hold rubbish and are
    // masked out, and at 32 kHz nothing at or above 14.4 kHz is fitted.
    const double sampleRate = 32000.0;
    auto curve = curveOf (0.0f, { { 0, 1000.0f, 3.0f, 1.5f } }, sampleRate);
    auto mask = fullMask();

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);
        if (f >= 150.0 && f <= 400.0)
        {
            // The masked points are set to −60 dB, so counting them would pull the fit far from
            // the bell.
            curve[(size_t) j] = -60.0f;
            mask[(size_t) j] = 0;
        }
        if (f >= 0.45 * sampleRate)
            curve[(size_t) j] = 40.0f;
    }

    const auto fit = fitEq (curve, mask, sampleRate);

    ASSERT_TRUE (fit.valid);
    // Exactly one band shows that neither the rubbish nor the high points drew extra sections. The
    // fit's words are printed on failure.
    ASSERT_EQ (fit.bands.size(), 1u) << text (fit.describe());
    EXPECT_EQ (fit.bands[0].type, 0);
    EXPECT_NEAR (fit.bands[0].frequency, 1000.0, 50.0);
    EXPECT_NEAR (fit.bands[0].gainDb, 3.0, 0.2);
    EXPECT_LT (fit.rmsDb, 0.1);
    EXPECT_NEAR (fit.rmsDb, rmsOver (fit, curve, mask), 1.0e-5) << "rmsDb is over the points used";
}

TEST (EqFitEdges, PassesOnlyWhereTheResidualFallsBelowMinus2Db)
{
    // A gentle -1.5 dB shelf at either end averages above -2 dB beyond its
    // corner: no pass may stand in for it. A steep cut at either end is a pass.
    struct Case
    {
        const char* what;
        EqBand truth;
        int expectedType;
    };

    const Case cases[] = {
        { "gentle low cut", { 1, 150.0f, -1.5f, 0.707f }, 1 },
        { "gentle high cut", { 2, 6000.0f, -1.5f, 0.707f }, 2 },
        { "steep low cut", { 3, 60.0f, 0.0f, 0.707f }, 3 },
        { "steep high cut", { 4, 9000.0f, 0.0f, 0.707f }, 4 },
    };

    for (const auto& c : cases)
    {
        // Every fitted band must be of the true type, so a gentle shelf may not be fitted as a
        // pass, nor a steep cut as a shelf.
        const auto fit = fitEq (curveOf (0.0f, { c.truth }), fullMask(), rate);
        ASSERT_TRUE (fit.valid) << c.what;
        ASSERT_FALSE (fit.bands.empty()) << c.what;
        for (const auto& band : fit.bands)
            EXPECT_EQ (band.type, c.expectedType) << c.what << ": " << text (fit.describe());
    }
}

TEST (EqFitEdges, AtMostFiveSectionsWithinTheirRanges)
{
    // Seven alternating bells ask for more sections than a fit may hold.
    std::vector<EqBand> seven;
    for (int i = 0; i < 7; ++i)
        seven.push_back ({ 0, (float) (40.0 * std::pow (2.0, 1.3 * i)), i % 2 == 0 ? 6.0f : -6.0f, 2.0f });

    struct Case
    {
        const char* what;
        Curve curve;
        double sampleRate;
    };

    Curve steps;
    // Runs of 20 grid points sit at −3 dB and +4 dB in turn. Like the bells, the fit must answer
    // them with between two and five sections.
    for (int j = 0; j < gridPoints; ++j)
        steps[(size_t) j] = (float) ((j / 20) % 2 == 0 ? -3.0 : 4.0);

    const Case cases[] = {
        { "seven bells", curveOf (0.0f, seven), rate },
        { "a staircase", steps, rate },
        { "seven bells at 44.1 kHz", curveOf (-2.0f, seven, 44100.0), 44100.0 },
    };

    for (const auto& c : cases)
    {
        const auto fit = fitEq (c.curve, fullMask(), c.sampleRate);
        ASSERT_TRUE (fit.valid) << c.what;
        EXPECT_LE (fit.bands.size(), 5u) << c.what;
        EXPECT_GE (fit.bands.size(), 2u) << c.what;

        for (size_t i = 0; i < fit.bands.size(); ++i)
        {
            const auto& band = fit.bands[i];
            // Ranges asserted: bells at 30 Hz or more and other types at 15 Hz or more, all at
            // most 0.45 × rate, and Q between 0.2 and 12. Bells and shelves (types 0 to 2) must
            // also be at least 0.2 dB from flat.
            EXPECT_GE (band.frequency, band.type == 0 ? 30.0f : 15.0f) << c.what << ", band " << i;
            EXPECT_LE (band.frequency, (float) (0.45 * c.sampleRate)) << c.what << ", band " << i;
            EXPECT_GE (band.q, 0.2f) << c.what << ", band " << i;
            EXPECT_LE (band.q, 12.0f) << c.what << ", band " << i;
            if (band.type <= 2)
                EXPECT_GE (std::abs (band.gainDb), 0.2f) << c.what << ", band " << i;
            if (i > 0)
                EXPECT_LE (fit.bands[i - 1].frequency, band.frequency) << c.what << ": sorted by frequency";
        }

        // rmsDb must agree with the recomputation over the same points, so the reported figure is
        // the residual of the bands as returned.
        EXPECT_NEAR (fit.rmsDb, rmsOver (fit, c.curve, fullMask()), 1.0e-4) << c.what;
    }
}

// --- fits of known equalisers ------------------------------------------------

/** Reads "Like a ... ." back into its sections, so that the sentence itself
    is checked, not only the fitted numbers. */
struct Phrase
{
    std::string kind;     // "bell", "low shelf", "high shelf", "high-pass", "low-pass"
    double gainDb = 0.0;
    double frequencyHz = 0.0;
    double q = 0.0;
};

// Capture groups: 1 sign, 2 unsigned gain with one decimal, 3 kind with its preposition, 4 number,
// 5 unit, 6 Q. The gain and Q groups are optional, so passes and shelves match as well as bells.
std::vector<Phrase> readSentence (const std::string& sentence)
{
    static const std::regex phrase ("a (?:(\\+|" + minus + ")(\\d+\\.\\d) dB )?"
                                    "(bell at|low shelf below|high shelf above|high-pass at|low-pass at) "
                                    "(\\d+(?:\\.\\d+)?) (Hz|kHz)(?: \\(Q (\\d+\\.\\d+)\\))?");
    std::vector<Phrase> phrases;

    for (auto it = std::sregex_iterator (sentence.begin(), sentence.end(), phrase); it != std::sregex_iterator(); ++it)
    {
        const auto& m = *it;
        Phrase p;
        // Drops the last word: "low shelf below" becomes "low shelf" and "high-pass at" becomes
        // "high-pass".
        p.kind = m[3].str().substr (0, m[3].str().rfind (' '));
        // The pattern allows only "+" or the typographic minus, so any other sign is negative. An
        // absent gain reads as 0.
        p.gainDb = m[2].matched ? std::stod (m[2].str()) * (m[1].str() == "+" ? 1.0 : -1.0) : 0.0;
        // Scales the unit, e.g. "2.5 kHz" becomes 2500 Hz.
        p.frequencyHz = std::stod (m[4].str()) * (m[5].str() == "kHz" ? 1000.0 : 1.0);
        // Q reads 0 when absent, matching an expected q of 0, which means "not in the sentence".
        p.q = m[6].matched ? std::stod (m[6].str()) : 0.0;
        phrases.push_back (p);
    }

    return phrases;
}

TEST (EqFitKnownEqualisers, SentencesNameEachSection)
{
    // Tolerances: frequencies within 12 % (a fifth of an octave is 15 %),
    // gains within 0.3 dB, Q within 25 %, as read back from the sentence with
    // its rounding (5 Hz steps, 0.1 dB, 0.1 kHz).
    struct Section
    {
        const char* kind;
        double frequencyHz;
        double gainDb;
        double q;       // 0: not in the sentence
    };

    struct Case
    {
        const char* what;
        float overallDb;
        std::vector<EqBand> truth;
        double sampleRate;
        std::vector<Section> expected;
    };

    const Case cases[] = {
        { "high-pass", 0.0f, { { 3, 80.0f, 0.0f, 0.707f } }, rate, { { "high-pass", 80.0, 0.0, 0.0 } } },
        { "low shelf", -1.0f, { { 1, 200.0f, -4.0f, 0.707f } }, rate, { { "low shelf", 200.0, -4.0, 0.0 } } },
        { "high shelf", 0.0f, { { 2, 5000.0f, 6.0f, 0.707f } }, 44100.0, { { "high shelf", 5000.0, 6.0, 0.0 } } },
        { "bell", 2.0f, { { 0, 1000.0f, 3.0f, 1.5f } }, rate, { { "bell", 1000.0, 3.0, 1.5 } } },
        { "low shelf, bell and low-pass", -1.5f,
          { { 1, 150.0f, 4.0f, 0.707f }, { 0, 2500.0f, -3.0f, 2.0f }, { 4, 12000.0f, 0.0f, 0.707f } }, rate,
          { { "low shelf", 150.0, 4.0, 0.0 }, { "bell", 2500.0, -3.0, 2.0 }, { "low-pass", 12000.0, 0.0, 0.0 } } },
        { "bell, bell and low-pass at 96 kHz", 0.0f,
          { { 0, 300.0f, -5.0f, 2.0f }, { 0, 3000.0f, 4.0f, 1.0f }, { 4, 14000.0f, 0.0f, 0.707f } }, 96000.0,
          { { "bell", 300.0, -5.0, 2.0 }, { "bell", 3000.0, 4.0, 1.0 }, { "low-pass", 14000.0, 0.0, 0.0 } } },
    };

    for (const auto& c : cases)
    {
        // Builds the curve from the true sections plus the overall level, then fits it with every
        // point usable.
        const auto curve = curveOf (c.overallDb, c.truth, c.sampleRate);
        const auto fit = fitEq (curve, fullMask(), c.sampleRate);
        const auto sentence = text (fit.describe());

        ASSERT_TRUE (fit.valid) << c.what;
        EXPECT_LT (fit.rmsDb, 0.15) << c.what << ": " << sentence;
        EXPECT_NEAR (fit.gainDb, c.overallDb, 0.3) << c.what << ": " << sentence;
        // rfind from position 0 can only match at the start, so this checks that the sentence
        // begins with "Like ".
        EXPECT_EQ (sentence.rfind ("Like ", 0), 0u) << c.what << ": " << sentence;
        EXPECT_EQ (sentence.back(), '.') << c.what << ": " << sentence;

        const auto phrases = readSentence (sentence);
        ASSERT_EQ (phrases.size(), c.expected.size()) << c.what << ": " << sentence;

        for (size_t i = 0; i < phrases.size(); ++i)
        {
            const auto& p = phrases[i];
            const auto& e = c.expected[i];
            EXPECT_EQ (p.kind, e.kind) << c.what << ", section " << i << ": " << sentence;
            // Frequencies are compared as ratios, so 12 % means the same at every frequency. For
            // example, a 12 kHz section must read back between 10.56 and 13.44 kHz.
            EXPECT_NEAR (p.frequencyHz / e.frequencyHz, 1.0, 0.12) << c.what << ", section " << i << ": " << sentence;
            EXPECT_NEAR (p.gainDb, e.gainDb, 0.3) << c.what << ", section " << i << ": " << sentence;
            // Q is checked only where the expected section names one, which here means only the
            // bells.
            if (e.q > 0.0)
                EXPECT_NEAR (p.q / e.q, 1.0, 0.25) << c.what << ", section " << i << ": " << sentence;
        }
    }
}

} // namespace
} // namespace kestrom::measure
