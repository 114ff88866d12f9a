/*
 * Converts a dB level to linear amplitude, mapping silence to zero.
 */
#include "measure/level_amplitude.h"

#include <cmath>

namespace kestrom::measure
{

float amplitudeOfLevel (float levelDb)
{
    return levelDb > silenceLevelDb ? std::pow (10.0f, 0.05f * levelDb) : 0.0f;
}

} // namespace kestrom::measure
