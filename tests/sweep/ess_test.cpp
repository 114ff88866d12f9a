/*
 * Checks the exponential sine sweep from makeEss, its inverse spectrum from inverseOf and the
 * deconvolve path that uses it. An Ess carries the sweep samples with its rate, f1 and f2.
 * inverseOf(order) gives 2^(order-1)+1 spectrum bins, and deconvolve(order) returns 2^order
 * response samples. The tests pin the sweep's shape and lengths, where impulses and harmonics land
 * after deconvolution, and that a silent sweep stays finite.
 */
#include "sweep/ess.h"

#include "sweep/deconvolution.h"
#include "sweep/fft_engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrom::sweep
{
namespace
{

/** Smallest order whose transform holds n samples. */
int orderFor (size_t n)
{
    // Starting at 1 means n of 0, 1 and 2 all give order 1; for n = 5, 2 and 4 are too small and 8
    // fits, giving 3.
    int order = 1;
    while ((size_t { 1 } << order) < n)
        ++order;
    return order;
}

size_t peakIndex (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    // Ties keep the earlier index, and an empty range returns from itself.
    size_t best = from;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

TEST (Ess, RatesAndLengthsOfTheViewsSweeps)
{
    // rate is the sweep's time constant in seconds; samples is the exact length makeEss produces,
    // which is not seconds * fs.
    struct Case { double fs, f1, f2, seconds, rate, f2Used; size_t samples; };
    const Case cases[] = {
        { 48000.0, 4.0, 23520.0, 6.5, 0.75, 23520.0, 312456 },    // Hammerstein at 48 kHz
        { 48000.0, 15.0, 23520.0, 2.7, 0.4, 23520.0, 141266 },    // reverb at 48 kHz
        { 44100.0, 4.0, 21609.0, 6.5, 0.75, 21609.0, 284266 },    // Hammerstein at 44.1 kHz
        { 44100.0, 4.0, 30000.0, 6.5, 0.75, 21609.0, 284266 },    // end frequency above 0.49 fs is clamped
    };

    for (const auto& c : cases)
    {
        const auto ess = makeEss (c.fs, c.f1, c.f2, c.seconds, 1.0f);
        EXPECT_DOUBLE_EQ (ess.rate, c.rate) << c.fs << " Hz from " << c.f1;
        EXPECT_DOUBLE_EQ (ess.f2, c.f2Used) << c.fs << " Hz from " << c.f1;
        EXPECT_EQ (ess.signal.size(), c.samples) << c.fs << " Hz from " << c.f1;
        // 4 * 0.75 = 3 and 15 * 0.4 = 6, so each case meets this.
        EXPECT_EQ (ess.f1 * ess.rate, std::round (ess.f1 * ess.rate)) << "f1 * rate is whole, so harmonics line up";
    }
}

TEST (Ess, StartsAtPhaseZeroAndFadesToZero)
{
    // Lengths below and above 2048 samples: the fade spans n/8, at most 256.
    for (const double seconds : { 0.002, 0.02, 0.2, 2.7 })
    {
        const auto ess = makeEss (48000.0, 1000.0, 23520.0, seconds, 0.5f);   // a high f1 allows short sweeps
        const int n = (int) ess.signal.size();
        ASSERT_GT (n, 8) << seconds << " s";
        // n / 8 reaches the 256 cap at n = 2048.
        const int K = std::min (n / 8, 256);

        EXPECT_EQ (ess.signal.front(), 0.0f) << seconds << " s";
        EXPECT_EQ (ess.signal.back(), 0.0f) << seconds << " s";

        // The unfaded sweep: level sin(2 pi f1 L (e^(t/L) - 1)), its frequency f1 e^(t/L).
        const auto raw = [&] (int j)
        {
            // EXPECT_EQ below needs bit-identical floats, so this must evaluate the same
            // expression, in the same order, as makeEss.
            return (float) (0.5 * std::sin (2.0 * M_PI * ess.f1 * ess.rate * (std::exp (j / 48000.0 / ess.rate) - 1.0)));
        };
        // The three samples just before the fade must be untouched.
        for (int j = n - K - 3; j < n - K; ++j)
            EXPECT_EQ (ess.signal[(size_t) j], raw (j)) << "before the fade, sample " << j << " of " << n;
        for (int k = 1; k < K; ++k)
        {
            const int j = n - 1 - k;
            // A raised-cosine ramp: at k = K / 2 the factor is 0.5, and it nears 0 at the last
            // sample.
            const float factor = (float) (0.5 - 0.5 * std::cos (k * M_PI / K));
            EXPECT_FLOAT_EQ (ess.signal[(size_t) j], raw (j) * factor) << "fade sample " << k << " of " << K;
        }
    }

    // Zero duration gives no samples rather than a minimal sweep.
    EXPECT_TRUE (makeEss (48000.0, 15.0, 23520.0, 0.0, 1.0f).signal.empty());
}

TEST (Ess, InverseFilterIsZeroOutsideTheBandAndAtTheEnds)
{
    const auto ess = makeEss (48000.0, 15.0, 23520.0, 2.7, 1.0f);
    const int order = 18;
    const auto H = inverseOf (ess, order);
    // 48000 / 262144 is about 0.183 Hz per bin.
    const double binHz = 48000.0 / (1 << order);

    ASSERT_EQ (H.size(), (size_t) (1 << 17) + 1);
    EXPECT_EQ (H.front(), std::complex<double>());
    EXPECT_EQ (H.back(), std::complex<double>());

    int zeroOutside = 0, outside = 0, nonZeroInside = 0;
    for (size_t k = 0; k < H.size(); ++k)
    {
        const double f = (double) k * binHz;
        if (f < ess.f1 || f > ess.f2)
        {
            ++outside;
            zeroOutside += H[k] == std::complex<double>() ? 1 : 0;
        }
        else if (f > 1.5 * ess.f1 && f < 0.96 * ess.f2)
        {
            nonZeroInside += std::abs (H[k]) > 0.0 ? 1 : 0;
        }
    }
    EXPECT_EQ (zeroOutside, outside);
    // 22.5 Hz to about 22579 Hz at 0.183 Hz per bin is roughly 123000 bins.
    EXPECT_GT (nonZeroInside, 100000);
}

TEST (Ess, SweepDeconvolvedByItselfIsTheBandWeightAtIndexZero)
{
    for (const float level : { 1.0f, 0.01f })
    {
        const auto ess = makeEss (48000.0, 15.0, 23520.0, 2.7, level);
        // The transform is twice the sweep so the circular result does not wrap onto itself.
        const int order = orderFor (ess.signal.size() * 2);
        const auto d = deconvolve (ess, ess.signal, order);
        const size_t N = size_t { 1 } << order;
        ASSERT_EQ (d.size(), N);

        // Both levels peak at index 0, so the level is divided out of the inverse.
        EXPECT_EQ (peakIndex (d), 0u) << "level " << level;

        // Its spectrum is the band weight: 1 from sqrt(2) f1 to 0.97 f2 (to
        // the regularisation's 1e-7 and float rounding), 0 outside f1 .. f2.
        const auto D = rfft (d, order);
        const double binHz = 48000.0 / (double) N;
        double worstInBand = 0.0, worstOutside = 0.0;
        for (size_t k = 1; k < D.size(); ++k)
        {
            const double f = (double) k * binHz;
            if (f > 1.5 * ess.f1 && f < 0.96 * ess.f2)
                worstInBand = std::max (worstInBand, std::abs (std::abs (D[k]) - 1.0));
            else if (f < ess.f1 * 0.9 || f > ess.f2 * 1.01)
                worstOutside = std::max (worstOutside, std::abs (D[k]));
        }
        EXPECT_LT (worstInBand, 1.0e-3) << "level " << level;
        EXPECT_LT (worstOutside, 1.0e-3) << "level " << level;
    }
}

TEST (Ess, DelayAndSecondHarmonicLandWhereTheSynchronisedSweepPutsThem)
{
    const auto ess = makeEss (48000.0, 15.0, 23520.0, 2.7, 0.5f);
    const int order = 19;
    const size_t N = size_t { 1 } << order;

    // A delay of 1234 samples moves the impulse there.
    std::vector<float> delayed (1234, 0.0f);
    delayed.insert (delayed.end(), ess.signal.begin(), ess.signal.end());
    // A delay of 1234 zero samples must appear as a peak at index 1234.
    EXPECT_EQ (peakIndex (deconvolve (ess, delayed, order)), 1234u);

    // A square law: sin^2 = (1 - cos 2phi) / 2 holds a second harmonic whose
    // response lies ln(2) * rate * fs samples before the linear one (wrapped).
    std::vector<float> squared (ess.signal.size());
    for (size_t i = 0; i < squared.size(); ++i)
        squared[i] = ess.signal[i] * ess.signal[i];
    const auto d = deconvolve (ess, squared, order);
    // ln 2 * 0.4 * 48000 is about 13308 samples, so the expected index is about 510980 of 524288.
    const double advance = std::log (2.0) * ess.rate * 48000.0;
    const auto expected = (double) N - advance;
    // Only the upper half is searched, which excludes the linear peak at 0.
    const auto found = (double) peakIndex (d, N / 2, N);
    EXPECT_NEAR (found, expected, 2.0);
}

TEST (Ess, SilentSweepGivesAZeroInverseAndNothingNonFinite)
{
    const auto ess = makeEss (48000.0, 15.0, 23520.0, 2.7, 0.0f);
    // A zero level still yields a full-length sweep, all zeros.
    ASSERT_FALSE (ess.signal.empty());
    for (const float v : ess.signal)
        ASSERT_EQ (v, 0.0f);

    const auto H = inverseOf (ess, 18);
    for (const auto& h : H)
        ASSERT_EQ (h, std::complex<double>());

    // A non-zero recording against a zero inverse must give zeros, not NaN or infinity.
    std::vector<float> recorded (200000, 0.25f);   // whatever came back
    for (const float v : deconvolve (ess, recorded, 18))
        ASSERT_EQ (v, 0.0f);
}

TEST (Ess, OrderForHoldsTheWholeRecordingInTheSmallestTransform)
{
    struct Case { std::size_t samples; int order; };
    // Each case is the smallest order whose 2^order is at least the sample count; 2^20 + 1 needs
    // 21.
    const Case cases[] = { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 2 }, { 4, 2 }, { 5, 3 },
                           { std::size_t { 1 } << 20, 20 }, { (std::size_t { 1 } << 20) + 1, 21 } };

    for (const auto& c : cases)
        EXPECT_EQ (orderFor (c.samples), c.order) << c.samples << " samples";
}

} // namespace
} // namespace kestrom::sweep
