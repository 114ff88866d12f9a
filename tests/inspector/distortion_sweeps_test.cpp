// The sine THD measurement and the distortion sweep: the frequencies really
// played, the figures for a wire, a silent processor and a known polynomial,
// the status texts, and how a sweep is published (as it grows for a first
// sweep, in one step over a complete earlier one).

#include "later_stage_rig.h"
#include "support/test_processors.h"

#include "inspector/distortion_sweeps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrom
{
namespace
{

using testing::RecordingProcessor;
using testing::StageRig;

constexpr double fs = 48000.0;
constexpr float testLevelDb = -12.0f;
constexpr size_t pointsAt48k = 43;

/** A wire, or a per-sample transform of every channel. */
std::unique_ptr<RecordingProcessor> transforming (std::function<float (float)> fn = {})
{
    auto p = std::make_unique<RecordingProcessor>();
    p->transform = std::move (fn);
    return p;
}

/** THD in dB of y = x + a2 x^2 + a3 x^3 for a sine of amplitude A, counting
    the harmonics that lie at or below 0.45 fs. */
double polynomialThdDb (double A, double a2, double a3, double f)
{
    const double h1 = A + 0.75 * a3 * A * A * A;
    const double h2 = 2.0 * f <= 0.45 * fs ? 0.5 * a2 * A * A : 0.0;
    const double h3 = 3.0 * f <= 0.45 * fs ? 0.25 * a3 * A * A * A : 0.0;
    return 20.0 * std::log10 (std::sqrt (h2 * h2 + h3 * h3) / h1);
}

TEST (SineThd, CleanOutputReadsItsNoiseFloorAndAPolynomialItsHarmonics)
{
    const float A = std::pow (10.0f, 0.05f * testLevelDb);

    {
        StageRig rig (transforming());
        float thd = 0.0f;
        ASSERT_TRUE (LaterStageProbe::sineThd (rig.inspector, 1000.0f, A, 0.0, thd));
        // Harmonic-free: the noise floor figure, not the -160 floor of "nothing measured".
        EXPECT_GT (thd, -160.0f);
        EXPECT_LT (thd, -110.0f);
    }
    {
        StageRig rig (transforming ([] (float v) { return v + 0.1f * v * v + 0.1f * v * v * v; }));
        float thd = 0.0f;
        ASSERT_TRUE (LaterStageProbe::sineThd (rig.inspector, 1000.0f, A, 0.0, thd));
        EXPECT_NEAR (thd, polynomialThdDb (A, 0.1, 0.1, 1000.0), 0.05);
    }
    {
        StageRig rig (transforming ([] (float) { return 0.0f; }));
        float thd = 0.0f;
        ASSERT_TRUE (LaterStageProbe::sineThd (rig.inspector, 1000.0f, A, 0.0, thd));
        EXPECT_EQ (thd, -160.0f) << "no fundamental came out";
    }
}

TEST (DistortionSweep, WireReadsUnityGainAndNoDistortionAtEveryPoint)
{
    StageRig rig (transforming());
    ASSERT_TRUE (LaterStageProbe::sweepDistortion (rig.inspector, 0.0, testLevelDb));

    const auto r = rig.published();
    const auto& d = r->distortion;
    const auto listed = distortionSweepFrequencies (fs);
    ASSERT_EQ (d.count, (int) pointsAt48k);
    EXPECT_EQ (d.done, d.count);
    EXPECT_EQ (d.levelDb, testLevelDb);

    for (int l = 0; l < d.count; ++l)
    {
        const float played = binCentredFrequency (listed[(size_t) l], 1 << distortionFftOrder (listed[(size_t) l]), fs);
        EXPECT_FLOAT_EQ (d.frequencyHz[l], played) << l;
        EXPECT_NEAR (d.gainDb[l], 0.0f, 0.01f) << d.frequencyHz[l] << " Hz";
        // Only the float rounding of the tone itself is left to read.
        EXPECT_LT (d.thdDb[l], -140.0f) << d.frequencyHz[l] << " Hz";
        EXPECT_GE (d.thdDb[l], d.noiseFloorDb[l]) << d.frequencyHz[l] << " Hz: THD is never read below the noise floor";
        EXPECT_LT (d.thdNoiseDb[l], -110.0f) << d.frequencyHz[l] << " Hz";
    }

    EXPECT_NEAR (d.frequencyHz[2], 40.28f, 0.005f) << "40 Hz is played, and stored, on its bin centre";

    const auto texts = rig.texts();
    ASSERT_EQ (texts.size(), pointsAt48k);
    EXPECT_EQ (texts.front(), "the distortion sweep, 25 Hz");
    EXPECT_EQ (texts[16], "the distortion sweep, 999 Hz");
    EXPECT_EQ (texts[17], "the distortion sweep, 1.1 kHz");
    EXPECT_EQ (texts.back(), "the distortion sweep, 20.2 kHz");
}

TEST (DistortionSweep, SilentOutputReadsFloorsNotFigures)
{
    StageRig rig (transforming ([] (float) { return 0.0f; }));
    ASSERT_TRUE (LaterStageProbe::sweepDistortion (rig.inspector, 0.0, testLevelDb));

    const auto report = rig.published(); // the record lives as long as the report

    const auto& d = report->distortion;
    ASSERT_EQ (d.done, (int) pointsAt48k);
    for (int l = 0; l < d.count; ++l)
    {
        EXPECT_GT (d.frequencyHz[l], 0.0f) << l;
        EXPECT_EQ (d.thdDb[l], -160.0f) << l;
        EXPECT_EQ (d.thdNoiseDb[l], -160.0f) << l << ": no 0 dB THD+N from nothing";
        EXPECT_EQ (d.noiseFloorDb[l], -160.0f) << l;
        EXPECT_EQ (d.spurDb[l], -160.0f) << l;
        EXPECT_EQ (d.gainDb[l], -160.0f) << l;
    }
}

TEST (DistortionSweep, ProgressiveForAFirstSweepReplacedWholeOverACompleteOne)
{
    auto owned = transforming();
    auto* processor = owned.get();
    StageRig rig (std::move (owned));

    // Makes the sweep give up at the start of the given point, as a settings
    // change would.
    const auto stopAtPoint = [&] (size_t point)
    {
        processor->onBlock = [&rig, point] (juce::AudioBuffer<float>&)
        {
            if (rig.statuses().size() == point + 1)
                InspectorProbe::bump (rig.inspector);
        };
    };
    const auto doneAtEachStatus = [&]
    {
        std::vector<int> done;
        for (const auto& s : rig.statuses())
            done.push_back (s.published->distortion.done);
        return done;
    };

    // A first sweep that gives up: what it measured so far stays published.
    stopAtPoint (5);
    EXPECT_FALSE (LaterStageProbe::sweepDistortion (rig.inspector, 0.0, testLevelDb));
    EXPECT_EQ (doneAtEachStatus(), (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (rig.published()->distortion.done, 5);
    EXPECT_EQ (rig.published()->distortion.count, (int) pointsAt48k);

    // An incomplete sweep is replaced at once by the next one, which grows point by point.
    processor->onBlock = nullptr;
    rig.clearStatuses();
    ASSERT_TRUE (LaterStageProbe::sweepDistortion (rig.inspector, 0.0, testLevelDb));
    auto done = doneAtEachStatus();
    ASSERT_EQ (done.size(), pointsAt48k);
    for (size_t l = 0; l < done.size(); ++l)
        EXPECT_EQ (done[l], (int) l) << "point " << l;

    // Over a complete sweep the next one shows only when complete.
    rig.clearStatuses();
    ASSERT_TRUE (LaterStageProbe::sweepDistortion (rig.inspector, 0.0, -18.0f));
    for (const auto& s : rig.statuses())
    {
        EXPECT_EQ (s.published->distortion.done, (int) pointsAt48k) << s.text;
        EXPECT_EQ (s.published->distortion.levelDb, testLevelDb) << s.text;
    }
    EXPECT_EQ (rig.published()->distortion.levelDb, -18.0f);
    EXPECT_EQ (rig.published()->distortion.done, (int) pointsAt48k);

    // And one that gives up leaves the complete earlier one in place.
    rig.clearStatuses();
    stopAtPoint (3);
    EXPECT_FALSE (LaterStageProbe::sweepDistortion (rig.inspector, 0.0, -24.0f));
    EXPECT_EQ (rig.published()->distortion.levelDb, -18.0f);
    EXPECT_EQ (rig.published()->distortion.done, (int) pointsAt48k);
}

#ifdef KESTROM_FIXTURE_EFFECT
TEST (DistortionSweep, PolynomialFixtureMatchesItsCoefficientsAtEveryFrequency)
{
    constexpr double a2 = 0.1, a3 = 0.1;
    auto plugin = testing::effectWith ({ { "Shaper", "Polynomial" }, { "Polynomial a2", "0.1" }, { "Polynomial a3", "0.1" } });
    ASSERT_NE (plugin, nullptr) << "the effect fixture did not load from " << KESTROM_FIXTURE_EFFECT;
    StageRig rig (std::move (plugin));
    ASSERT_TRUE (LaterStageProbe::sweepDistortion (rig.inspector, 0.0, testLevelDb));

    const auto report = rig.published(); // the record lives as long as the report

    const auto& d = report->distortion;
    ASSERT_EQ (d.done, (int) pointsAt48k);
    const double A = std::pow (10.0, 0.05 * testLevelDb);
    for (int l = 0; l < d.count; ++l)
    {
        const double f = d.frequencyHz[l];
        if (2.0 * f > 0.45 * fs)
            EXPECT_LT (d.thdDb[l], -100.0f) << f << " Hz: no harmonic lies in the analysed band";
        else
            EXPECT_NEAR (d.thdDb[l], polynomialThdDb (A, a2, a3, f), 0.1) << f << " Hz";
    }
}
#endif

} // namespace
} // namespace kestrom
