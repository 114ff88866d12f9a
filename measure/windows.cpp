/*
 * Builds periodic Blackman-Harris windows of 4 and 7 cosine terms, sampled in double and stored as
 * float. Each builder also returns the window's sum through its reference argument.
 */
#include "measure/windows.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

namespace kestrom::measure
{

namespace
{
constexpr std::array<double, 4> harris4Terms { 0.35875, -0.48829, 0.14128, -0.01168 };

constexpr std::array<double, 7> harris7Terms { 0.27105140069342, -0.43329793923448, 0.21812299954311,
                                               -0.06592544638803, 0.01081174209837, -0.00077658482522,
                                               0.00001388721735 };

/** Sum over m of terms[m] * cos (m * theta). */
template <size_t termCount>
double cosineSeries (const std::array<double, termCount>& terms, double theta)
{
    // At theta 0 every cosine is 1, so the first sample is the plain sum of the terms. For the
    // 4-term set this is 0.35875 - 0.48829 + 0.14128 - 0.01168 = 0.00006.
    double w = 0.0;
    for (size_t m = 0; m < termCount; ++m)
        w += terms[m] * std::cos ((double) m * theta);
    return w;
}
} // namespace

std::vector<float> blackmanHarris4 (int n, double& sum)
{
    sum = 0.0;
    if (n <= 0)
        return {};

    std::vector<float> window ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        // Dividing by n rather than n - 1 makes the window periodic: j = n would give theta 2 pi
        // and repeat sample 0.
        const double theta = juce::MathConstants<double>::twoPi * j / n;
        window[(size_t) j] = (float) cosineSeries (harris4Terms, theta);
        // The 4-term sum adds the float-rounded samples, while the 7-term sum below adds the
        // unrounded doubles.
        sum += window[(size_t) j];
    }
    return window;
}

std::vector<float> blackmanHarris7 (int n, double& sum)
{
    sum = 0.0;
    if (n <= 0)
        return {};

    std::vector<float> window ((size_t) n);
    for (int j = 0; j < n; ++j)
    {
        const double theta = juce::MathConstants<double>::twoPi * j / n;
        const double w = cosineSeries (harris7Terms, theta);
        window[(size_t) j] = (float) w;
        sum += w;
    }
    return window;
}

} // namespace kestrom::measure
