#pragma once

namespace kestrom::measure
{

/** 10 * log10 (ratio) of a power or energy ratio, or floorDb when the ratio
    is not positive or the level does not exceed floorDb. */
float powerDb (double ratio, double floorDb);

/** 20 * log10 (ratio) of an amplitude or RMS ratio, or floorDb when the ratio
    is not positive (or not a number) or the level does not exceed floorDb. */
float amplitudeDb (double ratio, double floorDb);

} // namespace kestrom::measure
