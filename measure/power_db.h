#pragma once

namespace kestrom::measure
{

/** The floor of levels and gains throughout the report: a signal whose level
    is at or below it is silent, and no gain is reported below it. */
constexpr double levelFloorDb = -160.0;

/** 10 * log10 (ratio) of a power or energy ratio, or floorDb when the ratio
    is not positive or the level does not exceed floorDb. */
float powerDb (double ratio, double floorDb);

/** 20 * log10 (ratio) of an amplitude or RMS ratio, or floorDb when the ratio
    is not positive (or not a number) or the level does not exceed floorDb. */
float amplitudeDb (double ratio, double floorDb);

} // namespace kestrom::measure
