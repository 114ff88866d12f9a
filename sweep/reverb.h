#pragma once

#include "report/inspection_report.h"

#include <vector>

namespace kestrom::sweep
{

/** Room-acoustics figures of an impulse response whose time zero is sample 0:
    pre-delay, C80, reverberation and early decay times per octave band
    (31.5 Hz to 16 kHz, bands above 0.4 fs skipped) with their mid-band means,
    and the 600-slot envelope and decay curves. Resets run first; leaves it
    unmeasured for a response that is empty, shorter than 16 samples or silent. */
void reverb (const std::vector<float>& ir, double sampleRate, ReverbRun& run);

} // namespace kestrom::sweep
