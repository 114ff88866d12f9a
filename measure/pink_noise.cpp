/*
 * Generates a block of filtered uniform white noise and rescales it to a requested RMS, measured
 * over the float samples actually returned rather than the double sums.
 */
#include "measure/pink_noise.h"

#include <cmath>

namespace kestrom::measure
{

std::vector<float> makePinkNoise (juce::Random& random, int n, float rmsLevel)
{
    std::vector<float> samples ((size_t) std::max (n, 0));

    // Three one-pole sections and a direct path approximate a -3 dB/octave
    // slope over the audio band.
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double sumOfSquares = 0.0;

    for (auto& sample : samples)
    {
        const double u = 2.0 * random.nextFloat() - 1.0;
        b0 = 0.99765 * b0 + 0.099046 * u;
        b1 = 0.963 * b1 + 0.2965164 * u;
        b2 = 0.57 * b2 + 1.0526913 * u;
        sample = (float) (b0 + b1 + b2 + 0.1848 * u);
        sumOfSquares += (double) sample * (double) sample;
    }

    // An all-zero block, including n of 0 or below, is left unscaled, so the division by n never
    // runs with n at zero.
    if (sumOfSquares > 0.0)
    {
        const auto scale = (float) (rmsLevel / std::sqrt (sumOfSquares / (double) n));
        for (auto& sample : samples)
            sample *= scale;
    }

    return samples;
}

} // namespace kestrom::measure
