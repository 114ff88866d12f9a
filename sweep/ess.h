#pragma once

#include <cstddef>
#include <vector>

namespace kestrom::sweep
{

/** One synchronised exponential sine sweep: the instantaneous frequency is
    f1 e^(t / rate), with rate rounded so that f1 * rate is whole, which puts
    harmonic k's response ln(k) * rate seconds before the linear one.
    Immutable once made. */
struct Ess
{
    double sampleRate = 0.0;    // Hz
    double f1 = 0.0;            // start frequency, Hz
    double f2 = 0.0;            // end frequency used, Hz: at most 0.49 * sampleRate
    double rate = 0.0;          // rate constant L, seconds
    float level = 0.0f;         // peak amplitude, linear
    std::vector<float> signal;
};

/** A sweep from f1 to min(f2, 0.49 * sampleRate) lasting about `seconds`
    (rate * ln(f2 / f1) after rounding), starting at phase 0 and faded out
    over its last min(n/8, 256) samples. A level of 0 gives a silent sweep. */
Ess makeEss (double sampleRate, double f1, double f2, double seconds, float level);

/** The recording deconvolved by the sweep, N = 2^order samples (the recording
    is truncated or zero-padded to N): the processor's linear impulse
    response starts at its own delay, harmonic k's ln(k) * rate seconds
    earlier (wrapped to the end). A silent sweep or recording gives zeros. */
std::vector<float> deconvolve (const Ess& ess, const std::vector<float>& recorded, int order);

/** Smallest order >= 1 whose transform holds n samples: the order a
    recording of n samples is deconvolved at without losing its end. */
int orderFor (std::size_t n);

} // namespace kestrom::sweep
