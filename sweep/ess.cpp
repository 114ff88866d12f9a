#include "sweep/ess.h"

#include "sweep/deconvolution.h"
#include "sweep/fft_engine.h"

#include <algorithm>
#include <cmath>

namespace kestrom::sweep
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double highestFraction = 0.49;      // the sweep stops short of Nyquist
constexpr int fadeDivisor = 8;                // the fade-out spans at most an eighth of the sweep ...
constexpr int fadeSamplesMax = 256;           // ... and at most this many samples
constexpr double regularisation = 1.0e-7;     // of the sweep spectrum's peak power
constexpr double halfOctaveLog = 0.3465735902799727;   // ln 2 / 2: the rise above f1 spans half an octave
constexpr double sqrtTwo = 1.4142135623730951;
constexpr double fallStart = 0.97;            // the fall below f2 starts at 0.97 f2 ...
constexpr double fallWidth = 0.03;            // ... and spans 0.03 f2
} // namespace

Ess makeEss (double sampleRate, double f1, double f2, double seconds, float level)
{
    Ess ess;
    ess.sampleRate = sampleRate;
    ess.f1 = f1;
    ess.f2 = std::min (highestFraction * sampleRate, f2);
    ess.level = level;

    const double r = std::log (ess.f2 / f1);
    if (! (r > 0.0) || ! std::isfinite (r) || ! (seconds > 0.0))
        return ess;     // no band to sweep (or no time): an empty sweep

    ess.rate = std::round (seconds * f1 / r) / f1;   // std::round: halves away from zero

    const int n = (int) std::ceil (ess.rate * r * sampleRate);
    if (n <= 0)
        return ess;

    ess.signal.resize ((size_t) n);
    const double phaseScale = twoPi * f1 * ess.rate;
    for (int j = 0; j < n; ++j)
        ess.signal[(size_t) j] = (float) (level * std::sin (phaseScale * (std::exp (j / sampleRate / ess.rate) - 1.0)));

    const int K = std::min (n / fadeDivisor, fadeSamplesMax);
    for (int k = 0; k < K; ++k)
        ess.signal[(size_t) (n - 1 - k)] *= (float) (0.5 - 0.5 * std::cos (k * pi / K));

    return ess;
}

std::vector<std::complex<double>> inverseOf (const Ess& ess, int order)
{
    const auto X = rfft (ess.signal, order);
    const size_t N = size_t { 1 } << order;
    const double binHz = ess.sampleRate / (double) N;

    double peak = 0.0;
    for (const auto& x : X)
        peak = std::max (peak, std::norm (x));

    std::vector<std::complex<double>> H (X.size());

    // A silent sweep has nothing to divide by: its inverse is zero, so that
    // every response deconvolved with it is silence rather than 0/0.
    if (! (peak > 0.0))
        return H;

    const double epsilon = regularisation * peak;
    const double riseEnd = sqrtTwo * ess.f1;
    const double fallFrom = fallStart * ess.f2;

    for (size_t k = 0; k < X.size(); ++k)
    {
        const double f = (double) k * binHz;
        if (f < ess.f1 || f > ess.f2)
            continue;

        double w = 1.0;
        if (f < riseEnd)
            w = 0.5 - 0.5 * std::cos (pi * std::log (f / ess.f1) / halfOctaveLog);
        else if (f > fallFrom)
            w = 0.5 + 0.5 * std::cos (pi * (f - fallFrom) / (fallWidth * ess.f2));

        H[k] = w * std::conj (X[k]) / (std::norm (X[k]) + epsilon);
    }

    return H;
}

std::vector<float> deconvolveWith (const std::vector<std::complex<double>>& inverse,
                                   const std::vector<float>& recorded, int order)
{
    auto Y = rfft (recorded, order);
    for (size_t k = 0; k < Y.size(); ++k)
    {
        // Written out: std::complex's operator* checks for infinities per call.
        const double a = Y[k].real(), b = Y[k].imag();
        const double c = inverse[k].real(), d = inverse[k].imag();
        Y[k] = std::complex<double> (a * c - b * d, a * d + b * c);
    }

    return irfft (Y, order);
}

std::vector<float> deconvolve (const Ess& ess, const std::vector<float>& recorded, int order)
{
    return deconvolveWith (inverseOf (ess, order), recorded, order);
}

int orderFor (std::size_t n)
{
    int order = 1;
    while ((std::size_t { 1 } << order) < n)
        ++order;
    return order;
}

} // namespace kestrom::sweep
