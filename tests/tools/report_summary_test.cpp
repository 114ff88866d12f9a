/*
 * Checks summariseReport, the plain-text summary of an inspection report, by setting report fields
 * and searching the text for fixed phrases. The tests cover the main figures of a measured report
 * and the latency line's reported and measured values. They also cover the wording for stages that
 * were not measured, which stages the floors mark as silent, and the one-line EQ, reverb,
 * Hammerstein and processing views. silentOutputReport builds a base report whose output sits at
 * its floors, and each case table applies one change to a fresh copy of a report. Column padding
 * is part of several expected phrases.
 */
#include "tools/report_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace kestrom
{

namespace
{

TEST (ReportSummary, StatesTheMainFiguresOfAMeasuredReport)
{
    auto report = std::make_unique<InspectionReport>();
    auto& r = *report;
    r.analysis.latencyFound = true;
    r.analysis.latencySamples = 100.5f;
    r.analysis.polarityInverted = true;
    r.reportedLatency = 101;
    r.loudnessGainDb = -6.02f;
    r.analysis.harmonicsValid = true;
    r.analysis.thdPercent = 1.0f;            // -40 dB
    r.analysis.noiseFloorDb = -120.0f;
    r.thdNoiseDb = -39.5f;
    r.silenceDb = -96.3f;
    r.imdMeasured = true;
    r.imdSmpteDb = -70.3f;
    r.imdTwinToneDb = -80.0f;
    r.dynamics.measured = true;
    r.dynamics.levelDependent = true;
    r.dynamics.lowGainDb = 0.0f;
    r.dynamics.highGainDb = -6.0f;
    // 10.04 and 99.96 ms print with one decimal as 10.0 and 100.0 ms. The 90 % attack is left
    // unset, and the text shows it as never reached.
    r.dynamics.attack63Ms = 10.04f;
    r.dynamics.release63Ms = 99.96f;

    const auto text = summariseReport (r);

    // Each phrase may appear anywhere in the text, so line order does not matter to this check.
    for (const char* expected : { "100.50 samples measured, 101 reported", "polarity inverted", "-6.02 dB", "THD 1.000 %",
                                  "(-40.0 dB)", "THD+N -39.5 dB", "-120.0 dB re the fundamental", "-96.3 dBFS",
                                  "SMPTE -70.3 dB", "twin-tone -80.0 dB", "attack 10.0 ms (63 %)",
                                  "never reached (90 %)", "release 100.0 ms (63 %)" })
        EXPECT_TRUE (text.contains (expected)) << expected << " not in:\n" << text;
}

TEST (ReportSummary, LatencyLineShowsTheReportedFigureBesideTheMeasuredOne)
{
    // A plug-in's reported latency is its own claim: the summary prints it
    // whole, however large, next to what was measured, and never in its place.
    struct Case { const char* what; bool found; float measured; int reported; const char* expected; };
    // 1 << 30 is 1073741824 and 2147483647 is the largest int. Both must print in full as
    // integers, and once latency is not found the reported figure moves into parentheses.
    const Case cases[] {
        { "honest", true, 100.0f, 100, "Latency       100.00 samples measured, 100 reported, polarity normal" },
        { "claims 2^30, delays 12", true, 12.0f, 1 << 30, "Latency       12.00 samples measured, 1073741824 reported, polarity normal" },
        { "claims nothing, delays 64.5", true, 64.5f, 0, "Latency       64.50 samples measured, 0 reported, polarity normal" },
        { "claims 2^31 - 1", true, 0.0f, 2147483647, "Latency       0.00 samples measured, 2147483647 reported" },
        { "claims 2^30, not found", false, 0.0f, 1 << 30, "Latency       not found (reported 1073741824 samples)" },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh report, so no field carries over from the case before it.
        auto report = std::make_unique<InspectionReport>();
        report->analysis.latencyFound = c.found;
        report->analysis.latencySamples = c.measured;
        report->reportedLatency = c.reported;
        const auto text = summariseReport (*report);
        EXPECT_TRUE (text.contains (c.expected)) << c.what << ": " << c.expected << " not in:\n" << text;
    }
}

TEST (ReportSummary, SaysWhatWasNotMeasured)
{
    auto report = std::make_unique<InspectionReport>();
    report->dynamics.measured = true;
    report->dynamics.highGainDb = -0.001f;   // rounds to zero, shown without a minus sign

    const auto text = summariseReport (*report);

    // An untouched report: no latency, no harmonics, no IMD, and silence at its -160 dBFS default
    // shown as below that floor.
    EXPECT_TRUE (text.contains ("Latency       not found")) << text;
    EXPECT_TRUE (text.contains ("THD not measured")) << text;
    EXPECT_TRUE (text.contains ("IMD           not measured")) << text;
    EXPECT_TRUE (text.contains ("Silence       below -160 dBFS")) << text;
    // With levelDependent false there is one gain figure. The -0.001 dB gain rounds to 0.00 and
    // must print without a sign.
    EXPECT_TRUE (text.contains ("does not depend on the level")) << text;
    EXPECT_TRUE (text.contains ("0.00 dB at -12 dBFS")) << text;
    EXPECT_FALSE (text.contains ("-0.00")) << text;
    EXPECT_FALSE (text.contains ("attack")) << text;
}

/** A full report as the worker writes it for a processor whose output is
    silent at every stage: floors and cleared flags. */
std::unique_ptr<InspectionReport> silentOutputReport()
{
    // Each stage's output is put at its floor: -120 dB loudness, -200 dB spectrum bins, -160 dB
    // level, step and key gains, and -1 for the four time constants.
    auto report = std::make_unique<InspectionReport>();
    auto& r = *report;
    r.measured = true;
    r.inputLoudnessDb = -15.2f;
    r.outputLoudnessDb = -120.0f;
    r.loudnessGainDb = -104.8f;
    r.analysis.sineMeasured = true;
    r.thdNoiseDb = -160.0f;
    r.sineSpectrum.bins = sineSpectrumBins;
    std::fill (std::begin (r.sineSpectrum.levelDb), std::end (r.sineSpectrum.levelDb), -200.0f);
    r.analysis.levelCount = 21;
    // Only the 21 filled levels are set, matching levelCount.
    std::fill (r.analysis.levelOutDb, r.analysis.levelOutDb + 21, -160.0f);
    r.dynamics.measured = true;
    r.dynamics.lowLevelDb = -32.0f;
    r.dynamics.highLevelDb = -12.0f;
    r.dynamics.lowGainDb = r.dynamics.highGainDb = -160.0f;
    r.dynamics.attack63Ms = r.dynamics.attack90Ms = r.dynamics.release63Ms = r.dynamics.release90Ms = -1.0f;
    r.key.measured = r.key.sweepMeasured = true;
    r.key.lowLevelDb = -32.0f;
    // Only the first keySteps entries of the key gain are put at the floor.
    std::fill (r.key.gainDb, r.key.gainDb + keySteps, -160.0f);
    return report;
}

TEST (ReportSummary, NamesTheStagesWithASilentOutputAndMeasuresNothingThere)
{
    const auto text = summariseReport (*silentOutputReport());

    // At the floor the loudness gain is stated as a bound ("below"), and THD, THD+N and dynamics
    // say not measured instead of giving figures computed from silence.
    EXPECT_TRUE (text.contains ("Loudness gain below -104.80 dB (K-weighted), null residual not measured")) << text;
    EXPECT_TRUE (text.contains ("THD not measured, THD+N not measured")) << text;
    EXPECT_TRUE (text.contains ("IMD           not measured")) << text;
    EXPECT_TRUE (text.contains ("Dynamics      not measured")) << text;
    // The stages are listed in a fixed order and the line ends after the last one. The two-tone
    // stage is listed here even though imdMeasured is false.
    EXPECT_TRUE (text.contains ("Output        silent during pink noise, the test sine, the level sweep, the step response, "
                                "the sidechain key, two-tone intermodulation\n")) << text;
    // No figure derived from floor values may appear anywhere in the text.
    for (const char* figure : { "0.00 dB", "0.0 dB", "attack", "never reached" })
        EXPECT_FALSE (text.contains (figure)) << figure << " in:\n" << text;
}

TEST (ReportSummary, SilentOnlyWhereTheFloorsSaySo)
{
    struct Case
    {
        const char* what;
        std::function<void (InspectionReport&)> change;
        const char* silentLine;         // nullptr: no line about a silent output
    };

    const Case cases[] = {
        { "every stage heard", [] (InspectionReport& r)
          {
              // Lifting one value per stage above its floor, and setting imdMeasured, removes
              // every stage from the silent line.
              r.outputLoudnessDb = -15.0f;
              r.sineSpectrum.levelDb[50] = -12.0f;
              r.analysis.levelOutDb[20] = -3.0f;
              r.dynamics.lowGainDb = 0.0f;
              r.key.gainDb[0] = 0.0f;
              r.imdMeasured = true;
          }, nullptr },
        { "only the low level of the step test", [] (InspectionReport& r)
          {
              r.outputLoudnessDb = -15.0f;
              r.sineSpectrum.levelDb[50] = -12.0f;
              r.analysis.levelOutDb[20] = -3.0f;
              // Lifting the high-level gain alone is enough to take the step response off the
              // list.
              r.dynamics.highGainDb = 0.0f;
              r.dynamics.levelDependent = true;
              r.key.gainDb[0] = 0.0f;
              r.imdMeasured = true;
          }, nullptr },
        { "a silent test level: nothing went in", [] (InspectionReport& r)
          {
              // Lowering what went in to -120 dB and below takes pink noise, the sine, the step,
              // the key and the two-tone stage off the line, and leaves the level sweep named
              // alone.
              r.testLevelDb = -120.0f;
              r.inputLoudnessDb = -120.0f;
              r.dynamics.lowLevelDb = -140.0f;
              r.dynamics.highLevelDb = -120.0f;
              r.key.lowLevelDb = -140.0f;
          }, "Output        silent during the level sweep\n" },
        { "the key opens the output", [] (InspectionReport& r) { r.key.gainDb[20] = 0.0f; },
          "Output        silent during pink noise, the test sine, the level sweep, the step response, two-tone intermodulation\n" },
    };

    // Each case starts from a new silent report and applies only its own change.
    for (const auto& c : cases)
    {
        const auto report = silentOutputReport();
        c.change (*report);
        const auto text = summariseReport (*report);
        // nullptr means the text must not contain "silent during" at all.
        if (c.silentLine == nullptr)
            EXPECT_FALSE (text.contains ("silent during")) << c.what << ":\n" << text;
        else
            EXPECT_TRUE (text.contains (c.silentLine)) << c.what << ":\n" << text;
    }

    // The step test silent at its low level only: the gains, no time constants.
    const auto report = silentOutputReport();
    // With levelDependent true and only the low level at the floor, the line gives a bound for the
    // low level, a figure for the high level and no time constants.
    report->dynamics.highGainDb = 0.0f;
    report->dynamics.levelDependent = true;
    const auto text = summariseReport (*report);
    EXPECT_TRUE (text.contains ("gain below -160 dB at -32 dBFS, 0.00 dB at -12 dBFS; attack and release not measured")) << text;
}

} // namespace
} // namespace kestrom

