#include "sweep/fft_engine.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace kestrom::sweep
{

namespace
{
constexpr double twoPi = 6.283185307179586;
/** Short stages run block by block over this many complex values (128 KiB),
    so that a block stays in the cache for all of its stages. */
constexpr std::size_t blockComplex = 8192;

using Complex = std::complex<double>;

/** Swaps every element with the one at its bit-reversed index. */
void bitReverse (Complex* d, std::size_t n)
{
    std::size_t r = 0;
    for (std::size_t i = 1; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        while ((r & bit) != 0)
        {
            r &= ~bit;
            bit >>= 1;
        }
        r |= bit;

        if (i < r)
            std::swap (d[i], d[r]);
    }
}

/** One radix-2 stage of span L over d[begin, end), twiddles read from the
    length-n table at stride n/L; s = +1 forward, -1 inverse. The complex
    products are written out: std::complex's operator* checks for infinities
    on every call. */
void radix2Stage (Complex* d, std::size_t begin, std::size_t end, std::size_t L, std::size_t n,
                  const Twiddles& tw, double s)
{
    const std::size_t half = L / 2;
    const std::size_t stride = n / L;
    const double* cosines = tw.cosines.data();
    const double* negSines = tw.negSines.data();
    auto* x = reinterpret_cast<double*> (d);

    for (std::size_t g = begin; g < end; g += L)
    {
        for (std::size_t k = 0; k < half; ++k)
        {
            const double wr = cosines[k * stride];
            const double wi = s * negSines[k * stride];
            double* a = x + 2 * (g + k);
            double* b = x + 2 * (g + k + half);
            const double tr = wr * b[0] - wi * b[1];
            const double ti = wr * b[1] + wi * b[0];
            b[0] = a[0] - tr;
            b[1] = a[1] - ti;
            a[0] += tr;
            a[1] += ti;
        }
    }
}

/** All stages L = 2 .. last over d[begin, end). */
void stagesUpTo (Complex* d, std::size_t begin, std::size_t end, std::size_t last, std::size_t n,
                 const Twiddles& tw, double s)
{
    for (std::size_t L = 2; L <= last; L <<= 1)
        radix2Stage (d, begin, end, L, n, tw, s);
}
} // namespace

const Twiddles& twiddlesFor (std::size_t n)
{
    static std::map<std::size_t, std::unique_ptr<Twiddles>> made;
    static std::mutex lock;

    const std::lock_guard<std::mutex> held (lock);
    auto& entry = made[n];

    if (entry == nullptr)
    {
        auto table = std::make_unique<Twiddles>();
        const std::size_t half = n >> 1;
        table->cosines.resize (half);
        table->negSines.resize (half);

        for (std::size_t j = 0; j < half; ++j)
        {
            const double angle = ((double) j * twoPi) / (double) n;
            double sine = 0.0, cosine = 0.0;
            ::sincos (angle, &sine, &cosine);
            table->cosines[j] = cosine;
            table->negSines[j] = -sine;
        }

        entry = std::move (table);
    }

    return *entry;
}

void fft (std::vector<Complex>& data, bool inverse)
{
    const std::size_t n = data.size();
    if (n <= 1)
        return;

    Complex* d = data.data();
    bitReverse (d, n);

    const Twiddles& tw = twiddlesFor (n);
    const double s = inverse ? -1.0 : 1.0;
    const std::size_t block = std::min (n, blockComplex);

    for (std::size_t begin = 0; begin < n; begin += block)
        stagesUpTo (d, begin, begin + block, block, n, tw, s);

    for (std::size_t L = block * 2; L <= n; L <<= 1)
        radix2Stage (d, 0, n, L, n, tw, s);

    if (inverse)
    {
        const double scale = 1.0 / (double) n;
        auto* x = reinterpret_cast<double*> (d);
        for (std::size_t i = 0; i < 2 * n; ++i)
            x[i] *= scale;
    }
}

std::vector<Complex> rfft (const std::vector<float>& x, int order)
{
    const std::size_t N = std::size_t { 1 } << order;
    const std::size_t M = N / 2;
    const std::size_t available = std::min (x.size(), N);

    std::vector<Complex> z (M);
    for (std::size_t m = 0; m < M; ++m)
    {
        const double re = 2 * m < available ? (double) x[2 * m] : 0.0;
        const double im = 2 * m + 1 < available ? (double) x[2 * m + 1] : 0.0;
        z[m] = Complex (re, im);
    }

    fft (z, false);

    const Twiddles& tw = twiddlesFor (N);
    std::vector<Complex> X (M + 1);

    for (std::size_t k = 0; k <= M; ++k)
    {
        const Complex A = z[k % M];
        const Complex C = std::conj (z[(M - k) % M]);
        const Complex E = (A + C) * 0.5;
        const Complex D = A - C;
        const Complex O (0.5 * D.imag(), -0.5 * D.real());     // D * (-i/2)
        const double wr = k < M ? tw.cosines[k] : -1.0;
        const double wi = k < M ? tw.negSines[k] : 0.0;
        X[k] = Complex (E.real() + wr * O.real() - wi * O.imag(),
                        E.imag() + wr * O.imag() + wi * O.real());
    }

    return X;
}

std::vector<float> irfft (const std::vector<Complex>& spectrum, int order)
{
    const std::size_t N = std::size_t { 1 } << order;
    const std::size_t M = N / 2;
    const Twiddles& tw = twiddlesFor (N);

    std::vector<Complex> Z (M);
    for (std::size_t k = 0; k < M; ++k)
    {
        const Complex A = spectrum[k];
        const Complex B = std::conj (spectrum[M - k]);
        const Complex E = (A + B) * 0.5;
        const Complex D = (A - B) * 0.5;
        // D * e^(+2 pi i k / N) = D * (cos - i negSin)
        const double wr = tw.cosines[k];
        const double wi = -tw.negSines[k];
        const Complex O (D.real() * wr - D.imag() * wi, D.real() * wi + D.imag() * wr);
        Z[k] = Complex (E.real() - O.imag(), E.imag() + O.real());   // E + i O
    }

    fft (Z, true);

    std::vector<float> y (N);
    for (std::size_t m = 0; m < M; ++m)
    {
        y[2 * m] = (float) Z[m].real();
        y[2 * m + 1] = (float) Z[m].imag();
    }

    return y;
}

} // namespace kestrom::sweep
