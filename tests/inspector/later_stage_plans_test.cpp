// The numbers the later stages are planned by: which frequencies and bands
// they visit at a rate, how a status text names them, how long a level-map
// window is, and where a band's 1 dB threshold lies.

#include "inspector/distortion_sweeps.h"
#include "inspector/level_map.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrom
{
namespace
{

TEST (DistortionSweepPlan, FrequencyListStopsAtTheUsableBandOrTwentyKilohertz)
{
    struct Case { double fs; size_t count; float lastHz; };
    // Above 1 kHz, entry 16 + n lies at 1000 * 2^(n / 6) Hz. At 44.1 kHz, n = 26 would give 20159
    // Hz, above 0.45 * 44100 = 19845 Hz, so the list ends at n = 25 (about 17959 Hz) with 42
    // entries.
    const Case cases[] = {
        { 44100.0, 42, 1000.0f * std::pow (2.0f, 25.0f / 6.0f) },  // 20159 Hz would lie above 0.45 fs
        { 48000.0, 43, 1000.0f * std::pow (2.0f, 26.0f / 6.0f) },  // up to 20159 Hz
        { 96000.0, 43, 1000.0f * std::pow (2.0f, 26.0f / 6.0f) },  // the 20.2 kHz cap holds
        { 22050.0, 16 + 20, 1000.0f * std::pow (2.0f, 19.0f / 6.0f) },   // 10079 Hz lies above 9922.5 Hz
    };

    for (const auto& c : cases)
    {
        const auto list = distortionSweepFrequencies (c.fs);
        ASSERT_EQ (list.size(), c.count) << c.fs;
        // The first 17 entries, 25 Hz through 1 kHz, are the same at every rate; only where the
        // list ends depends on fs.
        EXPECT_FLOAT_EQ (list.front(), 25.0f) << c.fs;
        EXPECT_FLOAT_EQ (list[15], 800.0f) << c.fs;
        EXPECT_FLOAT_EQ (list[16], 1000.0f) << c.fs;
        EXPECT_NEAR (list.back(), c.lastHz, 0.01f) << c.fs;
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_GT (list[i], list[i - 1]) << c.fs << " at " << i;
    }
}

TEST (DistortionSweepPlan, TonesAreMovedOntoBinCentresOfTheirClass)
{
    struct Case { float listedHz; int order; float playedHz; };
    // The order sets the FFT length N = 2^order, longer for lower tones, and the tone is played at
    // k * fs / N for the nearest whole k. For example, 40 Hz over 0.732 Hz bins is bin 54.6, so it
    // plays on bin 55 at 40.28 Hz.
    const Case cases[] = {
        { 25.0f, 16, 34.0f * 48000.0f / 65536.0f },         // 24.90 Hz
        { 40.0f, 16, 55.0f * 48000.0f / 65536.0f },         // 40.28 Hz
        { 63.0f, 15, 43.0f * 48000.0f / 32768.0f },
        { 200.0f, 15, 137.0f * 48000.0f / 32768.0f },
        { 250.0f, 14, 85.0f * 48000.0f / 16384.0f },
        { 1000.0f, 14, 341.0f * 48000.0f / 16384.0f },      // 999.02 Hz
        { 1000.0f * std::pow (2.0f, 1.0f / 6.0f), 14, 383.0f * 48000.0f / 16384.0f },   // 1122.07 Hz
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (distortionFftOrder (c.listedHz), c.order) << c.listedHz;
        EXPECT_FLOAT_EQ (binCentredFrequency (c.listedHz, 1 << c.order, 48000.0), c.playedHz) << c.listedHz;
    }

    EXPECT_NEAR (binCentredFrequency (40.0f, 65536, 48000.0), 40.28f, 0.005f);
    // A tone that would fall on bin 0 or 1 plays on bin 1.
    EXPECT_FLOAT_EQ (binCentredFrequency (0.5f, 16384, 48000.0), 48000.0f / 16384.0f);
}

TEST (LaterStagePlan, StatusTextsNameTheFrequency)
{
    struct Case { float hz; const char* sweep; const char* band; };
    // Below 1 kHz both texts round to whole hertz. From 1 kHz the sweep text keeps one decimal of
    // kHz and the band text three significant digits, so 1122.07 Hz reads 1.1 and 1.12 kHz.
    const Case cases[] = {
        { 20.0f, "20 Hz", "20 Hz" },
        { 24.9f, "25 Hz", "25 Hz" },
        { 31.5f, "32 Hz", "32 Hz" },            // halves go to even
        { 32.5f, "32 Hz", "32 Hz" },
        { 999.02f, "999 Hz", "999 Hz" },
        { 1000.0f, "1.0 kHz", "1.00 kHz" },
        { 1122.07f, "1.1 kHz", "1.12 kHz" },
        { 1259.9f, "1.3 kHz", "1.26 kHz" },
        { 1250.0f, nullptr, "1.25 kHz" },
        { 12500.0f, "12.5 kHz", "12.5 kHz" },
        { 20159.0f, "20.2 kHz", "20.2 kHz" },
    };

    for (const auto& c : cases)
    {
        // A null sweep text leaves that case to the band text alone.
        if (c.sweep != nullptr)
            EXPECT_EQ (sweepFrequencyText (c.hz), juce::String (c.sweep)) << c.hz;
        EXPECT_EQ (levelMapBandText (c.hz), juce::String (c.band)) << c.hz;
    }
}

TEST (LevelMapPlan, BandsAndWindowsFollowTheRate)
{
    // A band is kept while its centre lies at or below 0.45 fs, up to 31 bands; 0.45 * 44100 =
    // 19845 Hz drops the 20 kHz band.
    EXPECT_EQ (levelMapBandCount (44100.0), 30);     // 16 kHz <= 19845 Hz < 20 kHz
    EXPECT_EQ (levelMapBandCount (48000.0), 31);
    EXPECT_EQ (levelMapBandCount (96000.0), 31);
    EXPECT_EQ (levelMapBandCount (8000.0), 23);      // up to 3150 Hz

    // The window is five periods of the band centre, rounded up, with 1024 samples as the least: 5
    // * 48000 / 31.5 = 7619.05 becomes 7620.
    EXPECT_EQ (levelMapWindowSamples (1000.0f, 48000.0), 1024);    // five periods are only 240
    EXPECT_EQ (levelMapWindowSamples (20.0f, 48000.0), 12000);
    EXPECT_EQ (levelMapWindowSamples (31.5f, 48000.0), 7620);      // rounded up

    // The table holds nine levels 6 dB apart, so the loop relies on levelMapLevels being nine.
    const float levels[] = { -48, -42, -36, -30, -24, -18, -12, -6, 0 };
    for (int s = 0; s < levelMapLevels; ++s)
        EXPECT_EQ (levelMapLevelDb (s), levels[s]);
}

TEST (LevelMapPlan, ThresholdIsTheInterpolatedOneDecibelDeparture)
{
    using Gains = std::array<float, levelMapLevels>;
    struct Case { const char* what; Gains gains; bool found; float thresholdDb; };
    // The threshold is the first level whose gain departs by at least 1 dB, either way, from the
    // gain at -48 dBFS, interpolated from the level below. For the limiter the departure is 0 at
    // -12 and 6 at -6 dBFS, giving -12 + 6 * 1 / 6 = -11.
    const Case cases[] = {
        { "unity gain", { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, false, 0.0f },
        { "a hard limiter at -12 dBFS", { 0, 0, 0, 0, 0, 0, 0, -6, -12 }, true, -11.0f },
        { "exactly 1 dB at -42 dBFS counts", { -3, -4, -4, -4, -4, -4, -4, -4, -4 }, true, -42.0f },
        { "0.999 dB does not", { -3, -3.999f, -3.999f, -3.999f, -3.999f, -3.999f, -3.999f, -3.999f, -3.999f }, false, 0.0f },
        { "an expander rises too", { -10, -10, -10, -10, -10, -9.5f, -8, -6, -6 }, true, -18.0f + 6.0f * 0.5f / 1.5f },
        { "a departure that hardly grows", { 0, 0, 0, 0, 0, 0, -0.9995f, -1.0f, -1.0f }, true, -12.0f + 6.0f * 0.0005f / 0.001f },
        { "silent at the lowest level: nothing to depart from", { -160, -160, -160, 0, 0, 0, 0, 0, 0 }, false, 0.0f },
        { "silent everywhere", { -160, -160, -160, -160, -160, -160, -160, -160, -160 }, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Cases without a threshold expect a levelDb of 0, so the level is checked even when found
        // is false.
        const auto t = levelMapThreshold (c.gains);
        EXPECT_EQ (t.found, c.found) << c.what;
        EXPECT_NEAR (t.levelDb, c.thresholdDb, 1.0e-3f) << c.what;
    }
}

} // namespace
} // namespace kestrom
