#pragma once

#include "report/inspection_report.h"
#include "sweep/ess.h"

#include <array>
#include <complex>
#include <vector>

namespace kestrom::sweep
{

/** The Hammerstein calibration of one sweep: how the sweep raised to each
    power m shows up in each harmonic's spectrum once deconvolved and cut
    apart like a measured response. Depends on the sweep alone. */
struct Calibration
{
    static constexpr int maxHarmonics = hammersteinOrders;  // 7
    static constexpr int spectrumBins = 16385;               // 32768-point segments

    int harmonics = 0;  // H, 1 .. 7 once calibrated
    /** spectra[j - 1][m - 1]: harmonic j's spectrum for the sweep raised to the
        power m; entries with j or m above H are empty. */
    std::array<std::array<std::vector<std::complex<double>>, maxHarmonics>, maxHarmonics> spectra;
    /** Mean magnitude of spectra[m - 1][m - 1] over the calibration band; 0
        when the band holds no bins (or the sweep is silent). */
    std::array<double, maxHarmonics> diagonalMean {};
};

/** Calibrates a sweep for `harmonics` powers (clamped to 1 .. 7), deconvolving
    with transforms of the given order. */
Calibration calibrate (const Ess& ess, int harmonics, int order);

/** Identifies the Hammerstein model from a deconvolved response whose linear
    impulse response starts at linearPosition (samples, may be fractional):
    the fundamental, the harmonics relative to it and the branch filters of
    every model order 2 .. H (H from the calibration), on the 240-point grid.
    Fills the whole of run. */
void hammerstein (const Ess& ess, const std::vector<float>& response, double linearPosition,
                  const Calibration& calibration, HammersteinRun& run);

} // namespace kestrom::sweep
