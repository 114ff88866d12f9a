/*
 * Checks amplitudeOfLevel: 10^(dB/20) as a linear amplitude, with exactly zero at and below -100
 * dB.
 */
#include "measure/level_amplitude.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrom::measure
{
namespace
{

TEST (LevelAmplitude, SilenceAtAndBelowMinus100Db)
{
    struct Case { float levelDb; float expected; };
    // -99 dB is the first level above the cutoff, giving 10^(-99/20) = 10^-4.95.
    for (const auto& c : { Case { -120.0f, 0.0f }, Case { -100.0f, 0.0f }, Case { -99.0f, std::pow (10.0f, -4.95f) },
                           Case { -12.0f, 0.25118864f }, Case { 0.0f, 1.0f }, Case { 6.0206f, 2.0f } })
        EXPECT_NEAR (amplitudeOfLevel (c.levelDb), c.expected, 1.0e-6f * std::max (1.0f, c.expected)) << c.levelDb << " dB";
}

} // namespace
} // namespace kestrom::measure
