#pragma once

#include "report/inspection_report.h"

#include <array>
#include <complex>
#include <vector>

namespace kestrom::measure
{

/** Peak-hold level curve of a power spectrum on the grid: per point the
    largest bin power of its band (interpolated where the band is narrower
    than a bin) times scale, in dB with a floor of -160.
    scale turns a bin power into a squared peak amplitude re full scale,
    (2 / windowSum)^2. */
void mapPeakCurve (const std::vector<double>& power, double binHz, double scale,
                   std::array<float, gridPoints>& curve);

/** Transfer curves of a system measured with a broadband stimulus, from the
    averaged auto-spectra |X|^2, |Y|^2 and the cross-spectrum conj(X) * Y of
    `averages` segments (all N/2 + 1 bins, binHz apart). Writes magnitudeDb,
    phaseDeg, coherence, outputDb, residualDb, valid, hasInput, added (cleared)
    and noiseRatioDb. With two segments or fewer nothing is marked valid. */
void spectralCurves (const std::vector<double>& inputPower,
                     const std::vector<double>& outputPower,
                     const std::vector<std::complex<double>>& cross,
                     double binHz, double scale, int averages,
                     AnalysisSnapshot& snapshot);

/** Tidies a flag curve: first bridges gaps of 1 .. maxGap unset points
    between set ones, then clears every run of set points shorter than minRun. */
void cleanRuns (std::array<unsigned char, gridPoints>& flags, int minRun, int maxGap);

/** Flags regions where the output holds content the input does not explain
    (stimulus present, coherence below 0.5, at least six points after gaps of
    up to three are bridged) and withdraws validity there. */
void markAdded (AnalysisSnapshot& snapshot);

} // namespace kestrom::measure
