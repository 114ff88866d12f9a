#pragma once

#include "report/inspection_report.h"

#include <array>
#include <vector>

namespace kestrom::measure
{

/*  Every function here reads a power spectrum: the bins 0 .. N/2 of an
    N-point real FFT of a windowed block, each re^2 + im^2 without
    normalisation, with bin k at k * binHz. Levels are ratios of band
    energies, so no calibration is needed. */

/** Energy of the tone near frequency: the 17 bins around the strongest bin
    within 3 of the nominal one. 0 when the nominal bin is below 12 or above
    binCount - 12. */
double toneEnergy (const std::vector<double>& power, double binHz, double frequency);

/** Everything in 20 Hz .. min (20 kHz, 0.45 fs) except the 23 bins around the
    fundamental, re the fundamental's energy, in dB (floor -160). 0 when the
    fundamental has no energy: no reading. */
float thdPlusNoiseDb (const std::vector<double>& power, double binHz, double sampleRate, float fundamental);

/** SMPTE intermodulation: the sidebands highTone +/- k * lowTone (k = 1..4)
    re the high tone, in dB (floor -160). 0 when the high tone is missing. */
float imdSmpteDb (const std::vector<double>& power, double binHz, float lowTone, float highTone);

/** Twin-tone intermodulation: the products tone2 - tone1, 2 tone1 - tone2 and
    2 tone2 - tone1 re both tones (tone1 < tone2), in dB (floor -160). 0 when
    neither tone is there. */
float imdTwinToneDb (const std::vector<double>& power, double binHz, float tone1, float tone2);

/** Harmonic profile of a test sine: harmonics 1..10 re the fundamental,
    THD in percent after removing the noise each harmonic window collects,
    noise floor, spurious content and the even and odd shares. Fills
    peakCurve (when given) with the spectrum's peak curve on the grid, scale
    being (2 / windowSum)^2. Returns false, writing nothing into the snapshot,
    when the fundamental has no energy. */
bool harmonicProfile (const std::vector<double>& power, double binHz, double sampleRate, float fundamental,
                      double scale, AnalysisSnapshot& snapshot, std::array<float, gridPoints>* peakCurve);

/** Frequency in Hz of the strongest tone between 20 Hz and 0.45 fs, refined
    by a parabola through the log powers; 0 unless it stands 50 dB above the
    median bin. */
float findTone (const std::vector<double>& power, double binHz, double sampleRate);

} // namespace kestrom::measure
