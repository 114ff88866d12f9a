#pragma once

#include "sweep/ess.h"

#include <complex>
#include <vector>

// Internal to sweep/: the two halves of deconvolve, split so that one inverse
// filter can serve several recordings (the Hammerstein calibration).
namespace kestrom::sweep
{

/** Spectrum (N/2 + 1 bins, N = 2^order) of the sweep's regularised inverse,
    band-limited to f1 .. f2 with a half-octave raised-cosine rise above f1
    and a fall over the last 3 % below f2. Exactly 0 outside the band, at bins
    0 and N/2, and everywhere for a silent sweep. */
std::vector<std::complex<double>> inverseOf (const Ess& ess, int order);

/** The recording (truncated or zero-padded to N = 2^order) times the inverse
    filter, back in time: N samples. */
std::vector<float> deconvolveWith (const std::vector<std::complex<double>>& inverse,
                                   const std::vector<float>& recorded, int order);

} // namespace kestrom::sweep
