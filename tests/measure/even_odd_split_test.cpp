/*
 * Tests evenOddFromCurve, which reads per-bin counts, input sums and output sums of a level curve
 * together with a minimum sample count, and writes even and odd figures into an AnalysisSnapshot.
 * LevelBins builds those arrays from random levels taken in mirrored pairs. The first test checks
 * that an odd-symmetric shape puts the snapshot's noise ratio on the odd figure, and an even or
 * offset shape puts it on the even figure. The second test checks that thin or unusable input
 * clears evenOddValid and leaves the earlier figures as they were.
 */
#include "measure/even_odd_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace kestrom::measure
{
namespace
{

/** Level-bin accumulators of a curve y = shape (x), built from input levels
    that come in mirrored pairs x and -x, sorted into 64 bins over [-1, 1]. */
struct LevelBins
{
    std::array<double, levelBinCount> counts {};
    std::array<double, levelBinCount> inputSums {};
    std::array<double, levelBinCount> outputSums {};

    LevelBins (const std::function<double (double)>& shape, int pairs)
    {
        // A fixed seed makes the bins the same on every run, so the expected figures stay
        // deterministic.
        std::mt19937 generator (9);
        std::uniform_real_distribution<double> uniform (0.0, 1.0);
        for (int i = 0; i < pairs; ++i)
        {
            const double x = uniform (generator);
            // Positive levels land in the upper half. With 64 bins, x = 0.3 gives 32 + 9 = 41, and
            // x close to 1 would give 64, which the min clamps to 63.
            const int upper = std::min (levelBinCount - 1, levelBinCount / 2 + (int) (x * (levelBinCount / 2)));
            add (upper, x, shape (x));
            // The mirrored level goes to the mirrored bin (41 maps to 22), so the two halves hold
            // exactly symmetric inputs.
            add (levelBinCount - 1 - upper, -x, shape (-x));
        }
    }

    void add (int bin, double x, double y)
    {
        counts[(size_t) bin] += 1.0;
        inputSums[(size_t) bin] += x;
        outputSums[(size_t) bin] += y;
    }
};

TEST (EvenOddFromCurve, OddAndEvenNonlinearitiesLandOnTheirSide)
{
    struct Case
    {
        const char* what;
        std::function<double (double)> shape;
        bool odd;
    };

    const Case cases[] = {
        { "y = x + 0.1 x^3", [] (double x) { return x + 0.1 * x * x * x; }, true },
        { "y = 0.7 x - 0.05 x^3", [] (double x) { return 0.7 * x - 0.05 * x * x * x; }, true },
        { "y = x + 0.1 x^2", [] (double x) { return x + 0.1 * x * x; }, false },
        { "y = 2 x + 0.02 x^2 + 0.3 (offset)", [] (double x) { return 2.0 * x + 0.02 * x * x + 0.3; }, false },
    };

    const float noiseRatioDb = -40.0f;
    for (const auto& c : cases)
    {
        // 20000 pairs give 40000 samples, well above the 2000 minimum passed below.
        const LevelBins bins (c.shape, 20000);
        auto s = std::make_unique<AnalysisSnapshot>();
        s->noiseRatioDb = noiseRatioDb;
        evenOddFromCurve (bins.counts, bins.inputSums, bins.outputSums, 2000.0, *s);

        ASSERT_TRUE (s->evenOddValid) << c.what;
        const float dominant = c.odd ? s->oddDb : s->evenDb;
        const float other = c.odd ? s->evenDb : s->oddDb;
        EXPECT_NEAR (dominant, noiseRatioDb, 1.0e-3f) << c.what;
        // A power of 1e-12 is -120 dB, so the side with no energy sits 120 dB under the noise
        // ratio.
        EXPECT_NEAR (other, noiseRatioDb - 120.0f, 1.0e-3f) << c.what << ": the 1e-12 floor";
    }
}

TEST (EvenOddFromCurve, TooLittleToGoOnLeavesTheFiguresAlone)
{
    const auto cubic = [] (double x) { return x + 0.1 * x * x * x; };

    struct Case
    {
        const char* what;
        int pairs;
        double minSamples;
        float noiseRatioDb;
        std::function<double (double)> shape;
    };

    // 1000 pairs make exactly 2000 samples, so a count equal to minSamples must already count as
    // too few.
    const Case cases[] = {
        { "samples equal to the minimum", 1000, 2000.0, -40.0f, cubic },
        { "noise ratio at -119 dB", 20000, 2000.0, -119.0f, cubic },
        { "no input level", 20000, 2000.0, -40.0f, [] (double) { return 0.5; } },
        { "a perfectly linear curve", 20000, 2000.0, -40.0f, [] (double x) { return 0.5 * x; } },
    };

    for (const auto& c : cases)
    {
        LevelBins bins (c.shape, c.pairs);
        // Clearing only the input sums keeps the counts and outputs, so the missing input level is
        // the only thing wrong.
        if (std::string (c.what) == "no input level")
            bins.inputSums.fill (0.0);

        auto s = std::make_unique<AnalysisSnapshot>();
        s->noiseRatioDb = c.noiseRatioDb;
        // These marker values let the checks below show that a rejected curve leaves every figure
        // untouched.
        s->evenDb = -55.0f;
        s->oddDb = -66.0f;
        s->evenOddValid = true;
        evenOddFromCurve (bins.counts, bins.inputSums, bins.outputSums, c.minSamples, *s);

        EXPECT_FALSE (s->evenOddValid) << c.what;
        EXPECT_EQ (s->evenDb, -55.0f) << c.what;
        EXPECT_EQ (s->oddDb, -66.0f) << c.what;
    }
}

} // namespace
} // namespace kestrom::measure
