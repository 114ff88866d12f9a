#include "sweep/fft_engine.h"

#include <gtest/gtest.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <set>
#include <thread>

namespace kestrom::sweep
{
namespace
{
using Complex = std::complex<double>;

std::vector<Complex> randomComplex (size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<Complex> x (n);
    for (auto& v : x)
        v = Complex (uniform (generator), uniform (generator));
    return x;
}

std::vector<float> randomReal (size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = uniform (generator);
    return x;
}

/** The textbook O(n^2) transform, with the angle reduced modulo n so that it
    stays exact for every n the tests use. */
std::vector<Complex> plainDft (const std::vector<Complex>& x, bool inverse)
{
    const size_t n = x.size();
    std::vector<Complex> y (n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k)
    {
        Complex sum;
        for (size_t t = 0; t < n; ++t)
            sum += x[t] * std::polar (1.0, sign * 2.0 * M_PI * (double) ((k * t) % n) / (double) n);
        y[k] = inverse ? sum / (double) n : sum;
    }
    return y;
}

double maxDifference (const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

/** Rounding of a radix-2 transform grows with log2 n and the values' size:
    allow 1e-15 per stage of the RMS of the spectrum, times 16. A wrong twiddle,
    a missed stage or a block seam gives errors of the spectrum's own size. */
double toleranceFor (size_t n, double rmsSpectrum)
{
    return 16.0e-15 * std::log2 ((double) std::max<size_t> (n, 2)) * rmsSpectrum;
}

TEST (FftEngine, EmptyAndSingleElementAreLeftAlone)
{
    for (const bool inverse : { false, true })
    {
        std::vector<Complex> empty;
        fft (empty, inverse);
        EXPECT_TRUE (empty.empty());

        std::vector<Complex> one { Complex (3.0, -2.0) };
        fft (one, inverse);
        EXPECT_EQ (one[0], Complex (3.0, -2.0)) << "inverse " << inverse;
    }
}

TEST (FftEngine, ImpulseGivesAllOnesAndRoundTripRestores)
{
    for (const size_t n : { 2u, 4u, 8u, 1024u, 16384u })
    {
        std::vector<Complex> impulse (n);
        impulse[0] = 1.0;
        fft (impulse, false);
        for (size_t k = 0; k < n; ++k)
            ASSERT_NEAR (std::abs (impulse[k] - Complex (1.0, 0.0)), 0.0, 1.0e-15) << "n " << n << " bin " << k;

        const auto x = randomComplex (n, 11);
        auto y = x;
        fft (y, false);
        fft (y, true);
        EXPECT_LT (maxDifference (x, y), 1.0e-14) << "n " << n;
    }
}

TEST (FftEngine, MatchesPlainDftForSmallLengthsBothWays)
{
    for (size_t n = 2; n <= 256; n *= 2)
    {
        for (const bool inverse : { false, true })
        {
            const auto x = randomComplex (n, (unsigned) n);
            auto y = x;
            fft (y, inverse);
            const auto expected = plainDft (x, inverse);
            EXPECT_LT (maxDifference (y, expected), 1.0e-12) << "n " << n << " inverse " << inverse;
        }
    }
}

TEST (FftEngine, ComplexTransformMatchesFftwUpTo2To20IncludingTheBlockedStages)
{
    // 8192 complex values are the block size: lengths above it run their
    // short stages block by block, then the long ones over the whole array.
    for (int order = 1; order <= 20; ++order)
    {
        const size_t n = size_t { 1 } << order;
        const auto x = randomComplex (n, (unsigned) order);

        std::vector<Complex> reference (n);
        auto* in = reinterpret_cast<fftw_complex*> (const_cast<Complex*> (x.data()));
        auto plan = fftw_plan_dft_1d ((int) n, in, reinterpret_cast<fftw_complex*> (reference.data()),
                                      FFTW_FORWARD, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
        fftw_execute (plan);
        fftw_destroy_plan (plan);

        auto y = x;
        fft (y, false);
        const double rms = std::sqrt ((double) n * 2.0 / 3.0);   // |X| of uniform complex noise
        EXPECT_LT (maxDifference (y, reference), toleranceFor (n, rms)) << "order " << order;
    }
}

TEST (FftEngine, RealTransformsMatchFftwUpTo2To21)
{
    for (int order = 1; order <= 21; ++order)
    {
        const size_t N = size_t { 1 } << order;
        const auto x = randomReal (N, (unsigned) (100 + order));

        std::vector<double> in (x.begin(), x.end());
        std::vector<Complex> reference (N / 2 + 1);
        auto plan = fftw_plan_dft_r2c_1d ((int) N, in.data(), reinterpret_cast<fftw_complex*> (reference.data()), FFTW_ESTIMATE);
        fftw_execute (plan);
        fftw_destroy_plan (plan);

        const auto X = rfft (x, order);
        ASSERT_EQ (X.size(), N / 2 + 1);
        const double rms = std::sqrt ((double) N / 3.0);
        EXPECT_LT (maxDifference (X, reference), toleranceFor (N, rms)) << "order " << order;

        // Inverse against FFTW's unnormalised c2r divided by N; both round to float.
        std::vector<double> back (N);
        auto spectrum = reference;
        auto inversePlan = fftw_plan_dft_c2r_1d ((int) N, reinterpret_cast<fftw_complex*> (spectrum.data()), back.data(), FFTW_ESTIMATE);
        fftw_execute (inversePlan);
        fftw_destroy_plan (inversePlan);

        const auto y = irfft (reference, order);
        ASSERT_EQ (y.size(), N);
        double worst = 0.0;
        for (size_t t = 0; t < N; ++t)
            worst = std::max (worst, std::abs ((double) y[t] - back[t] / (double) N));
        EXPECT_LT (worst, 1.0e-6) << "order " << order;   // float rounding of values up to 1

        double roundTrip = 0.0;
        for (size_t t = 0; t < N; ++t)
            roundTrip = std::max (roundTrip, (double) std::abs (y[t] - x[t]));
        EXPECT_LT (roundTrip, 1.0e-6) << "order " << order;
    }
}

TEST (FftEngine, RealTransformEdgeCases)
{
    // Empty input: all bins zero.
    const auto empty = rfft ({}, 4);
    ASSERT_EQ (empty.size(), 9u);
    for (const auto& v : empty)
        EXPECT_EQ (v, Complex());

    // A longer input uses only its first N samples.
    auto longer = randomReal (64, 3);
    const auto first32 = std::vector<float> (longer.begin(), longer.begin() + 32);
    EXPECT_LT (maxDifference (rfft (longer, 5), rfft (first32, 5)), 1.0e-15);

    // A shorter one is zero-padded.
    auto padded = std::vector<float> (longer.begin(), longer.begin() + 20);
    auto explicitPad = padded;
    explicitPad.resize (32, 0.0f);
    EXPECT_LT (maxDifference (rfft (padded, 5), rfft (explicitPad, 5)), 1.0e-15);

    // Bins 0 and N/2 of a real signal are real; a cosine of k0 cycles puts N/2 into bin k0.
    for (const int order : { 3, 10, 16 })
    {
        const size_t N = size_t { 1 } << order;
        const auto X = rfft (randomReal (N, 5), order);
        EXPECT_NEAR (X[0].imag(), 0.0, 1.0e-12) << "order " << order;
        EXPECT_NEAR (X[N / 2].imag(), 0.0, 1.0e-12) << "order " << order;

        const size_t k0 = N / 8 + 1;
        std::vector<float> cosine (N);
        for (size_t t = 0; t < N; ++t)
            cosine[t] = (float) std::cos (2.0 * M_PI * (double) ((k0 * t) % N) / (double) N);
        const auto C = rfft (cosine, order);
        for (size_t k = 0; k <= N / 2; ++k)
            EXPECT_NEAR (std::abs (C[k]), k == k0 ? N / 2.0 : 0.0, 1.0e-4 * (double) N) << "order " << order << " bin " << k;
    }

    // irfft reads bins 0 .. N/2 only.
    auto spectrum = rfft (randomReal (16, 9), 4);
    const auto reference = irfft (spectrum, 4);
    spectrum.push_back (Complex (1.0e6, -1.0e6));
    EXPECT_EQ (irfft (spectrum, 4), reference);
}

TEST (FftEngine, TwiddleTablesAreSharedAndExact)
{
    const auto& a = twiddlesFor (4096);
    const auto& b = twiddlesFor (4096);
    EXPECT_EQ (&a, &b);
    ASSERT_EQ (a.cosines.size(), 2048u);
    ASSERT_EQ (a.negSines.size(), 2048u);
    for (const size_t j : { 0u, 1u, 512u, 1024u, 2047u })
    {
        EXPECT_NEAR (a.cosines[j], std::cos (2.0 * M_PI * (double) j / 4096.0), 1.0e-16) << "entry " << j;
        EXPECT_NEAR (a.negSines[j], -std::sin (2.0 * M_PI * (double) j / 4096.0), 1.0e-16) << "entry " << j;
    }
}

TEST (FftEngine, TwiddlesForFromManyThreadsBuildsEachTableOnce)
{
    // Lengths nothing else in this process has asked for, so that every table
    // is built here, by whichever thread comes first, while the others wait
    // or look it up.
    const std::vector<size_t> lengths { size_t { 1 } << 17, size_t { 1 } << 18, 3u << 10, 5u << 12 };
    constexpr int threads = 8;
    std::vector<std::vector<const Twiddles*>> seen (threads);
    std::vector<std::thread> workers;

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
        {
            for (size_t i = 0; i < lengths.size(); ++i)
                seen[(size_t) t].push_back (&twiddlesFor (lengths[(i + (size_t) t) % lengths.size()]));
        });
    for (auto& w : workers)
        w.join();

    for (size_t i = 0; i < lengths.size(); ++i)
    {
        std::set<const Twiddles*> distinct;
        for (int t = 0; t < threads; ++t)
            distinct.insert (seen[(size_t) t][(i + lengths.size() - (size_t) t % lengths.size()) % lengths.size()]);
        EXPECT_EQ (distinct.size(), 1u) << "length " << lengths[i];

        const auto& table = **distinct.begin();
        const size_t n = lengths[i];
        ASSERT_EQ (table.cosines.size(), n / 2) << "length " << n;
        const size_t j = n / 2 - 1;     // the last entry is filled only once the table is complete
        EXPECT_NEAR (table.cosines[j], std::cos (2.0 * M_PI * (double) j / (double) n), 1.0e-15);
        EXPECT_NEAR (table.negSines[j], -std::sin (2.0 * M_PI * (double) j / (double) n), 1.0e-15);
    }
}

} // namespace
} // namespace kestrom::sweep
