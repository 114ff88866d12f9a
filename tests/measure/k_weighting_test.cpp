/*
 * Tests KWeighting, a filter made of a shelf biquad and a high-pass biquad, each stored as b0, b1,
 * b2, a1, a2. The filter is prepared for a sample rate and then run one sample at a time. The
 * coefficients are checked at 48 kHz, settled sine gains at three frequencies, and momentary
 * loudness of pink noise against the libebur128 meter at three sample rates.
 */
#include "measure/k_weighting.h"
#include "measure/test_noise.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrom::measure
{
namespace
{

constexpr double pi = 3.141592653589793238462643383279502884;
constexpr double loudnessOffsetDb = -0.691;   // the loudness formula's offset for a K-weighted mean square

// Averages from index from to the end; from must be below the size, or the division is by zero.
double meanSquare (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;

    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];

    return sum / (double) (x.size() - from);
}

// A fresh filter on each call starts from zero state, so every test measures from the same start.
std::vector<float> weighted (const std::vector<float>& x, double sampleRate)
{
    KWeighting filter;
    filter.prepare (sampleRate);
    std::vector<float> y (x.size());

    for (size_t i = 0; i < x.size(); ++i)
        y[i] = filter.process (x[i]);

    return y;
}

TEST (KWeighting, CoefficientsAt48kHzMatchTheTabulatedFilter)
{
    KWeighting filter;
    filter.prepare (48000.0);

    struct Case { const char* name; double actual; double expected; };

    const Case cases[] {
        { "shelf b0", filter.shelf[0], 1.53512485958697 },
        { "shelf b1", filter.shelf[1], -2.69169618940638 },
        { "shelf b2", filter.shelf[2], 1.19839281085285 },
        { "shelf a1", filter.shelf[3], -1.69065929318241 },
        { "shelf a2", filter.shelf[4], 0.73248077421585 },
        { "high-pass b0", filter.highPass[0], 1.0 },
        { "high-pass b1", filter.highPass[1], -2.0 },
        { "high-pass b2", filter.highPass[2], 1.0 },
        { "high-pass a1", filter.highPass[3], -1.99004745483398 },
        { "high-pass a2", filter.highPass[4], 0.99007225036621 },
    };

    // A 1e-12 tolerance requires the coefficients to match to almost full double precision.
    for (const auto& c : cases)
        EXPECT_NEAR (c.actual, c.expected, 1.0e-12) << c.name;
}

TEST (KWeighting, SteadySineGainsAt48kHz)
{
    constexpr double sampleRate = 48000.0;
    constexpr int numSamples = 4 * 48000;
    constexpr size_t settledFrom = 2 * 48000;   // the 38 Hz high-pass has long settled after 2 s

    struct Case { double frequencyHz; double expectedDb; double toleranceDb; };

    // The +0.691 dB at 997 Hz cancels loudnessOffsetDb. 20 Hz sits on the steep high-pass slope
    // and gets a looser tolerance.
    const Case cases[] {
        { 997.0, 0.691, 0.002 },
        { 20.0, -13.3, 0.1 },
        { 10000.0, 4.04, 0.01 },
    };

    for (const auto& c : cases)
    {
        std::vector<float> sine ((size_t) numSamples);

        for (int i = 0; i < numSamples; ++i)
            sine[(size_t) i] = (float) std::sin (2.0 * pi * c.frequencyHz * i / sampleRate);

        const auto out = weighted (sine, sampleRate);
        // Input and output are averaged over the same settled span, so the sine's own power
        // cancels and only the filter gain remains.
        const double gainDb = 10.0 * std::log10 (meanSquare (out, settledFrom) / meanSquare (sine, settledFrom));

        EXPECT_NEAR (gainDb, c.expectedDb, c.toleranceDb) << "at " << c.frequencyHz << " Hz";
    }
}

TEST (KWeighting, PinkNoiseLoudnessAgreesWithAnIndependentMeter)
{
    constexpr int windowMs = 400;      // the meter's momentary window, needing no larger buffer
    constexpr int settleWindows = 5;   // 2 s for both filters to settle
    constexpr int numWindows = 15;

    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        // A 400 ms window is 17640 samples at 44.1 kHz, 19200 at 48 kHz and 38400 at 96 kHz.
        const auto windowSamples = (size_t) sampleRate * windowMs / 1000;
        const auto pink = testing::pinkNoise ((int) (windowSamples * numWindows), 5);
        const auto ours = weighted (pink, sampleRate);

        // One channel in mode M gives the meter's momentary loudness over the window fed last.
        ebur128_state* meter = ebur128_init (1, (unsigned long) sampleRate, EBUR128_MODE_M);
        ASSERT_NE (meter, nullptr);
        double largestDifferenceDb = 0.0;

        for (int w = 0; w < numWindows; ++w)
        {
            const size_t first = (size_t) w * windowSamples;
            // Each window is fed before the meter is queried, so its latest 400 ms is exactly
            // window w.
            ASSERT_EQ (ebur128_add_frames_float (meter, pink.data() + first, windowSamples), EBUR128_SUCCESS);

            // The first five windows (2 s) are fed but not compared, letting both filters settle.
            if (w < settleWindows)
                continue;

            double theirs = 0.0;
            ASSERT_EQ (ebur128_loudness_window (meter, windowMs, &theirs), EBUR128_SUCCESS);

            // The same 400 ms slice of our own output is scored with the loudness formula.
            const std::vector<float> window (ours.begin() + (long) first, ours.begin() + (long) (first + windowSamples));
            const double mine = loudnessOffsetDb + 10.0 * std::log10 (meanSquare (window, 0));
            largestDifferenceDb = std::max (largestDifferenceDb, std::abs (mine - theirs));
        }

        ebur128_destroy (&meter);
        // The two meters must agree to within 0.05 dB in every compared window.
        EXPECT_LT (largestDifferenceDb, 0.05) << "at " << sampleRate << " Hz";
    }
}

} // namespace
} // namespace kestrom::measure
