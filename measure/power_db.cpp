#include "measure/power_db.h"

#include <cmath>

namespace kestrom::measure
{

float powerDb (double ratio, double floorDb)
{
    if (ratio > 0.0)
    {
        const double db = 10.0 * std::log10 (ratio);
        if (db > floorDb)
            return (float) db;
    }
    return (float) floorDb;
}

} // namespace kestrom::measure
