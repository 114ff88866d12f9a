/*
 * Table test of powerDb (10·log10) and amplitudeDb (20·log10) of a ratio, each clamped to the
 * caller's floor; zero, negative and NaN ratios give the floor.
 */
#include "measure/power_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrom::measure
{
namespace
{

TEST (PowerDb, PowerAndAmplitudeRatiosWithTheirFloor)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double ratio; double floorDb; float power; float amplitude; };
    // 1e-8 gives -80 dB of power and -160 dB of amplitude, which is exactly the default floor.
    // With a floor of -120, only the amplitude value is clamped.
    const Case cases[] = {
        { 1.0, -160.0, 0.0f, 0.0f },
        { 0.5, -160.0, -3.0103f, -6.0206f },
        { 100.0, -160.0, 20.0f, 40.0f },
        { 1.0e-9, -160.0, -90.0f, -160.0f },      // -180 dB of amplitude lies below the floor
        { 1.0e-8, -160.0, -80.0f, -160.0f },      // exactly at the floor
        { 1.0e-8, -120.0, -80.0f, -120.0f },      // the caller's floor
        { 0.0, -160.0, -160.0f, -160.0f },
        { -1.0, -160.0, -160.0f, -160.0f },
        { nan, -160.0, -160.0f, -160.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (powerDb (c.ratio, c.floorDb), c.power, 1.0e-4f) << "power ratio " << c.ratio << " floor " << c.floorDb;
        EXPECT_NEAR (amplitudeDb (c.ratio, c.floorDb), c.amplitude, 1.0e-4f) << "amplitude ratio " << c.ratio << " floor " << c.floorDb;
    }
}

} // namespace
} // namespace kestrom::measure
