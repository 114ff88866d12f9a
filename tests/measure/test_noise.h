#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace kestrom::measure::testing
{

/** Uniform white noise in [-amplitude, amplitude], repeatable for a seed. */
inline std::vector<float> whiteNoise (int numSamples, std::uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> noise ((size_t) numSamples);

    for (auto& sample : noise)
        sample = uniform (generator);

    return noise;
}

/** Pink noise (about -3 dB per octave from 10 Hz up), white noise through a
    sum of first-order low-passes, repeatable for a seed. */
inline std::vector<float> pinkNoise (int numSamples, std::uint32_t seed)
{
    auto white = whiteNoise (numSamples, seed, 1.0f);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

    for (auto& sample : white)
    {
        const double w = sample;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        sample = (float) (pink * 0.05);   // about -20 dBFS RMS
    }

    return white;
}

} // namespace kestrom::measure::testing
