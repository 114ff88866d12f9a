/*
 * Reference FFT helpers for the measurement tests: an in-place radix-2 transform, windowed
 * half-spectra of a block, per-bin power, and auto- and cross-spectra summed over non-overlapping
 * segments. transferSpectra calls windowedSpectrum, which calls fftInPlace.
 */
#include "test_spectra.h"

#include <cmath>
#include <utility>

namespace kestrom::measure::testing
{

void fftInPlace (std::vector<std::complex<double>>& data, bool inverse)
{
    const size_t n = data.size();
    // Bit-reversal permutation. j follows the bit-reversed i by a carry that runs from the top bit
    // down, and each pair is swapped once, when i < j. For n = 8, i = 1 pairs with j = 4.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    const double sign = inverse ? 1.0 : -1.0;
    // Butterflies run over sizes 2, 4, ... n with twiddle e^(sign·2πik/length), recomputed for
    // each k; sign -1 gives the forward transform.
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = sign * 2.0 * M_PI / (double) length;
        for (size_t start = 0; start < n; start += length)
        {
            for (size_t k = 0; k < length / 2; ++k)
            {
                const std::complex<double> w = std::polar (1.0, angle * (double) k);
                const auto u = data[start + k];
                const auto v = data[start + k + length / 2] * w;
                data[start + k] = u + v;
                data[start + k + length / 2] = u - v;
            }
        }
    }

    // Only the inverse is scaled by 1/n, so a forward transform followed by an inverse returns the
    // input.
    if (inverse)
        for (auto& x : data)
            x /= (double) n;
}

std::vector<std::complex<double>> windowedSpectrum (const std::vector<double>& block, size_t start,
                                                    const std::vector<float>& window)
{
    const size_t n = window.size();
    std::vector<std::complex<double>> data (n);
    for (size_t i = 0; i < n; ++i)
        data[i] = block[start + i] * (double) window[i];
    fftInPlace (data, false);
    // Bins 0 .. n/2 are kept; for real input the discarded ones are their complex conjugates.
    data.resize (n / 2 + 1);
    return data;
}

std::vector<double> powerOf (const std::vector<std::complex<double>>& spectrum)
{
    std::vector<double> power (spectrum.size());
    for (size_t k = 0; k < spectrum.size(); ++k)
        power[k] = std::norm (spectrum[k]);
    return power;
}

TransferSpectra transferSpectra (const std::vector<double>& input, const std::vector<double>& output,
                                 const std::vector<float>& window)
{
    const size_t n = window.size();
    TransferSpectra t;
    t.inputPower.assign (n / 2 + 1, 0.0);
    t.outputPower.assign (n / 2 + 1, 0.0);
    t.cross.assign (n / 2 + 1, {});

    // Segments do not overlap. A tail shorter than the window is ignored, and averages counts only
    // whole segments.
    for (size_t start = 0; start + n <= input.size(); start += n)
    {
        const auto x = windowedSpectrum (input, start, window);
        const auto y = windowedSpectrum (output, start, window);
        for (size_t k = 0; k < x.size(); ++k)
        {
            t.inputPower[k] += std::norm (x[k]);
            t.outputPower[k] += std::norm (y[k]);
            // conj(X)·Y has the phase of Y minus that of X, so a delayed output gives a negative
            // phase.
            t.cross[k] += std::conj (x[k]) * y[k];
        }
        ++t.averages;
    }
    return t;
}

} // namespace kestrom::measure::testing
