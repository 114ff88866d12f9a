/*
 * Checks that makeReportFinite replaces each non-finite float or double in an InspectionReport
 * with a fixed fallback and clears the validity flags that vouched for it. Each case starts from
 * vouchedReport, where every flag is set, and plants one NaN or infinity. It then confirms that
 * testing::firstNonFinite sees the value, and expects makeReportFinite to return 1, the mended
 * predicate to hold and a second scan to find nothing. A second test plants values that are huge
 * but finite and expects a return of 0 with the records unchanged byte for byte.
 */
#include "report/finite_report.h"
#include "support/finite_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace kestrom
{
namespace
{

// Quiet NaN and positive infinity planted by the cases; negative infinity is written as -inf, and
// the double cases build their own values.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** A report whose flags all vouch for their figures, so that a cleared one shows. */
std::unique_ptr<InspectionReport> vouchedReport()
{
    auto r = std::make_unique<InspectionReport>();
    // Both snapshots are filled the same way, so the programAnalysis case can show that clearing
    // its flag leaves the matching entry of analysis.valid at 1.
    for (auto* a : { &r->analysis, &r->programAnalysis })
    {
        a->latencyFound = a->polarityInverted = a->levelSlopeValid = a->evenOddValid = a->harmonicsValid = true;
        // memset writes 1 into every byte of the array, and the cases compare entries against 1,
        // so a cleared entry shows as 0 beside neighbours still at 1.
        std::memset (a->valid, 1, sizeof a->valid);
        std::memset (a->added, 1, sizeof a->added);
        std::memset (a->shapeValid, 1, sizeof a->shapeValid);
    }
    // These scalar flags are set only so that the cases can see them cleared, e.g. highGainDb must
    // clear levelDependent and noiseGainDb must clear crestTested.
    r->dynamics.levelDependent = r->dynamics.crestTested = true;
    r->key.keyed = r->key.thresholdFound = true;
    // The levelMap case needs entry 29 still set when entry 30 is cleared, so the whole per-band
    // array is filled.
    std::memset (r->levelMap.thresholdFound, 1, sizeof r->levelMap.thresholdFound);
    std::memset (r->settingValid, 1, sizeof r->settingValid);
    // sizeof covers a multi-dimensional array whole, so the last entries the cases test, [6][239]
    // here and [6][6][239] below, start at 1 like the first.
    std::memset (r->hammerstein.harmonicValid, 1, sizeof r->hammerstein.harmonicValid);
    std::memset (r->hammerstein.kernelValid, 1, sizeof r->hammerstein.kernelValid);
    std::memset (r->reverb.bandRtValid, 1, sizeof r->reverb.bandRtValid);
    r->reverb.rtValid = true;
    return r;
}

// One planted fault: what labels a failure, poison writes one non-finite value into a fresh
// report, and mended checks the fallback value and every flag the repair is expected to clear or
// keep.
struct PoisonCase
{
    const char* what;
    std::function<void (InspectionReport&)> poison;
    std::function<bool (const InspectionReport&)> mended;  // the figure's fallback and its flags
};

// Fallbacks differ by figure: most dB levels fall to -160, sineSpectrum and hammerstein kernels to
// -200, loudness, noise ratio and even/odd to -120, hammerstein.levelDb to -100, several
// millisecond figures to -1, traceScale and levelSlope to 1, and the rest to 0. Clearing can reach
// related flags, e.g. a harmonicDb entry clears both harmonicsValid and evenOddValid, while
// key.ratio clears thresholdFound but keeps keyed.
TEST (FiniteReport, EachNonFiniteFigureGetsItsFloorAndLosesItsFlag)
{
    // First and last entries of the multi-dimensional arrays catch a walk
    // that stops short or strides wrongly.
    const std::vector<PoisonCase> cases {
        { "latencySamples NaN", [] (auto& r) { r.analysis.latencySamples = nan; },
          [] (auto& r) { return r.analysis.latencySamples == 0.0f && ! r.analysis.latencyFound && ! r.analysis.polarityInverted; } },
        { "magnitudeDb[17] +inf", [] (auto& r) { r.analysis.magnitudeDb[17] = inf; },
          [] (auto& r) { return r.analysis.magnitudeDb[17] == -160.0f && r.analysis.valid[17] == 0 && r.analysis.added[17] == 0
                                && r.analysis.valid[16] == 1 && r.analysis.valid[18] == 1; } },
        { "coherence[239] NaN", [] (auto& r) { r.analysis.coherence[239] = nan; },
          [] (auto& r) { return r.analysis.coherence[239] == 0.0f && r.analysis.valid[239] == 0; } },
        { "noiseRatioDb -inf", [] (auto& r) { r.analysis.noiseRatioDb = -inf; }, [] (auto& r) { return r.analysis.noiseRatioDb == -120.0f; } },
        { "traceScale +inf", [] (auto& r) { r.analysis.traceScale = inf; }, [] (auto& r) { return r.analysis.traceScale == 1.0f; } },
        { "outputTrace[2047] NaN", [] (auto& r) { r.analysis.outputTrace[2047] = nan; }, [] (auto& r) { return r.analysis.outputTrace[2047] == 0.0f; } },
        { "shapeOut[63] NaN", [] (auto& r) { r.analysis.shapeOut[63] = nan; },
          [] (auto& r) { return r.analysis.shapeOut[63] == 0.0f && r.analysis.shapeValid[63] == 0 && r.analysis.shapeValid[62] == 1; } },
        { "levelOutDb[399] NaN", [] (auto& r) { r.analysis.levelOutDb[399] = nan; },
          [] (auto& r) { return r.analysis.levelOutDb[399] == -160.0f && ! r.analysis.levelSlopeValid; } },
        { "levelSlope +inf", [] (auto& r) { r.analysis.levelSlope = inf; },
          [] (auto& r) { return r.analysis.levelSlope == 1.0f && ! r.analysis.levelSlopeValid; } },
        { "evenDb NaN", [] (auto& r) { r.analysis.evenDb = nan; }, [] (auto& r) { return r.analysis.evenDb == -120.0f && ! r.analysis.evenOddValid; } },
        { "harmonicDb[9] -inf", [] (auto& r) { r.analysis.harmonicDb[9] = -inf; },
          [] (auto& r) { return r.analysis.harmonicDb[9] == -160.0f && ! r.analysis.harmonicsValid && ! r.analysis.evenOddValid; } },
        { "sineCurveDb[0] NaN", [] (auto& r) { r.analysis.sineCurveDb[0] = nan; }, [] (auto& r) { return r.analysis.sineCurveDb[0] == -160.0f; } },
        { "programAnalysis.phaseDeg[100] NaN", [] (auto& r) { r.programAnalysis.phaseDeg[100] = nan; },
          [] (auto& r) { return r.programAnalysis.phaseDeg[100] == 0.0f && r.programAnalysis.valid[100] == 0 && r.analysis.valid[100] == 1; } },

        { "inputLoudnessDb -inf", [] (auto& r) { r.inputLoudnessDb = -inf; }, [] (auto& r) { return r.inputLoudnessDb == -120.0f; } },
        { "nullResidualDb NaN", [] (auto& r) { r.nullResidualDb = nan; }, [] (auto& r) { return r.nullResidualDb == 0.0f; } },
        { "silenceDb NaN", [] (auto& r) { r.silenceDb = nan; }, [] (auto& r) { return r.silenceDb == -160.0f; } },

        { "dynamics.highGainDb NaN", [] (auto& r) { r.dynamics.highGainDb = nan; },
          [] (auto& r) { return r.dynamics.highGainDb == -160.0f && ! r.dynamics.levelDependent; } },
        { "dynamics.burstRecovery63Ms +inf", [] (auto& r) { r.dynamics.burstRecovery63Ms = inf; },
          [] (auto& r) { return r.dynamics.burstRecovery63Ms == -1.0f; } },
        { "dynamics.noiseGainDb NaN", [] (auto& r) { r.dynamics.noiseGainDb = nan; },
          [] (auto& r) { return r.dynamics.noiseGainDb == -160.0f && ! r.dynamics.crestTested; } },
        { "dynamics.outputDb[3299] NaN", [] (auto& r) { r.dynamics.outputDb[3299] = nan; }, [] (auto& r) { return r.dynamics.outputDb[3299] == -160.0f; } },

        { "key.gainDb[20] NaN", [] (auto& r) { r.key.gainDb[20] = nan; },
          [] (auto& r) { return r.key.gainDb[20] == -160.0f && ! r.key.keyed && ! r.key.thresholdFound; } },
        { "key.ratio +inf", [] (auto& r) { r.key.ratio = inf; }, [] (auto& r) { return r.key.ratio == 0.0f && ! r.key.thresholdFound && r.key.keyed; } },
        { "key.attack63Ms NaN", [] (auto& r) { r.key.attack63Ms = nan; }, [] (auto& r) { return r.key.attack63Ms == -1.0f; } },
        { "key.gainCurveDb[1499] -inf", [] (auto& r) { r.key.gainCurveDb[1499] = -inf; }, [] (auto& r) { return r.key.gainCurveDb[1499] == -160.0f; } },

        { "distortion.gainDb[47] NaN", [] (auto& r) { r.distortion.gainDb[47] = nan; }, [] (auto& r) { return r.distortion.gainDb[47] == -160.0f; } },
        { "levelMap.gainDb[8][30] +inf", [] (auto& r) { r.levelMap.gainDb[8][30] = inf; }, [] (auto& r) { return r.levelMap.gainDb[8][30] == -160.0f; } },
        { "levelMap.thresholdDb[30] NaN", [] (auto& r) { r.levelMap.thresholdDb[30] = nan; },
          [] (auto& r) { return r.levelMap.thresholdDb[30] == 0.0f && r.levelMap.thresholdFound[30] == 0 && r.levelMap.thresholdFound[29] == 1; } },

        { "settingCurves[16][239] NaN", [] (auto& r) { r.settingCurves[16][239] = nan; },
          [] (auto& r) { return r.settingCurves[16][239] == -160.0f && r.settingValid[16][239] == 0 && r.settingValid[16][238] == 1; } },
        { "settingGainDb[0] -inf", [] (auto& r) { r.settingGainDb[0] = -inf; }, [] (auto& r) { return r.settingGainDb[0] == -160.0f; } },

        { "sineSpectrum.levelDb[8192] -inf", [] (auto& r) { r.sineSpectrum.levelDb[8192] = -inf; },
          [] (auto& r) { return r.sineSpectrum.levelDb[8192] == -200.0f; } },
        { "hammerstein.levelDb -inf", [] (auto& r) { r.hammerstein.levelDb = -inf; }, [] (auto& r) { return r.hammerstein.levelDb == -100.0f; } },
        { "hammerstein.harmonicDb[6][239] NaN", [] (auto& r) { r.hammerstein.harmonicDb[6][239] = nan; },
          [] (auto& r) { return r.hammerstein.harmonicDb[6][239] == -160.0f && r.hammerstein.harmonicValid[6][239] == 0; } },
        { "hammerstein.kernelDb[6][6][239] NaN", [] (auto& r) { r.hammerstein.kernelDb[6][6][239] = nan; },
          [] (auto& r) { return r.hammerstein.kernelDb[6][6][239] == -200.0f && r.hammerstein.kernelValid[6][6][239] == 0
                                && r.hammerstein.kernelValid[6][6][238] == 1; } },
        { "reverb.bandRt[9] NaN", [] (auto& r) { r.reverb.bandRt[9] = nan; },
          [] (auto& r) { return r.reverb.bandRt[9] == 0.0f && r.reverb.bandRtValid[9] == 0 && r.reverb.bandRtValid[8] == 1; } },
        { "reverb.rt +inf", [] (auto& r) { r.reverb.rt = inf; }, [] (auto& r) { return r.reverb.rt == 0.0f && ! r.reverb.rtValid; } },
        { "processing.medianMs[15] NaN", [] (auto& r) { r.processing.medianMs[15] = nan; }, [] (auto& r) { return r.processing.medianMs[15] == -1.0f; } },

        { "passMs NaN", [] (auto& r) { r.passMs = std::numeric_limits<double>::quiet_NaN(); }, [] (auto& r) { return r.passMs == 0.0; } },
        { "programSeconds +inf", [] (auto& r) { r.programSeconds = HUGE_VAL; }, [] (auto& r) { return r.programSeconds == 0.0; } },
    };

    for (const auto& c : cases)
    {
        // A fresh report for each case, so a flag cleared by one case cannot make a later case
        // pass.
        auto r = vouchedReport();
        c.poison (*r);
        // ASSERT ends the whole test at the first case the scan cannot see; otherwise the checks
        // below would run on a report with nothing to mend.
        ASSERT_FALSE (testing::firstNonFinite (*r).empty()) << c.what << ": the scan must see the poison";

        EXPECT_EQ (makeReportFinite (*r), 1) << c.what;
        EXPECT_TRUE (c.mended (*r)) << c.what;
        // An empty string means the scan found nothing non-finite, so the repair left no other
        // figure poisoned.
        EXPECT_EQ (testing::firstNonFinite (*r), "") << c.what;
    }
}

TEST (FiniteReport, FiniteFiguresAreLeftAlone)
{
    auto r = vouchedReport();
    // -3e38 is still inside the float range, so it must not be taken for an infinity.
    r->analysis.magnitudeDb[3] = -3.0e38f;         // huge but finite
    r->dynamics.attack63Ms = 12.5f;
    // 1e300 is finite as a double though no float can hold it, so passMs has to be tested as a
    // double.
    r->passMs = 1.0e300;
    const auto before = std::make_unique<InspectionReport> (*r);

    EXPECT_EQ (makeReportFinite (*r), 0);
    // A byte comparison also catches a rewrite that compares equal as a float, such as -0 written
    // over 0.
    EXPECT_EQ (std::memcmp (&r->analysis, &before->analysis, sizeof (AnalysisSnapshot)), 0);
    EXPECT_EQ (std::memcmp (&r->dynamics, &before->dynamics, sizeof (DynamicsRun)), 0);
    EXPECT_EQ (r->passMs, before->passMs);
}

} // namespace
} // namespace kestrom
