#include "sweep/hammerstein.h"

#include "measure/frequency_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace kestrom::sweep
{
namespace
{

constexpr double fs = 48000.0;

/** A biquad (direct form I, double), for branch filters whose response the
    tests know exactly. */
struct Biquad
{
    double b0, b1, b2, a1, a2;

    static Biquad lowPass (double f0, double q) { return make (f0, q, true); }
    static Biquad highPass (double f0, double q) { return make (f0, q, false); }

    /** |H(e^(i 2 pi f / fs))| */
    double magnitude (double f) const
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * M_PI * f / fs);
        return std::abs ((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
    }

    std::vector<double> run (const std::vector<double>& x) const
    {
        std::vector<double> y (x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            y[i] = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x[i]; y2 = y1; y1 = y[i];
        }
        return y;
    }

private:
    static Biquad make (double f0, double q, bool low)
    {
        const double w = 2.0 * M_PI * f0 / fs, alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1.0 + alpha;
        const double b1 = low ? (1.0 - c) : -(1.0 + c);
        const double b0 = low ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0;
        return { b0 / a0, b1 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    }
};

/** The Hammerstein view's sweep at a level, with its calibration and the
    order of its render, made once per level and kept for the test process. */
struct Measured
{
    Ess ess;
    int order = 0;
    Calibration calibration;
};

const Measured& sweepAt (float level)
{
    static std::map<float, std::unique_ptr<Measured>> made;
    auto& entry = made[level];
    if (entry == nullptr)
    {
        entry = std::make_unique<Measured>();
        entry->ess = makeEss (fs, 4.0, 0.49 * fs, 6.5, level);
        entry->order = 1;
        while ((size_t { 1 } << entry->order) < (size_t) (0.5 * fs) + entry->ess.signal.size())
            ++entry->order;
        entry->calibration = calibrate (entry->ess, 7, entry->order);
    }
    return *entry;
}

/** Plays the sweep (padded to the render length) through a processor given as
    a function of the whole input, and identifies the model as the view does. */
HammersteinRun identify (float level, const std::function<std::vector<double> (const std::vector<double>&)>& processor)
{
    const auto& m = sweepAt (level);
    std::vector<double> input (size_t { 1 } << m.order, 0.0);
    std::copy (m.ess.signal.begin(), m.ess.signal.end(), input.begin());

    const auto output = processor (input);
    const auto response = deconvolve (m.ess, std::vector<float> (output.begin(), output.end()), m.order);

    auto run = std::make_unique<HammersteinRun>();
    hammerstein (m.ess, response, 0.0, m.calibration, *run);
    return *run;
}

std::vector<double> power (const std::vector<double>& x, int m)
{
    std::vector<double> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = std::pow (x[i], m);
    return y;
}

TEST (Hammerstein, WireHasAUnitLinearBranchInEveryOrderAndNothingAbove)
{
    const auto run = identify (0.5f, [] (const std::vector<double>& x) { return x; });
    ASSERT_TRUE (run.measured);
    EXPECT_EQ (run.harmonics, 7);
    EXPECT_NEAR (run.levelDb, -6.0206f, 1.0e-3f);

    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = measure::gridFrequencyHz (j);
        ASSERT_TRUE (run.harmonicValid[0][j]) << f << " Hz";
        EXPECT_NEAR (run.harmonicDb[0][j], 0.0f, 0.05f) << "fundamental at " << f << " Hz";

        for (int l = 2; l <= 7; ++l)
            if (run.harmonicValid[l - 1][j])
                EXPECT_LT (run.harmonicDb[l - 1][j], -80.0f) << "harmonic " << l << " at " << f << " Hz";

        for (int n = 2; n <= 7; ++n)
        {
            ASSERT_TRUE (run.kernelValid[n - 1][0][j]) << "order " << n << " at " << f << " Hz";
            EXPECT_NEAR (run.kernelDb[n - 1][0][j], 0.0f, 0.1f) << "order " << n << " branch 1 at " << f << " Hz";
            for (int m = 2; m <= n; ++m)
                if (run.kernelValid[n - 1][m - 1][j])
                    EXPECT_LT (run.kernelDb[n - 1][m - 1][j], -60.0f) << "order " << n << " branch " << m << " at " << f << " Hz";
        }
    }
}

TEST (Hammerstein, SquareLawIsTheSecondBranchAtEverySweepLevel)
{
    // The calibration raises the level-scaled sweep to each power, so a pure
    // x^2 reads as branch 2 at 0 dB whatever the level.
    for (const float level : { 1.0f, 0.25f })
    {
        const auto run = identify (level, [] (const std::vector<double>& x) { return power (x, 2); });
        int checked = 0;
        for (int j = 0; j < gridPoints; ++j)
        {
            const double f = measure::gridFrequencyHz (j);
            if (! run.kernelValid[1][1][j] || ! run.kernelValid[1][0][j])
                continue;
            ++checked;
            EXPECT_NEAR (run.kernelDb[1][1][j], 0.0f, 0.2f) << "level " << level << ", branch 2 at " << f << " Hz";
            EXPECT_LT (run.kernelDb[1][0][j], -40.0f) << "level " << level << ", branch 1 at " << f << " Hz";
        }
        EXPECT_GT (checked, 150) << "level " << level;
    }
}

TEST (Hammerstein, BranchFiltersOfAKnownTwoBranchProcessor)
{
    // y = LP(x) + 0.5 HP(x^2): branch 1 a 2 kHz low-pass, branch 2 a 500 Hz
    // high-pass at -6 dB. Each grid point averages 1/24 octave of |G|^2: for
    // these 12 dB/octave skirts that moves the reading by well under 0.1 dB,
    // so 0.3 dB leaves room for the identification's own noise only.
    const auto lowPass = Biquad::lowPass (2000.0, 0.7071);
    const auto highPass = Biquad::highPass (500.0, 0.7071);
    const auto run = identify (0.5f, [&] (const std::vector<double>& x)
    {
        auto y = lowPass.run (x);
        const auto h = highPass.run (power (x, 2));
        for (size_t i = 0; i < y.size(); ++i)
            y[i] += 0.5 * h[i];
        return y;
    });

    int checked1 = 0, checked2 = 0;
    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = measure::gridFrequencyHz (j);
        const double expected1 = 20.0 * std::log10 (lowPass.magnitude (f));
        const double expected2 = 20.0 * std::log10 (0.5 * highPass.magnitude (f));

        if (run.kernelValid[1][0][j] && expected1 > -30.0)
        {
            ++checked1;
            EXPECT_NEAR (run.kernelDb[1][0][j], expected1, 0.3) << "branch 1 at " << f << " Hz";
        }
        if (run.kernelValid[1][1][j] && expected2 > -36.0)
        {
            ++checked2;
            EXPECT_NEAR (run.kernelDb[1][1][j], expected2, 0.3) << "branch 2 at " << f << " Hz";
        }
    }
    EXPECT_GT (checked1, 150);
    EXPECT_GT (checked2, 150);
}

TEST (Hammerstein, HarmonicRowsOfAPolynomialFollowItsCoefficients)
{
    // y = x + 0.2 x^2 + 0.1 x^3 driven at amplitude A: the sine's second
    // harmonic is 0.2 A^2 / 2, its third 0.1 A^3 / 4, its fundamental
    // A + 0.3 A^3 / 4; each row is relative to the fundamental.
    const float A = 0.5f;
    const auto run = identify (A, [] (const std::vector<double>& x)
    {
        std::vector<double> y (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            y[i] = x[i] + 0.2 * x[i] * x[i] + 0.1 * x[i] * x[i] * x[i];
        return y;
    });

    const double fundamental = A + 0.3 * A * A * A / 4.0;
    const double expected2 = 20.0 * std::log10 (0.2 * A * A / 2.0 / fundamental);
    const double expected3 = 20.0 * std::log10 (0.1 * A * A * A / 4.0 / fundamental);

    // Up to 6 kHz: above fs/6 the cube's third harmonic folds back below
    // Nyquist, and its falling image crosses the windows of the harmonics.
    int checked = 0;
    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = measure::gridFrequencyHz (j);
        if (f < 50.0 || f > 6000.0 || ! run.harmonicValid[2][j])
            continue;
        ++checked;
        EXPECT_NEAR (run.harmonicDb[1][j], expected2, 0.2) << "second harmonic at " << f << " Hz";
        EXPECT_NEAR (run.harmonicDb[2][j], expected3, 0.2) << "third harmonic at " << f << " Hz";
        EXPECT_LT (run.harmonicDb[3][j], -80.0f) << "fourth harmonic at " << f << " Hz";
    }
    EXPECT_GT (checked, 100);
}

TEST (Hammerstein, ValidRangesFollowTheSweepAndTheRate)
{
    // At 32 kHz the top of the valid range is min(0.45 fs, 0.95 f2) = 14.4 kHz.
    const double rate = 32000.0;
    const auto ess = makeEss (rate, 4.0, 0.49 * rate, 6.5, 1.0f);
    int order = 1;
    while ((size_t { 1 } << order) < (size_t) (0.5 * rate) + ess.signal.size())
        ++order;
    const auto calibration = calibrate (ess, 7, order);
    auto run = std::make_unique<HammersteinRun>();
    hammerstein (ess, deconvolve (ess, ess.signal, order), 0.0, calibration, *run);

    const double fMax = 14400.0;
    for (int j = 0; j < gridPoints; ++j)
    {
        const double f = measure::gridFrequencyHz (j);
        EXPECT_EQ ((bool) run->harmonicValid[0][j], f <= fMax) << f << " Hz";
        for (int l = 2; l <= 7; ++l)
            EXPECT_EQ ((bool) run->harmonicValid[l - 1][j], l * f <= fMax) << "harmonic " << l << " at " << f << " Hz";
        // A branch is never valid outside its range; the linear one is
        // solved everywhere inside it.
        for (int m = 1; m <= 7; ++m)
            if (run->kernelValid[6][m - 1][j])
                EXPECT_TRUE (f >= std::max (20.0, 6.0 * m) && f <= fMax) << "branch " << m << " at " << f << " Hz";
        EXPECT_EQ ((bool) run->kernelValid[6][0][j], f >= 20.0 && f <= fMax) << "branch 1 at " << f << " Hz";
    }
}

TEST (Hammerstein, CalibrationClampsItsHarmonics)
{
    const auto ess = makeEss (8000.0, 4.0, 3920.0, 1.0, 1.0f);
    struct Case { int asked, got; };
    for (const auto c : { Case { 0, 1 }, Case { -3, 1 }, Case { 3, 3 }, Case { 9, 7 } })
    {
        const auto calibration = calibrate (ess, c.asked, 15);
        EXPECT_EQ (calibration.harmonics, c.got) << "asked " << c.asked;
        for (int j = 0; j < 7; ++j)
            for (int m = 0; m < 7; ++m)
                EXPECT_EQ (calibration.spectra[(size_t) j][(size_t) m].size(), j < c.got && m < c.got ? 16385u : 0u)
                    << "asked " << c.asked << ", harmonic " << j + 1 << ", power " << m + 1;
    }
}

TEST (Hammerstein, SilentSweepIsMeasuredAtItsFloorsWithEveryHarmonicInvalid)
{
    const auto ess = makeEss (fs, 4.0, 0.49 * fs, 6.5, 0.0f);
    const auto calibration = calibrate (ess, 7, 19);
    std::vector<float> recorded (1 << 19, 0.1f);
    auto run = std::make_unique<HammersteinRun>();
    hammerstein (ess, deconvolve (ess, recorded, 19), 0.0, calibration, *run);

    EXPECT_TRUE (run->measured);
    EXPECT_EQ (run->levelDb, -100.0f);
    for (int j = 0; j < gridPoints; ++j)
    {
        EXPECT_EQ (run->harmonicDb[0][j], -160.0f);
        for (int l = 2; l <= 7; ++l)
        {
            EXPECT_FALSE (run->harmonicValid[l - 1][j]);
            EXPECT_EQ (run->harmonicDb[l - 1][j], -160.0f);
        }
        for (int n = 2; n <= 7; ++n)
            for (int m = 1; m <= n; ++m)
            {
                EXPECT_FALSE (run->kernelValid[n - 1][m - 1][j]);
                EXPECT_EQ (run->kernelDb[n - 1][m - 1][j], -200.0f);
            }
    }
}

} // namespace
} // namespace kestrom::sweep
