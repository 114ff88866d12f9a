#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kestrom
{

/*  The frequency plan of the distortion sweep, free of any processor so that
    it can be read (and checked) on its own. */

/** The frequencies the distortion sweep visits at a sample rate: 25 Hz to
    800 Hz in the sixteen usual steps, then sixth-octave steps from 1 kHz for
    as long as they stay at or below 20.2 kHz and 0.45 fs; at most 48. */
std::vector<float> distortionSweepFrequencies (double sampleRate);

/** Transform order for a listed frequency: 16 below 63 Hz, 15 below 250 Hz,
    else 14, so that low tones get enough periods and bins. */
int distortionFftOrder (float listedHz);

/** The frequency actually played for a wanted one: the centre of its nearest
    bin of an fftSize-point transform (the product fftSize * wanted formed in
    single precision), or of bin 1 when that would be bin 0 or 1. A tone on a
    bin centre leaves no leakage for the window to hide. */
float binCentredFrequency (float wantedHz, int fftSize, double sampleRate);

/** How a status text names a played frequency: whole hertz below 1 kHz
    (halves to even), kilohertz with one decimal from there. */
juce::String sweepFrequencyText (float hz);

} // namespace kestrom
