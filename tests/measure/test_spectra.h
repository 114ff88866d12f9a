#pragma once

#include <complex>
#include <vector>

namespace kestrom::measure::testing
{

/** In-place radix-2 complex FFT in double (size a power of two); the inverse
    is scaled by 1 / size. Independent of the code under test. */
void fftInPlace (std::vector<std::complex<double>>& data, bool inverse);

/** Bins 0 .. n/2 of the FFT of block[start .. start + n) times window. */
std::vector<std::complex<double>> windowedSpectrum (const std::vector<double>& block, size_t start,
                                                    const std::vector<float>& window);

/** re^2 + im^2 of every bin. */
std::vector<double> powerOf (const std::vector<std::complex<double>>& spectrum);

/** Auto- and cross-spectra of an input and an output signal, summed over
    consecutive non-overlapping windowed segments. */
struct TransferSpectra
{
    std::vector<double> inputPower;
    std::vector<double> outputPower;
    std::vector<std::complex<double>> cross;    // conj (X) * Y
    int averages = 0;
};

TransferSpectra transferSpectra (const std::vector<double>& input, const std::vector<double>& output,
                                 const std::vector<float>& window);

} // namespace kestrom::measure::testing
