#include "measure/gain_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrom::measure
{
namespace
{

TEST (GainFrames, MedianAndTimeToFraction)
{
    // 10 frames of 96 samples at 48 kHz: centres at 1, 3, 5, ... 19 ms.
    const float gains[] = { 0.0f, 0.0f, -1.0f, -4.0f, -7.0f, -9.0f, -10.0f, -10.0f, -9.5f, -3.0f };
    const GainFrames frames { gains, 10, 96, 48000.0 };

    EXPECT_EQ (frames.indexAt (0.0), 0);
    EXPECT_EQ (frames.indexAt (0.005), 2);
    EXPECT_EQ (frames.indexAt (1.0), 9);                               // clamped
    EXPECT_EQ (medianGain (frames, 0.001, 0.009), -1.0f);             // frames 0..4: rank 2 of 5
    EXPECT_EQ (medianGain (frames, 0.011, 0.017), -9.5f);             // frames 5..8: rank 2 of 4, not an average
    EXPECT_EQ (medianGain (frames, 0.5, 0.9), -3.0f);                 // both clamped to the last frame

    struct Crossing { double t1, t2; float from, to, fraction, expectedMs; };
    const Crossing cases[] = {
        { 0.0, 1.0, 0.0f, -10.0f, 0.632f, 9.0f },     // target -6.32: frame 4 (-7) at 9 ms
        { 0.0, 1.0, 0.0f, -10.0f, 0.4f, 7.0f },       // target -4: reached exactly by frame 3
        { 0.004, 1.0, 0.0f, -10.0f, 0.0f, 1.0f },     // from frame 2 on, centre 5 ms
        { 0.0, 0.009, 0.0f, -10.0f, 0.632f, -1.0f },  // frame 4's centre is not before t2
        { 0.0, 1.0, 0.0f, -10.0f, 1.1f, -1.0f },      // never reached
        { 0.015, 1.0, -10.0f, 0.0f, 0.632f, 4.0f },   // rising: frame 9 (-3 >= -3.68) at 19 ms
        { 0.0, 1.0, -10.0f, 0.0f, 0.5f, 1.0f },       // rising: frame 0 (centre 1 ms) is already there
    };

    for (const auto& c : cases)
        EXPECT_NEAR (timeToFraction (frames, c.t1, c.t2, c.from, c.to, c.fraction), c.expectedMs, 1.0e-4)
            << c.t1 << ".." << c.t2 << " from " << c.from << " to " << c.to << " by " << c.fraction;
}

TEST (GainFrames, TwoMillisecondFramesAndTheirIndexAtCommonRates)
{
    // M = round (0.002 fs); the frame of t is round ((t fs - M/2) / M).
    struct Case { double rate; int samples; double t; int index; };
    const Case cases[] = {
        { 44100.0, 88, 0.8, 400 },      // (35280 - 44) / 88 = 400.4
        { 48000.0, 96, 0.8, 400 },      // 399.5: halves round away from zero
        { 48000.0, 96, 0.99, 495 },     // 494.5
        { 96000.0, 192, 2.3, 1149 },    // 2.3 fs lies just below 220800: 1149.4999...
        { 22050.0, 44, 1.0, 501 },      // (22050 - 22) / 44 = 500.6
    };

    std::vector<float> gains (3300, 0.0f);
    for (const auto& c : cases)
    {
        EXPECT_EQ (gainFrameSamples (c.rate), c.samples) << c.rate << " Hz";
        const GainFrames frames { gains.data(), (int) gains.size(), c.samples, c.rate };
        EXPECT_EQ (frames.indexAt (c.t), c.index) << c.rate << " Hz at " << c.t << " s";
    }
}

TEST (GainFrames, NoFramesGiveNoMedianAndNoCrossing)
{
    const GainFrames none { nullptr, 0, 96, 48000.0 };
    EXPECT_EQ (medianGain (none, 0.0, 1.0), 0.0f);
    EXPECT_EQ (timeToFraction (none, 0.0, 1.0, 0.0f, -10.0f, 0.632f), -1.0f);
}

} // namespace
} // namespace kestrom::measure
