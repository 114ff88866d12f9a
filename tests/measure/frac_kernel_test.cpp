/*
 * Tests FracKernel, where set() takes a delay that includes a built-in advance of 64 samples and
 * flags whether it fell on a whole sample. sampleAt() then reads a delayed value from a float
 * buffer. Delayed sines must come back exactly for whole delays and within 1e-4 for fractional
 * ones, and a constant must pass through unchanged.
 */
#include "measure/frac_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrom::measure
{
namespace
{

constexpr double pi = 3.141592653589793238462643383279502884;

TEST (FracKernel, ReproducesADelayedSine)
{
    // 48 samples per cycle keeps the sine smooth enough for the interpolation to reach 1e-4.
    constexpr double omega = 2.0 * pi * 1000.0 / 48000.0;   // 1 kHz at 48 kHz: slowly varying
    constexpr int numSamples = 1024;
    std::vector<float> sine ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
        sine[(size_t) n] = (float) std::sin (omega * n);

    // The case 64 + 1e-7 expects integerOnly, so a fraction that small must be treated as a whole
    // delay.
    struct Case { double setTo; double delaySamples; bool integerOnly; double tolerance; };

    // set() takes the wanted delay plus the built-in advance of 64.
    const Case cases[] {
        { 100.25, 36.25, false, 1.0e-4 },
        { 64.5, 0.5, false, 1.0e-4 },
        { 64.0, 0.0, true, 0.0 },
        { 64.0 + 1.0e-7, 0.0, true, 0.0 },
        { 70.0, 6.0, true, 0.0 },
    };

    for (const auto& c : cases)
    {
        FracKernel kernel;
        kernel.set (c.setTo);
        EXPECT_EQ (kernel.integerOnly, c.integerOnly) << "set " << c.setTo;

        // Indices whose read window (i - intDelay + 33 .. + 96) stays inside the signal.
        for (int i = 200; i < 900; ++i)
        {
            // Whole delays are compared with the stored float sample at zero tolerance, so the
            // kernel must return that sample unchanged.
            const double expected = c.integerOnly ? (double) sine[(size_t) (i - (int) c.delaySamples)]
                                                  : std::sin (omega * (i - c.delaySamples));
            const double actual = kernel.sampleAt (sine.data(), i);

            if (std::abs (actual - expected) > c.tolerance)
            {
                ADD_FAILURE() << "set " << c.setTo << ", index " << i << ": " << actual << " instead of " << expected;
                // Stopping at the first miss reports one failure per case instead of hundreds.
                break;
            }
        }
    }
}

TEST (FracKernel, KeepsAConstantUnchanged)
{
    const std::vector<float> constant (256, 0.75f);

    for (const double setTo : { 64.5, 100.25, 64.9 })
    {
        FracKernel kernel;
        kernel.set (setTo);
        // A constant stays at 0.75 only if the kernel taps sum to one.
        EXPECT_NEAR (kernel.sampleAt (constant.data(), 150), 0.75f, 1.0e-6f) << "set " << setTo;
    }
}

} // namespace
} // namespace kestrom::measure
