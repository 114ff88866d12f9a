/*
 * Tests gridFrequencyHz and gridBand. gridFrequencyHz gives geometrically spaced points from 20 Hz
 * to 20 kHz. gridBand maps each point onto FFT bins for a given bin spacing and bin count. A
 * narrow band interpolates between two neighbouring bins at fraction t. A wide band spans the bins
 * between point / gridBandRatio and point × gridBandRatio. Results near the ends of short or
 * low-rate spectra are pinned to exact values.
 */
#include "measure/frequency_grid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrom::measure
{
namespace
{

TEST (FrequencyGrid, RunsFrom20HzTo20kHzInBandsThatMeet)
{
    EXPECT_EQ (gridFrequencyHz (0), 20.0);
    EXPECT_EQ (gridFrequencyHz (gridPoints - 1), 20000.0);

    for (int j = 0; j + 1 < gridPoints; ++j)
    {
        const double f = gridFrequencyHz (j);
        const double next = gridFrequencyHz (j + 1);
        // A constant ratio between neighbours means the points are equally spaced on a log axis.
        EXPECT_NEAR (next / f, 1.029325, 1.0e-6) << "point " << j;
        // One band's upper edge must equal the next band's lower edge, so bands neither overlap
        // nor leave gaps.
        EXPECT_NEAR (f * gridBandRatio, next / gridBandRatio, next * 1.0e-12) << "band edge above point " << j;
    }
}

TEST (FrequencyGrid, PointsBelowAbout101HzAreInterpolatedAt16384PointsAnd48kHz)
{
    // 48000 / 16384 gives bins about 2.93 Hz apart.
    const double binHz = 48000.0 / 16384.0;
    const int binCount = 8193;

    for (int j = 0; j < gridPoints; ++j)
    {
        const GridBand band = gridBand (j, binHz, binCount);
        EXPECT_FALSE (band.empty);
        // Points up to index 56 are too narrow to hold a bin centre, so they are interpolated
        // instead.
        EXPECT_EQ (band.narrow, j <= 56) << "point " << j << " at " << gridFrequencyHz (j) << " Hz";
        if (band.narrow)
        {
            EXPECT_EQ (band.last, band.first + 1) << "point " << j;
            // first + t is the point's position in bins. For 20 Hz, 20 / 2.9297 ≈ 6.83, which
            // gives first = 6 and t ≈ 0.83.
            EXPECT_NEAR ((band.first + band.t) * binHz, gridFrequencyHz (j), 1.0e-9) << "point " << j;
        }
        else
        {
            EXPECT_LE (band.first, band.last) << "point " << j;
            EXPECT_GE (band.first * binHz, gridFrequencyHz (j) / gridBandRatio) << "point " << j;
            EXPECT_LE (band.last * binHz, gridFrequencyHz (j) * gridBandRatio) << "point " << j;
        }
    }
}

TEST (FrequencyGrid, BandsAtTheEdgesOfShortOrLowRateSpectra)
{
    struct Case
    {
        const char* what;
        int point;
        double binHz;
        int binCount;
        GridBand expected;
    };

    // With 50 Hz bins, 20 Hz clamps to bins 1 and 2 with t = 0. With only two bins the pair
    // collapses to bin 1 alone. A single bin leaves nothing usable and gives an empty band.
    const Case cases[] = {
        // Above the last bin (16 kHz at 32 kHz) the band covers no bin centre: the last bin alone.
        { "20 kHz at 32 kHz", 239, 32000.0 / 16384.0, 8193, { false, false, 8192, 8192, 0.0 } },
        { "20 Hz below bin 1", 0, 50.0, 1025, { false, true, 1, 2, 0.0 } },
        { "20 Hz at 48 kHz, N = 16384", 0, 48000.0 / 16384.0, 8193, { false, true, 6, 7, 20.0 / (48000.0 / 16384.0) - 6.0 } },
        { "two bins: bin 1 alone", 0, 50.0, 2, { false, true, 1, 1, 0.0 } },
        { "one bin: nothing", 100, 1.0, 1, { true, false, 0, 0, 0.0 } },
    };

    for (const auto& c : cases)
    {
        const GridBand band = gridBand (c.point, c.binHz, c.binCount);
        EXPECT_EQ (band.empty, c.expected.empty) << c.what;
        EXPECT_EQ (band.narrow, c.expected.narrow) << c.what;
        EXPECT_EQ (band.first, c.expected.first) << c.what;
        EXPECT_EQ (band.last, c.expected.last) << c.what;
        EXPECT_NEAR (band.t, c.expected.t, 1.0e-12) << c.what;
    }
}

} // namespace
} // namespace kestrom::measure
