#include "measure/latency_estimator.h"
#include "measure/test_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrom::measure
{
namespace
{

constexpr int order = 16;                      // as the Inspector uses it: N = 65536
constexpr int halfSize = (1 << order) / 2;     // samples analysed per estimate
constexpr int maxLag = 16384;                  // as the transfer analysis passes it
constexpr int signalSamples = 48000;
constexpr double pi = 3.141592653589793238462643383279502884;

/** x delayed by delaySamples (may be fractional) and scaled by gain, with a
    long Kaiser-windowed sinc in double: band-limited, and exact for whole delays. */
std::vector<float> delayed (const std::vector<float>& x, double delaySamples, double gain)
{
    constexpr int halfTaps = 256;
    constexpr double beta = 10.0;
    const auto i0 = [] (double v)
    {
        double term = 1.0, sum = 1.0;

        for (int k = 1; k < 60; ++k)
        {
            term *= (v / (2.0 * k)) * (v / (2.0 * k));
            sum += term;
        }

        return sum;
    };

    // y[n] = sum over m of h[m] x[n - whole - m], h[m] = windowed sinc (m - frac).
    const int whole = (int) std::floor (delaySamples);
    const double frac = delaySamples - whole;
    std::vector<double> h (2 * halfTaps + 1);

    for (int m = -halfTaps; m <= halfTaps; ++m)
    {
        const double t = m - frac;
        const double r = t / halfTaps;
        const double sinc = std::abs (t) < 1.0e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
        h[(size_t) (m + halfTaps)] = r * r < 1.0 ? sinc * i0 (beta * std::sqrt (1.0 - r * r)) / i0 (beta) : 0.0;
    }

    const int count = (int) x.size();
    std::vector<float> y ((size_t) count);

    for (int n = 0; n < count; ++n)
    {
        double sum = 0.0;

        for (int m = -halfTaps; m <= halfTaps; ++m)
        {
            const int k = n - whole - m;

            if (k >= 0 && k < count)
                sum += x[(size_t) k] * h[(size_t) (m + halfTaps)];
        }

        y[(size_t) n] = (float) (gain * sum);
    }

    return y;
}

class LatencyEstimatorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { estimator = std::make_unique<LatencyEstimator> (order); }
    static void TearDownTestSuite() { estimator.reset(); }

    // One estimator for every case, as the Inspector keeps one: nothing may
    // carry over from one estimate to the next.
    static std::unique_ptr<LatencyEstimator> estimator;
};

std::unique_ptr<LatencyEstimator> LatencyEstimatorTest::estimator;

struct DelayCase
{
    const char* name;
    double delaySamples;
    double gain;
    bool expectInverted;
    float expectedLatency;
    float tolerance;    // 0: the result must be exactly the expected whole number
};

TEST_F (LatencyEstimatorTest, FindsDelayAndPolarityOfDelayedPinkNoise)
{
    const auto input = testing::pinkNoise (signalSamples, 7);

    const DelayCase cases[] {
        { "whole delay of 100, snapped", 100.0, 1.0, false, 100.0f, 0.0f },
        { "half-sample delay, not snapped", 100.5, 1.0, false, 100.5f, 0.002f },
        { "fraction near a whole number is snapped", 100.01, 1.0, false, 100.0f, 0.0f },
        { "fraction beyond the snapping distance", 100.1, 1.0, false, 100.1f, 0.002f },
        { "inverted, whole delay", 100.0, -1.0, true, 100.0f, 0.0f },
        { "inverted and attenuated, fractional", 37.3, -0.25, true, 37.3f, 0.002f },
        { "no delay", 0.0, 1.0, false, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = delayed (input, c.delaySamples, c.gain);
        const auto result = estimator->estimate (input.data(), output.data(), signalSamples, maxLag);

        EXPECT_TRUE (result.found);
        EXPECT_EQ (result.inverted, c.expectInverted);
        EXPECT_GT (result.confidence, 20.0f);

        if (c.tolerance == 0.0f)
            EXPECT_EQ (result.latencySamples, c.expectedLatency);
        else
            EXPECT_NEAR (result.latencySamples, c.expectedLatency, c.tolerance);
    }
}

TEST_F (LatencyEstimatorTest, WithExactlyHalfTheSizeKeepsTheCoarseLag)
{
    // start = 0, so a lag of 100 would reach before the signal: the fine
    // stage is skipped and the fraction of 100.3 is not resolved.
    const auto input = testing::pinkNoise (halfSize, 11);
    const auto output = delayed (input, 100.3, 1.0);

    const auto result = estimator->estimate (input.data(), output.data(), halfSize, maxLag);

    EXPECT_TRUE (result.found);
    EXPECT_FALSE (result.inverted);
    EXPECT_EQ (result.latencySamples, 100.0f);
}

struct UnusableCase
{
    const char* name;
    std::vector<float> input;
    std::vector<float> output;
    int numSamples;
};

TEST_F (LatencyEstimatorTest, ReportsNotFoundForUnusableSignals)
{
    const auto noise = testing::whiteNoise (signalSamples, 3);

    const UnusableCase cases[] {
        { "silent output", noise, std::vector<float> ((size_t) signalSamples, 0.0f), signalSamples },
        { "constant output", noise, std::vector<float> ((size_t) signalSamples, 0.5f), signalSamples },
        { "silent input", std::vector<float> ((size_t) signalSamples, 0.0f), noise, signalSamples },
        { "one sample fewer than half the size", noise, noise, halfSize - 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = estimator->estimate (c.input.data(), c.output.data(), c.numSamples, maxLag);

        EXPECT_FALSE (result.found);
        EXPECT_FALSE (result.inverted);
        EXPECT_EQ (result.latencySamples, 0.0f);
        EXPECT_EQ (result.confidence, 0.0f);
    }
}

TEST_F (LatencyEstimatorTest, DoesNotFindADelayBetweenUnrelatedNoises)
{
    // The largest of 16385 lags of an unrelated correlation lies a few
    // standard deviations out; it must stay clear of the threshold of 6
    // every time, not only for a lucky pair.
    for (std::uint32_t seed = 20; seed < 36; seed += 2)
    {
        const auto input = testing::whiteNoise (signalSamples, seed);
        const auto output = testing::whiteNoise (signalSamples, seed + 1);
        const auto result = estimator->estimate (input.data(), output.data(), signalSamples, maxLag);

        EXPECT_FALSE (result.found) << "seeds " << seed << ", " << seed + 1;
        EXPECT_EQ (result.latencySamples, 0.0f) << "seeds " << seed << ", " << seed + 1;
        EXPECT_GT (result.confidence, 0.0f) << "seeds " << seed << ", " << seed + 1;
        EXPECT_LT (result.confidence, 5.0f) << "seeds " << seed << ", " << seed + 1;
    }
}

} // namespace
} // namespace kestrom::measure