namespace kestrom
{

namespace
{

TEST (ReportSummaryEq, OneLineForTheFittedEqualiser)
{
    const auto report = std::make_unique<InspectionReport>();
    // With no EqFit pointer there is no EQ line at all.
    EXPECT_FALSE (summariseReport (*report).contains ("EQ ")) << "no fit given, no line";

    measure::EqFit fit;
    fit.sampleRate = 48000.0;

    struct Case
    {
        bool valid;
        std::vector<measure::EqBand> bands;
        const char* expected;
    };

    // An invalid fit gives the not-fitted reason, and a valid fit with no bands reads Flat. Bands
    // are joined with "and" in their given order, and a bell shows its signed gain and its Q. 1000
    // Hz prints as 1.0 kHz, and the 0.049 rms prints as 0.05.
    const Case cases[] = {
        { false, {}, "EQ            not fitted: too few valid points in the magnitude response\n" },
        { true, {}, "EQ            Flat, overall -3.0 dB, fits within 0.05 dB rms\n" },
        { true, { { 3, 30.0f, 0.0f, 0.707f }, { 0, 1000.0f, 3.0f, 1.5f } },
          "EQ            Like a high-pass at 30 Hz and a +3.0 dB bell at 1.0 kHz (Q 1.5). Overall -3.0 dB, fits within 0.05 dB rms\n" },
    };

    for (const auto& c : cases)
    {
        fit.valid = c.valid;
        fit.gainDb = -3.0f;
        fit.rmsDb = 0.049f;
        fit.bands = c.bands;
        const auto text = summariseReport (*report, &fit);
        EXPECT_TRUE (text.contains (juce::CharPointer_UTF8 (c.expected))) << c.expected << " not in:\n" << text;
    }
}

TEST (ReportSummary, OneLinePerMeasuredView)
{
    auto report = std::make_unique<InspectionReport>();
    auto& r = *report;
    EXPECT_FALSE (summariseReport (r).contains ("Reverb")) << "views that did not run are not mentioned";

    r.reverb.measured = true;
    r.reverb.rtValid = true;
    // rt 1.234 prints as 1.23 s and preDelayMs 23.26 as 23.3 ms. 3.05f is stored just under 3.05,
    // so C80 rounds down to +3.0 with an explicit sign.
    r.reverb.rt = 1.234f;
    r.reverb.edt = 1.1f;
    r.reverb.preDelayMs = 23.26f;
    r.reverb.c80Db = 3.05f;
    r.reverb.reverberant = true;

    r.hammerstein.measured = true;
    // harmonics 3 selects first index 2, printed as the order-3 model, in which second index 2 is
    // printed as x^3.
    r.hammerstein.harmonics = 3;
    r.hammerstein.kernelValid[2][1][100] = 1;       // x^2 at point 100 (360 Hz)
    r.hammerstein.kernelDb[2][1][100] = -30.0f;
    r.hammerstein.kernelValid[2][2][200] = 1;       // x^3 at point 200 (6.48 kHz), the strongest
    r.hammerstein.kernelDb[2][2][200] = -20.5f;
    r.hammerstein.kernelValid[2][0][50] = 1;        // the linear branch is never the answer
    r.hammerstein.kernelDb[2][0][50] = 0.0f;
    r.hammerstein.kernelValid[1][1][10] = 1;        // nor a lower order's branch
    r.hammerstein.kernelDb[1][1][10] = 6.0f;

    // Loads 0.9 0.6 0.4 0.45 0.3: below 50 % from the third size on, not from the second.
    r.processing.measured = true;
    r.processing.sizeCount = 5;
    const int sizes[] = { 32, 48, 64, 96, 128 };
    const float loads[] = { 0.9f, 0.6f, 0.4f, 0.45f, 0.3f };
    for (int i = 0; i < 5; ++i)
    {
        r.processing.blockSizes[i] = sizes[i];
        r.processing.load[i] = loads[i];
        // medianMs is load × size / 48, the block's length in ms at 48 kHz times its load. At 64
        // samples that is 0.4 × 64 / 48 ≈ 0.533 ms.
        r.processing.medianMs[i] = loads[i] * sizes[i] / 48.0f;
    }

    const auto text = summariseReport (r);
    // The processing line names the first size from which every later load also stays below 0.5:
    // 64 at 0.4, then 96 at 0.45 and 128 at 0.3.
    for (const char* expected : { "Reverb        RT 1.23 s, EDT 1.10 s (500 Hz and 1 kHz), pre-delay 23.3 ms, C80 +3.0",
                                  "Hammerstein   strongest branch above the linear one: x^3 at -20.5 dB (at 6.48 kHz, order-3 model)",
                                  "Processing    load below 50 % from 64 samples per block (40.0 %" })
        EXPECT_TRUE (text.contains (expected)) << expected << " not in:\n" << text;

    // With rtValid false and edt 0, both RT and EDT read not measured.
    r.reverb.rtValid = false;
    r.reverb.edt = 0.0f;
    r.reverb.reverberant = false;
    // A last load of 0.7 breaks the run for every size. Clearing both order-3 flags leaves only
    // the branches the summary ignores.
    r.processing.load[4] = 0.7f;
    r.hammerstein.kernelValid[2][2][200] = 0;
    r.hammerstein.kernelValid[2][1][100] = 0;
    const auto other = summariseReport (r);
    for (const char* expected : { "RT not measured, EDT not measured", "not reverberant",
                                  "no branch above the linear one was measured", "no block size keeps the load below 50 %" })
        EXPECT_TRUE (other.contains (expected)) << expected << " not in:\n" << other;
}

} // namespace
} // namespace kestrom
