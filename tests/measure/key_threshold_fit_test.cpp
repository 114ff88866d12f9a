#include "measure/key_threshold_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace kestrom::measure
{
namespace
{

constexpr int steps = 21;

/** Key levels -60 .. 0 dB in 3 dB steps and the gains a rule gives there. */
struct Sweep
{
    explicit Sweep (const std::function<float (float)>& gainAt)
    {
        for (int s = 0; s < steps; ++s)
        {
            keyLevelDb[(size_t) s] = -60.0f + 3.0f * (float) s;
            gainDb[(size_t) s] = gainAt (keyLevelDb[(size_t) s]);
        }
    }

    std::array<float, steps> keyLevelDb {}, gainDb {};
};

/** Gain of a static curve: unity below the threshold, slope above it. */
std::function<float (float)> kneeAt (float thresholdDb, float slope)
{
    return [=] (float key) { return key > thresholdDb ? slope * (key - thresholdDb) : 0.0f; };
}

TEST (KeyThresholdFit, ThresholdAndRatioFromTheGains)
{
    struct Case
    {
        const char* what;
        std::function<float (float)> gainAt;
        bool found;
        float thresholdDb;
        float ratio;
    };

    const Case cases[] = {
        { "4:1 compressor from -30 dB", kneeAt (-30.0f, -0.75f), true, -30.0f, 4.0f },
        { "2:1 compressor from -42 dB", kneeAt (-42.0f, -0.5f), true, -42.0f, 2.0f },
        { "limiter from -24 dB", kneeAt (-24.0f, -1.0f), true, -24.0f, 100.0f },
        { "slope -0.98 counts as limiting", kneeAt (-24.0f, -0.98f), true, -24.0f, 100.0f },
        { "a rising gain has no ratio", kneeAt (-30.0f, 0.5f), true, -30.0f, 0.0f },
        { "no reduction", [] (float) { return -3.0f; }, false, 0.0f, 0.0f },
        // Under 2 dB of reduction no line is fitted: the 1 dB crossing is
        // interpolated between -3 dB (0.6 dB) and 0 dB (1.5 dB) of key.
        { "1 dB crossing between steps", [] (float key) { return key >= 0.0f ? -1.5f : key >= -3.0f ? -0.6f : 0.0f; },
          true, -3.0f + 3.0f * 0.4f / 0.9f, 0.0f },
        // A line too shallow to believe (it meets 0 dB near -83 dB) gives way
        // to the crossing: 2 dB at -3 dB of key after none at -6 dB.
        { "fitted threshold outside -66 .. 3 dB", [] (float key) { return key >= 0.0f ? -2.075f : key >= -3.0f ? -2.0f : 0.0f; },
          true, -6.0f + 3.0f * 1.0f / 2.0f, 1.0f / (1.0f - 0.025f) },
        // Silent steps (the floor, -160 dB) are no gains.
        { "a 4:1 ducker that mutes above -20 dB: the muted steps stay out of the line",
          [] (float key) { return key > -20.0f ? -160.0f : kneeAt (-30.0f, -0.75f) (key); }, true, -30.0f, 4.0f },
        { "a gate that opens with the key: no unkeyed gain to reduce",
          [] (float key) { return key > -30.0f ? 0.0f : -160.0f; }, false, 0.0f, 0.0f },
        { "silent throughout", [] (float) { return -160.0f; }, false, 0.0f, 0.0f },
        // With the muted steps skipped, the crossing lies between the heard
        // steps at -9 dB (0.5 dB) and -3 dB (1.5 dB of reduction).
        { "a crossing across a muted step",
          [] (float key) { return key >= -3.0f ? -1.5f : key >= -6.0f ? -160.0f : key >= -9.0f ? -0.5f : 0.0f; },
          true, -9.0f + 6.0f * 0.5f / 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const Sweep sweep (c.gainAt);
        const auto fit = fitKeyThreshold (sweep.keyLevelDb.data(), sweep.gainDb.data(), steps);
        EXPECT_EQ (fit.thresholdFound, c.found) << c.what;
        EXPECT_NEAR (fit.thresholdDb, c.thresholdDb, 0.01f) << c.what;
        EXPECT_NEAR (fit.ratio, c.ratio, 0.01f) << c.what;
    }
}

} // namespace
} // namespace kestrom::measure
