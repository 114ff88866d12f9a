#include "tools/report_summary.h"

#include <gtest/gtest.h>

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
    r.dynamics.attack63Ms = 10.04f;
    r.dynamics.release63Ms = 99.96f;

    const auto text = summariseReport (r);

    for (const char* expected : { "100.50 samples", "reported 101", "polarity inverted", "-6.02 dB", "THD 1.000 %",
                                  "(-40.0 dB)", "THD+N -39.5 dB", "-120.0 dB re the fundamental", "-96.3 dBFS",
                                  "SMPTE -70.3 dB", "twin-tone -80.0 dB", "attack 10.0 ms (63 %)",
                                  "never reached (90 %)", "release 100.0 ms (63 %)" })
        EXPECT_TRUE (text.contains (expected)) << expected << " not in:\n" << text;
}

TEST (ReportSummary, SaysWhatWasNotMeasured)
{
    auto report = std::make_unique<InspectionReport>();
    report->dynamics.measured = true;
    report->dynamics.highGainDb = -0.001f;   // rounds to zero, shown without a minus sign

    const auto text = summariseReport (*report);

    EXPECT_TRUE (text.contains ("Latency       not found")) << text;
    EXPECT_TRUE (text.contains ("THD not measured")) << text;
    EXPECT_TRUE (text.contains ("IMD           not measured")) << text;
    EXPECT_TRUE (text.contains ("Silence       below -160 dBFS")) << text;
    EXPECT_TRUE (text.contains ("does not depend on the level")) << text;
    EXPECT_TRUE (text.contains ("0.00 dB at -12 dBFS")) << text;
    EXPECT_FALSE (text.contains ("-0.00")) << text;
    EXPECT_FALSE (text.contains ("attack")) << text;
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
    EXPECT_FALSE (summariseReport (*report).contains ("EQ ")) << "no fit given, no line";

    measure::EqFit fit;
    fit.sampleRate = 48000.0;

    struct Case
    {
        bool valid;
        std::vector<measure::EqBand> bands;
        const char* expected;
    };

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

} // namespace
} // namespace kestrom
