/*
 * Checks the Blackman-Harris window generators, which return n float samples and write a sum
 * through their second argument. The checks cover exact values for a 4-sample window, the periodic
 * shape (near zero at index 0, a peak of one at n / 2, mirror symmetry around it), a sum near a0 *
 * n, empty output with a zero sum for n of zero, and a 7-term sum taken in double precision.
 */
#include "measure/windows.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kestrom::measure
{
namespace
{

TEST (Windows, BlackmanHarris4OfFourSamplesIsPeriodic)
{
    // Starting at -1 shows that the call overwrites sum rather than adding to it; an added sum
    // would end up one below the stored total.
    double sum = -1.0;
    const auto w = blackmanHarris4 (4, sum);

    ASSERT_EQ (w.size(), 4u);
    const float expected[] = { 0.00006f, 0.21747f, 1.0f, 0.21747f };
    for (size_t j = 0; j < 4; ++j)
        EXPECT_NEAR (w[j], expected[j], 1.0e-7f) << "sample " << j;

    double stored = 0.0;
    for (const float v : w)
        stored += v;
    // For the 4-term window the reported sum equals the double sum of the returned floats exactly,
    // so this uses EXPECT_EQ and no tolerance.
    EXPECT_EQ (sum, stored);
}

TEST (Windows, BothWindowsAreSymmetricPeakAtOneAndSumToTheirFirstTerm)
{
    struct Case
    {
        const char* name;
        std::vector<float> (*make) (int, double&);
        double firstTerm;   // a periodic cosine-sum window sums to a0 * n
        float valueTolerance;
    };

    const Case cases[] = {
        { "4-term", blackmanHarris4, 0.35875, 1.0e-6f },
        { "7-term", blackmanHarris7, 0.27105140069342, 1.0e-6f },
    };

    for (const auto& c : cases)
    {
        const int n = 16384;
        double sum = 0.0;
        const auto w = c.make (n, sum);

        ASSERT_EQ ((int) w.size(), n) << c.name;
        EXPECT_NEAR (w[(size_t) n / 2], 1.0f, c.valueTolerance) << c.name;
        EXPECT_LT (w[0], 1.0e-4f) << c.name;
        // Periodic symmetry pairs j with n - j, which leaves index 0 and n / 2 without a partner.
        for (int j = 1; j < n / 2; ++j)
            ASSERT_NEAR (w[(size_t) j], w[(size_t) (n - j)], 1.0e-7f) << c.name << " sample " << j;
        EXPECT_NEAR (sum, c.firstTerm * n, 1.0e-6 * n) << c.name;
    }

    double sum = -1.0;
    EXPECT_TRUE (blackmanHarris7 (0, sum).empty());
    EXPECT_EQ (sum, 0.0);
    sum = -1.0;
    EXPECT_TRUE (blackmanHarris4 (0, sum).empty());
    EXPECT_EQ (sum, 0.0);
}

TEST (Windows, SevenTermSumIsTakenBeforeRounding)
{
    const int n = 1000;
    double sum = 0.0;
    const auto w = blackmanHarris7 (n, sum);

    // The exact periodic sum is a0 * n; adding the float-rounded values would
    // miss it by far more than double rounding does.
    ASSERT_EQ ((int) w.size(), n);
    EXPECT_NEAR (sum, 0.27105140069342 * n, 1.0e-11);
}

} // namespace
} // namespace kestrom::measure
