// The level map: band plan and status texts as the stage runs, unity gain
// for a wire, the fixture's compressor and limiter as thresholds and gain
// changes per band, floors for a muted processor, and its publication.

#include "later_stage_rig.h"
#include "support/test_processors.h"

#include "inspector/level_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace kestrom
{
namespace
{

using testing::RecordingProcessor;
using testing::StageRig;

std::unique_ptr<RecordingProcessor> transforming (std::function<float (float)> fn = {})
{
    auto p = std::make_unique<RecordingProcessor>();
    p->transform = std::move (fn);
    return p;
}

TEST (LevelMap, WireHasUnityGainAndNoThresholdInEveryBand)
{
    StageRig rig (transforming());
    ASSERT_TRUE (LaterStageProbe::sweepLevels (rig.inspector, 0.0));

    const auto r = rig.published();
    const auto& m = r->levelMap;
    ASSERT_EQ (m.bandCount, 31);
    EXPECT_EQ (m.bandsDone, 31);
    for (int s = 0; s < levelMapLevels; ++s)
        EXPECT_EQ (m.levelDb[s], -48.0f + 6.0f * (float) s);

    for (int b = 0; b < m.bandCount; ++b)
    {
        EXPECT_EQ (m.centreHz[b], levelMapCentreHz (b));
        for (int s = 0; s < levelMapLevels; ++s)
            EXPECT_NEAR (m.gainDb[s][b], 0.0f, 0.001f) << m.centreHz[b] << " Hz at level " << s;
        EXPECT_EQ (m.thresholdFound[b], 0) << m.centreHz[b] << " Hz";
        EXPECT_EQ (m.thresholdDb[b], 0.0f) << m.centreHz[b] << " Hz";
        EXPECT_NEAR (m.gainChangeDb[b], 0.0f, 0.001f) << m.centreHz[b] << " Hz";
    }

    const auto texts = rig.texts();
    ASSERT_EQ (texts.size(), 31u);
    EXPECT_EQ (texts[0], "the level map, 20 Hz");
    EXPECT_EQ (texts[2], "the level map, 32 Hz");
    EXPECT_EQ (texts[17], "the level map, 1.00 kHz");
    EXPECT_EQ (texts[18], "the level map, 1.25 kHz");
    EXPECT_EQ (texts[28], "the level map, 12.5 kHz");
    EXPECT_EQ (texts[30], "the level map, 20.0 kHz");
}

TEST (LevelMap, LatencyIsSkippedAndTheBandsFollowTheRate)
{
    // 37 samples late and 6 dB down, at 44.1 kHz.
    struct Late : RecordingProcessor
    {
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                line.push_back (0.5f * buffer.getSample (0, i));
                const float out = line.size() > 37 ? line[line.size() - 38] : 0.0f;
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, i, out);
            }
        }
        void reset() override { line.clear(); }
        std::vector<float> line;
    };

    StageRig rig (std::make_unique<Late>(), 44100.0);
    ASSERT_TRUE (LaterStageProbe::sweepLevels (rig.inspector, 37.0));
    const auto report = rig.published(); // the record lives as long as the report
    const auto& m = report->levelMap;
    ASSERT_EQ (m.bandCount, 30);
    EXPECT_EQ (m.bandsDone, 30);
    EXPECT_EQ (rig.texts().back(), "the level map, 16.0 kHz");
    for (int b = 0; b < m.bandCount; ++b)
        for (int s = 0; s < levelMapLevels; ++s)
            EXPECT_NEAR (m.gainDb[s][b], -6.0206f, 0.001f) << m.centreHz[b] << " Hz at level " << s;
}

TEST (LevelMap, MutedOutputReadsFloorsAndDerivesNothing)
{
    StageRig rig (transforming ([] (float) { return 0.0f; }));
    ASSERT_TRUE (LaterStageProbe::sweepLevels (rig.inspector, 0.0));
    const auto report = rig.published(); // the record lives as long as the report
    const auto& m = report->levelMap;
    ASSERT_EQ (m.bandsDone, 31);
    for (int b = 0; b < m.bandCount; ++b)
    {
        for (int s = 0; s < levelMapLevels; ++s)
            EXPECT_EQ (m.gainDb[s][b], -160.0f) << b;
        EXPECT_EQ (m.thresholdFound[b], 0) << b;
        EXPECT_EQ (m.gainChangeDb[b], 0.0f) << b;
    }
}

