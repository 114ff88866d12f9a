/*
 * Converts power or amplitude ratios to dB through one shared helper that clamps every result to
 * the caller's floor.
 */
#include "measure/power_db.h"

#include <cmath>

namespace kestrom::measure
{

namespace
{
/** factor * log10 (ratio) above floorDb, else floorDb. */
float floored (double factor, double ratio, double floorDb)
{
    // Zero, negative and NaN ratios fail this test and fall to the floor.
    if (ratio > 0.0)
    {
        const double db = factor * std::log10 (ratio);
        if (db > floorDb)
            return (float) db;
    }
    return (float) floorDb;
}
} // namespace

float powerDb (double ratio, double floorDb)
{
    return floored (10.0, ratio, floorDb);
}

float amplitudeDb (double ratio, double floorDb)
{
    return floored (20.0, ratio, floorDb);
}

} // namespace kestrom::measure
