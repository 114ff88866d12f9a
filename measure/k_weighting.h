#pragma once

#include <array>

namespace kestrom::measure
{

/** The loudness weighting filter: a high-frequency shelf followed by a
    high-pass (the revised low-frequency B-curve), derived for any sample rate.
    A plain value type, used on one thread. */
struct KWeighting
{
    /** Biquad coefficients b0, b1, b2, a1, a2 (a0 normalised to 1). */
    using Coefficients = std::array<double, 5>;
    /** Transposed direct-form-II state z1, z2. */
    using State = std::array<double, 2>;

    Coefficients shelf {};
    Coefficients highPass {};
    State shelfState {};
    State highPassState {};

    /** Computes both stages for the rate and clears the state. */
    void prepare (double sampleRate);

    /** Filters one sample. Each stage runs in double; the shelf's output is
        rounded to float before it enters the high-pass. Defined inline because
        the callers run it once per sample over long signals. */
    float process (float x) noexcept
    {
        const auto y1 = (float) runStage (shelf, shelfState, (double) x);
        return (float) runStage (highPass, highPassState, (double) y1);
    }

private:
    static double runStage (const Coefficients& c, State& z, double x) noexcept
    {
        const double y = c[0] * x + z[0];
        z[0] = c[1] * x - c[3] * y + z[1];
        z[1] = c[2] * x - c[4] * y;
        return y;
    }
};

} // namespace kestrom::measure
