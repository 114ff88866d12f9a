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
