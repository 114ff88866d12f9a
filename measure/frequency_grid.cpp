#include "measure/frequency_grid.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrom::measure
{

namespace
{
constexpr double lowestGridHz = 20.0;
constexpr double gridSpanRatio = 1000.0;    // 20 Hz .. 20 kHz

const std::array<double, gridPoints>& gridTable()
{
    static const std::array<double, gridPoints> table = []
    {
        std::array<double, gridPoints> t {};
        for (int j = 0; j < gridPoints; ++j)
            t[(size_t) j] = lowestGridHz * std::pow (gridSpanRatio, j / (double) (gridPoints - 1));
        return t;
    }();
    return table;
}

/** Limits a bin position to [low, high] before it becomes an int, so that an
    absurd bin width cannot overflow the conversion. */
int clampedBin (double position, int low, int high)
{
    return (int) std::clamp (position, (double) low, (double) high);
}
} // namespace

double gridFrequencyHz (int point)
{
    return gridTable()[(size_t) point];
}

GridBand gridBand (int point, double binHz, int binCount)
{
    GridBand band;
    if (binCount < 2)
        return band;

    band.empty = false;
    const double f = gridFrequencyHz (point);
    const double lo = f / gridBandRatio / binHz;
    const double hi = gridBandRatio * f / binHz;
    const int lastBin = binCount - 1;

    if (hi - lo < 1.0)
    {
        band.narrow = true;

        // Only bin 1 is usable (bin 0 is DC): the point reads it alone.
        if (binCount < 3)
        {
            band.first = band.last = 1;
            band.t = 0.0;
            return band;
        }

        const double x = f / binHz;
        const double i = std::floor (x);
        double t;
        if (i <= 0.0)
        {
            band.first = 1;
            t = x - 1.0;
        }
        else
        {
            band.first = clampedBin (i, 1, binCount - 2);
            t = x - band.first;
        }
        band.last = band.first + 1;
        band.t = std::clamp (t, 0.0, 1.0);
        return band;
    }

    band.first = clampedBin (std::ceil (lo), 1, lastBin);
    band.last = clampedBin (std::floor (hi), 0, lastBin);
    if (band.last < band.first)
        band.last = band.first;
    return band;
}

} // namespace kestrom::measure
