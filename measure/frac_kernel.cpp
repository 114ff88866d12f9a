/*
 * Builds the interpolation taps for FracKernel. set splits the delay into whole and fractional
 * parts and keeps only the whole part when the fraction is negligible. Otherwise it fills 64 taps
 * with a sinc shifted by 1 - frac, shaped by a Kaiser window computed from the power series for
 * I0. It then scales the taps to sum to one.
 */
#include "measure/frac_kernel.h"

#include <cmath>

namespace kestrom::measure
{
namespace
{

constexpr double integerTolerance = 1.0e-6;   // smaller fractions count as a whole delay
constexpr double kaiserBeta = 9.0;
constexpr double halfSpanTaps = 32.0;         // the window reaches zero 32 taps from the centre
constexpr int centreTap = 31;
constexpr double sincZero = 1.0e-9;
constexpr double pi = 3.141592653589793238462643383279502884;

/** Modified Bessel function of the first kind, order 0, by its power series. */
double besselI0 (double x)
{
    constexpr int maxTerms = 39;
    constexpr double relativeTolerance = 1.0e-14;

    // Series term k is ((x/2)^k / k!)^2. Each step multiplies the previous term by (x / 2k)^2,
    // starting from the k = 1 term.
    double term = (x / 2.0) * (x / 2.0);
    double sum = 1.0 + term;

    for (int k = 2; k <= maxTerms; ++k)
    {
        const double factor = x / (2.0 * k);
        term *= factor * factor;
        sum += term;

        if (term < sum * relativeTolerance)
            break;
    }

    return sum;
}

} // namespace

void FracKernel::set (double delay)
{
    requested = delay;
    const double whole = std::floor (delay);
    const double frac = delay - whole;

    if (frac < integerTolerance)
    {
        integerOnly = true;
        intDelay = (std::int64_t) whole;
        return;
    }

    integerOnly = false;
    // A fraction rounds the whole part up. For delay 65.25, intDelay is 66 and tap 31 reads x[i -
    // 2] at x = 0.75, its distance from the wanted x[i - 1.25].
    intDelay = (std::int64_t) whole + 1;

    const double i0Beta = besselI0 (kaiserBeta);
    double sum = 0.0;

    for (int j = 0; j < numTaps; ++j)
    {
        const double x = (1.0 - frac) - (j - centreTap);
        const double h = x / halfSpanTaps;
        const double sinc = std::abs (x) < sincZero ? 1.0
                                                    : std::sin (pi * x) / (pi * x);
        double tap = 0.0;

        if (h * h < 1.0)
            tap = sinc * besselI0 (kaiserBeta * std::sqrt (1.0 - h * h)) / i0Beta;

        taps[(size_t) j] = (float) tap;
        sum += tap;
    }

    // Unity gain at DC.
    for (auto& tap : taps)
        tap = (float) ((double) tap / sum);
}

} // namespace kestrom::measure
