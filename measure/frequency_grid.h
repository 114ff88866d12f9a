#pragma once

#include "report/inspection_report.h"

namespace kestrom::measure
{

/** Half a grid step, 1000^(1/478): point j owns [f_j / r, f_j * r], so the
    bands of neighbouring points meet without overlap. */
constexpr double gridBandRatio = 1.014556296768351;

/** Frequency of grid point j (0 .. gridPoints - 1) in Hz, 20 * 1000^(j / 239):
    20 Hz to 20 kHz, about 24 points per octave. */
double gridFrequencyHz (int point);

/** The bins of an FFT spectrum that make up one grid point.

    A narrow point (its band narrower than one bin) is read by interpolating
    between bins first and first + 1 at fraction t; a wide point aggregates
    the bins first .. last. A spectrum of fewer than two bins has nothing to
    offer and the point is empty (its value is 0). */
struct GridBand
{
    bool empty = true;
    bool narrow = false;
    int first = 0;
    int last = 0;
    double t = 0.0;     // narrow points only: weight of bin first + 1
};

/** Where grid point j lies in a spectrum of binCount bins (bin 0 at DC,
    binHz apart). Bin 0 is never used. */
GridBand gridBand (int point, double binHz, int binCount);

} // namespace kestrom::measure
