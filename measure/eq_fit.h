#pragma once

#include "report/inspection_report.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kestrom::measure
{

/** One second-order equaliser section (the usual cookbook biquads). */
struct EqBand
{
    int type = 0;               // 0 bell, 1 low shelf, 2 high shelf, 3 high-pass, 4 low-pass (any other value: low-pass)
    float frequency = 1000.0f;  // centre or corner frequency, Hz
    float gainDb = 0.0f;        // bells and shelves only; 0 for the passes, which ignore it
    float q = 0.707f;           // quality factor

    /** The section in words: "+3.0 dB bell at 1.0 kHz (Q 0.70)",
        "−2.0 dB low shelf below 120 Hz", "a high-pass at 30 Hz". Negative
        gains carry the minus sign U+2212, not a hyphen. */
    juce::String describe() const;
};

/** A small parametric equaliser fitted to a measured magnitude curve. */
struct EqFit
{
    bool valid = false;             // a fit was made (enough usable points)
    float gainDb = 0.0f;            // overall level added to all sections, dB
    std::vector<EqBand> bands;      // sorted by ascending frequency once the fit is complete
    float rmsDb = 0.0f;             // rms difference between the curve and the fit over the points used, dB
    double sampleRate = 48000.0;    // the sections are evaluated at this rate

    /** The fitted response at `frequency` Hz in dB: gainDb plus every
        section's response. Does not look at `valid`. */
    float magnitudeDb (double frequency) const;

    /** One sentence, "Like a high-pass at 30 Hz, a −2.0 dB low shelf below
        120 Hz and a +3.0 dB bell at 1.0 kHz (Q 1.5)."; empty when the fit is
        not valid or has no sections. */
    juce::String describe() const;
};

/** Fits at most five sections to a level curve on the grid (dB per grid
    point). Only points with mask[j] != 0 below 0.45 x sampleRate are used;
    with 47 of them or fewer the fit is returned invalid, without sections.
    Sections are added greedily from a scan of candidates, all parameters are
    then refined by a pattern search, sections that do not earn their place
    are pruned and sections of negligible gain dropped. Stateless; any thread. */
EqFit fitEq (const std::array<float, gridPoints>& curveDb,
             const std::array<std::uint8_t, gridPoints>& mask,
             double sampleRate);

} // namespace kestrom::measure
