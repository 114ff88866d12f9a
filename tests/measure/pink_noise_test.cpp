/*
 * Tests makePinkNoise. Length and RMS match the request. The same juce::Random seed repeats the
 * sequence exactly, and another seed changes it. Non-positive lengths give an empty vector. A
 * Welch-averaged spectrum checks the pink slope by comparing the energy of whole octaves against
 * the octave that starts at 1 kHz.
 */
#include "measure/pink_noise.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrom::measure
{
namespace
{

// Root mean square is accumulated in double; an empty vector returns 0 instead of dividing by
// zero.
double rmsOf (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

TEST (PinkNoise, WholeLengthHasTheRmsAndASeedRepeatsIt)
{
    for (const float rms : { 0.25f, 1.0e-3f })
    {
        juce::Random first (42), again (42), other (43);
        const auto a = makePinkNoise (first, 40000, rms);
        ASSERT_EQ (a.size(), 40000u);
        // The tolerance is relative to the requested RMS, so the 1e-3 case is held to the same
        // proportion as 0.25.
        EXPECT_NEAR (rmsOf (a), rms, 1.0e-5 * rms) << rms;
        EXPECT_EQ (makePinkNoise (again, 40000, rms), a) << rms;
        EXPECT_NE (makePinkNoise (other, 40000, rms), a) << rms;
    }

    juce::Random random (1);
    EXPECT_TRUE (makePinkNoise (random, 0, 0.5f).empty());
    EXPECT_TRUE (makePinkNoise (random, -5, 0.5f).empty());
    const auto silent = makePinkNoise (random, 1000, 0.0f);
    EXPECT_EQ (rmsOf (silent), 0.0);
}

TEST (PinkNoise, EqualEnergyPerOctave)
{
    // Welch average of 4096-point Hann-windowed spectra at 48 kHz: pink noise
    // carries the same energy in every octave, 3 dB less per octave per bin.
    constexpr int order = 12, size = 1 << order;
    constexpr double fs = 48000.0;
    juce::Random random (7);
    const auto x = makePinkNoise (random, 256 * size, 0.1f);

    juce::dsp::FFT fft (order);
    std::vector<double> power (size / 2 + 1, 0.0);
    std::vector<float> buffer (2 * size);
    // Segments of 4096 samples advance by half a segment, so they overlap by half; 256 * size
    // samples give 511 segments.
    for (size_t start = 0; start + size <= x.size(); start += size / 2)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            buffer[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));
        // The real-only forward transform leaves bin b as interleaved re, im at 2b and 2b+1, which
        // is why the buffer is twice size and the next loop reads pairs.
        fft.performRealOnlyForwardTransform (buffer.data(), true);
        for (int b = 0; b <= size / 2; ++b)
            power[(size_t) b] += (double) buffer[(size_t) (2 * b)] * buffer[(size_t) (2 * b)]
                                 + (double) buffer[(size_t) (2 * b + 1)] * buffer[(size_t) (2 * b + 1)];
    }

    const auto octaveDb = [&] (double lowHz)
    {
        double sum = 0.0;
        // Bins run from ceil(lowHz·size/fs) up to, but not including, ceil(2·lowHz·size/fs). For 1
        // kHz that is bins 86 to 170, one octave.
        for (int b = (int) std::ceil (lowHz * size / fs); b < (int) std::ceil (2.0 * lowHz * size / fs); ++b)
            sum += power[(size_t) b];
        return 10.0 * std::log10 (sum);
    };

    const double reference = octaveDb (1000.0);
    for (const double lowHz : { 100.0, 200.0, 400.0, 2000.0, 4000.0, 8000.0 })
        EXPECT_NEAR (octaveDb (lowHz), reference, 1.0) << "octave from " << lowHz << " Hz against 1 kHz";
}

} // namespace
} // namespace kestrom::measure