TEST (LevelMap, FirstMapGrowsBandByBandTheNextReplacesItWhole)
{
    StageRig rig (transforming());
    ASSERT_TRUE (LaterStageProbe::sweepLevels (rig.inspector, 0.0));
    auto statuses = rig.statuses();
    ASSERT_EQ (statuses.size(), 31u);
    for (size_t b = 0; b < statuses.size(); ++b)
    {
        EXPECT_EQ (statuses[b].published->levelMap.bandCount, 31) << b;
        EXPECT_EQ (statuses[b].published->levelMap.bandsDone, (int) b) << b;
    }

    rig.clearStatuses();
    ASSERT_TRUE (LaterStageProbe::sweepLevels (rig.inspector, 0.0));
    for (const auto& s : rig.statuses())
        EXPECT_EQ (s.published->levelMap.bandsDone, 31) << s.text;
}

#ifdef KESTROM_FIXTURE_EFFECT
/** Gain of the fixture's own-input compressor for a steady sine whose
    largest sample lies at L dBFS: its detector follows the sample peak
    closely with a fast attack and a slow release. */
float compressorGainDb (float L, float thresholdDb, float ratio)
{
    return L > thresholdDb ? -(L - thresholdDb) * (1.0f - 1.0f / ratio) : 0.0f;
}

/** Largest |sample| of a unit sine at c Hz over a second at 48 kHz, in dB:
    high tones on few samples per period never sample their crest (8 kHz
    and 16 kHz peak at sin 60 degrees). */
float samplePeakDb (float c)
{
    double peak = 0.0;
    for (int k = 0; k < 48000; ++k)
        peak = std::max (peak, std::abs (std::sin (6.283185307179586 * c * k / 48000.0)));
    return (float) (20.0 * std::log10 (peak));
}

TEST (LevelMap, FixtureCompressorAndLimiterShowTheirThresholdsInEveryBand)
{
    struct Case { const char* threshold; const char* ratio; float thresholdDb; float ratioValue; float mapThresholdDb; };
    const Case cases[] = {
        // the departure reaches 1 dB between -30 (D = 0) and -24 dBFS (D = 4.5)
        { "-30", "4", -30.0f, 4.0f, -30.0f + 6.0f / 4.5f },
        // a limiter at -12 dBFS: D = 5.7 at -6 dBFS, so the map reads about -11
        { "-12", "20", -12.0f, 20.0f, -12.0f + 6.0f / 5.7f },
    };

    for (const auto& c : cases)
    {
        auto plugin = testing::effectWith ({ { "Compressor", "Own input" }, { "Threshold", c.threshold },
                                             { "Ratio", c.ratio }, { "Attack", "0.1" }, { "Release", "500" } });
        ASSERT_NE (plugin, nullptr) << "the effect fixture did not load from " << KESTROM_FIXTURE_EFFECT;
        StageRig rig (std::move (plugin));
        ASSERT_TRUE (LaterStageProbe::sweepLevels (rig.inspector, 0.0));

        const auto report = rig.published(); // the record lives as long as the report

        const auto& m = report->levelMap;
        ASSERT_EQ (m.bandsDone, 31);
        for (int b = 0; b < m.bandCount; ++b)
        {
            // Below 100 Hz the detector sags between the sine's peaks.
            const float tolerance = m.centreHz[b] < 100.0f ? 1.0f : 0.3f;
            const float crest = samplePeakDb (m.centreHz[b]);
            std::array<float, levelMapLevels> expected {};
            for (int s = 0; s < levelMapLevels; ++s)
            {
                expected[(size_t) s] = compressorGainDb (m.levelDb[s] + crest, c.thresholdDb, c.ratioValue);
                EXPECT_NEAR (m.gainDb[s][b], expected[(size_t) s], tolerance)
                    << c.threshold << " at " << m.centreHz[b] << " Hz, " << m.levelDb[s] << " dBFS";
            }

            const auto where = juce::String (c.threshold) + " at " + juce::String (m.centreHz[b]) + " Hz";
            EXPECT_EQ (m.thresholdFound[b], 1) << where;
            EXPECT_NEAR (m.gainChangeDb[b], expected.back() - expected.front(), tolerance) << where;
            if (crest > -0.01f)
                EXPECT_NEAR (m.thresholdDb[b], c.mapThresholdDb, tolerance) << where;
            else
                EXPECT_NEAR (m.thresholdDb[b], levelMapThreshold (expected).levelDb, tolerance) << where;
        }
    }
}
#endif

} // namespace
} // namespace kestrom
