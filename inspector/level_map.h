#pragma once

#include "report/inspection_report.h"

#include <juce_core/juce_core.h>

#include <array>

namespace kestrom
{

/*  The plan and the threshold rule of the level map, free of any processor
    so that they can be read (and checked) on their own. */

/** The nine input levels of the level map, -48 to 0 dBFS (peak) in 6 dB steps. */
float levelMapLevelDb (int level);

/** Third-octave centres from 20 Hz that lie at or below 0.45 fs (at most 31). */
int levelMapBandCount (double sampleRate);

/** Centre of band b, Hz (b < 31). */
float levelMapCentreHz (int band);

/** Samples of the window each level is measured over: five periods of the
    centre, at least 1024. */
int levelMapWindowSamples (float centreHz, double sampleRate);

/** How a status text names a band: whole hertz below 1 kHz (halves to
    even), kilohertz with two decimals below 10 kHz and one above. */
juce::String levelMapBandText (float centreHz);

/** Where a band's gain first departs 1 dB or more from its gain at the
    lowest level, interpolated between the two levels around the crossing. */
struct LevelThreshold
{
    bool found = false;
    float levelDb = 0.0f;       // 0 when not found
};

/** The threshold of one band from its nine gains (dB, floor -160). A band
    whose output was silent at the lowest level has no reference to depart
    from: nothing is derived from it. */
LevelThreshold levelMapThreshold (const std::array<float, levelMapLevels>& gainsDb);

} // namespace kestrom
