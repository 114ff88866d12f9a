#pragma once

#include <complex>
#include <cstddef>
#include <vector>

// The sweep analysis' own double-precision FFT. Internal to sweep/: only the
// sweep, Hammerstein and reverb sources (and their tests and benchmarks)
// include this header.
namespace kestrom::sweep
{

/** Twiddle tables of one transform length n: cosines[j] = cos(2 pi j / n),
    negSines[j] = -sin(2 pi j / n), j = 0 .. n/2 - 1. Never changed after
    twiddlesFor has built it. */
struct Twiddles
{
    std::vector<double> cosines;
    std::vector<double> negSines;
};

/** The tables for length n, built on the first request and kept for the rest
    of the process, so the reference stays valid. Any thread may call it; a
    mutex serialises lookup and construction. */
const Twiddles& twiddlesFor (std::size_t n);

/** In-place complex FFT; the length must be a power of two (0 and 1 are left
    alone). Forward is unnormalised, inverse divides by the length. */
void fft (std::vector<std::complex<double>>& data, bool inverse);

/** Real forward transform of order p (N = 2^p, p >= 1): N/2 + 1 bins,
    X[k] = sum x[t] e^(-2 pi i k t / N). Only the first N samples of x are
    used; a shorter x is zero-padded. */
std::vector<std::complex<double>> rfft (const std::vector<float>& x, int order);

/** Inverse of rfft: N = 2^order samples from bins 0 .. N/2 of spectrum (which
    must hold at least N/2 + 1 bins; further bins are ignored). */
std::vector<float> irfft (const std::vector<std::complex<double>>& spectrum, int order);

} // namespace kestrom::sweep
