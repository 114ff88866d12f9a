#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrom::measure
{

/** Delays a signal by a non-integer number of samples with a 64-tap
    Kaiser-windowed sinc. The read position carries a built-in advance of 64
    samples: after set (d + 64), sampleAt (x, i) is about x (i - d).
    A plain value type, used on one thread. */
struct FracKernel
{
    /** Number of interpolation taps. */
    static constexpr int numTaps = 64;
    /** Advance built into the read position, in samples. */
    static constexpr int builtInAdvance = 64;
    /** Reach of a read at index i: x[i - intDelay + firstRead] ..
        x[i - intDelay + lastRead]. With intDelay = floor (delay) + 1 this
        centres tap 32 - frac on x[i - d]. */
    static constexpr int firstRead = 33;
    static constexpr int lastRead = firstRead + numTaps - 1;
    /** Samples a signal runs past the last index read through the kernel:
        for any delay of 0 or more (intDelay >= builtInAdvance) the reads end
        at most lastRead - builtInAdvance samples past the index. */
    static constexpr int tailSamples = 64;
    static_assert (tailSamples >= lastRead - builtInAdvance, "the tail must cover the kernel's reach");

    /** Integer part used by the read position. */
    std::int64_t intDelay = 0;
    /** The delay is a whole number; the taps are not used. */
    bool integerOnly = true;
    /** Interpolation kernel; sums to 1. */
    std::array<float, numTaps> taps {};
    /** The delay most recently passed to set (-1: never set). */
    double requested = -1.0;

    /** Prepares the kernel for a delay in samples (the wanted delay plus 64). */
    void set (double delay);

    /** One delayed sample of x at index i. Reads x[i - intDelay + firstRead]
        .. x[i - intDelay + lastRead] (x[i - intDelay + builtInAdvance] when
        integerOnly): the caller keeps that window inside the signal. Inline
        because the callers run it once per sample. */
    float sampleAt (const float* x, std::int64_t i) const noexcept
    {
        if (integerOnly)
            return x[i - intDelay + builtInAdvance];

        const float* source = x + (i - intDelay + firstRead);
        float sum = 0.0f;

        for (int k = 0; k < numTaps; ++k)
            sum += taps[(std::size_t) k] * source[k];

        return sum;
    }
};

} // namespace kestrom::measure
