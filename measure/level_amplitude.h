#pragma once

namespace kestrom::measure
{

/** Levels at or below this are silence. */
constexpr float silenceLevelDb = -100.0f;

/** Linear amplitude of a level in dB, 10^(0.05 * levelDb) in single
    precision; 0 at or below silenceLevelDb. Every stimulus level of the
    measurements goes through this one rule. */
float amplitudeOfLevel (float levelDb);

} // namespace kestrom::measure
