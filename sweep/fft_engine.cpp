#include "sweep/fft_engine.h"

#include <algorithm>
#include <emmintrin.h>
#include <xmmintrin.h>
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
/** irfft keeps its working buffer between calls up to this many complex
    values (16 MiB, the band transforms of a reverb at 48 kHz). */
constexpr std::size_t keptScratchComplex = std::size_t { 1 } << 20;

using Complex = std::complex<double>;

/** The in-place complex FFT of fft, on n values at d. */
void transform (Complex* d, std::size_t n, bool inverse);

// Complex values as SSE2 pairs [re, im] (every x86-64 processor has SSE2).
// The arithmetic is that of the scalar formulas, operation for operation.

/** [a.im, a.re] */
inline __m128d swapped (__m128d a) { return _mm_shuffle_pd (a, a, 1); }

/** a w, with W1 = [wr, wr] and W2 = [-wi, wi]. */
inline __m128d multiply (__m128d a, __m128d W1, __m128d W2)
{
    return _mm_add_pd (_mm_mul_pd (W1, a), _mm_mul_pd (W2, swapped (a)));
}

/** Steps r to the bit-reversed successor of its index (n a power of two). */
inline void nextReversed (std::size_t& r, std::size_t n)
{
    std::size_t bit = n >> 1;
    while ((r & bit) != 0)
    {
        r &= ~bit;
        bit >>= 1;
    }
    r |= bit;
}

/** Swaps every element with the one at its bit-reversed index. The partner
    of an element a few steps ahead is prefetched: on long arrays every
    partner is a cache miss, and the walk would otherwise wait for each. */
void bitReverse (Complex* d, std::size_t n)
{
    constexpr std::size_t ahead = 16;
    std::size_t r = 0, rAhead = 0;
    for (std::size_t i = 1; i <= std::min (ahead, n - 1); ++i)
        nextReversed (rAhead, n);

    for (std::size_t i = 1; i < n; ++i)
    {
        nextReversed (r, n);
        if (i + ahead < n)
        {
            nextReversed (rAhead, n);
            _mm_prefetch (reinterpret_cast<const char*> (d + rAhead), _MM_HINT_T0);
        }

        if (i < r)
            std::swap (d[i], d[r]);
    }
}

/** W1 = [wr, wr], W2 = [-wi, wi] for w = cos + i s negSin at table index j. */
inline void twiddlePair (const Twiddles& tw, std::size_t j, double s, __m128d& W1, __m128d& W2)
{
    const double wi = s * tw.negSines[j];
    W1 = _mm_set1_pd (tw.cosines[j]);
    W2 = _mm_set_pd (wi, -wi);
}

/** One radix-2 stage of span L over d[begin, end), twiddles read from the
    length-n table at stride n/L; s = +1 forward, -1 inverse. k runs outside
    the groups, so each twiddle is formed once per stage. */
void radix2Stage (double* x, std::size_t begin, std::size_t end, std::size_t L, std::size_t n,
                  const Twiddles& tw, double s)
{
    const std::size_t half = L / 2;
    const std::size_t stride = n / L;

    for (std::size_t k = 0; k < half; ++k)
    {
        __m128d W1, W2;
        twiddlePair (tw, k * stride, s, W1, W2);

        for (std::size_t g = begin; g < end; g += L)
        {
            double* a = x + 2 * (g + k);
            double* b = a + 2 * half;
            const __m128d t = multiply (_mm_loadu_pd (b), W1, W2);
            const __m128d av = _mm_loadu_pd (a);
            _mm_storeu_pd (b, _mm_sub_pd (av, t));
            _mm_storeu_pd (a, _mm_add_pd (av, t));
        }
    }
}

/** The radix-2 stages of spans L and 2L in one pass over d[begin, end) (half
    the memory traffic of two passes). Per group of 2L and k < L/2 the four
    values k, k + L/2, k + L, k + 3L/2 first meet with w = W_L^k, then with
    v = W_2L^k and W_2L^(k + L/2) = v * (-i s), exactly as the two stages
    would combine them. */
/** One radix-4 butterfly at p0 with its quarter span q (in complex values). */
inline void butterfly4 (double* p0, std::size_t q, __m128d W1, __m128d W2, __m128d V1, __m128d V2, __m128d minusIS)
{
    double* p1 = p0 + 2 * q;
    double* p2 = p1 + 2 * q;
    double* p3 = p2 + 2 * q;

    const __m128d a1 = _mm_loadu_pd (p1), a3 = _mm_loadu_pd (p3);
    const __m128d t1 = multiply (a1, W1, W2), t3 = multiply (a3, W1, W2);
    const __m128d a0 = _mm_loadu_pd (p0), a2 = _mm_loadu_pd (p2);
    const __m128d b0 = _mm_add_pd (a0, t1), b1 = _mm_sub_pd (a0, t1);
    const __m128d b2 = _mm_add_pd (a2, t3), b3 = _mm_sub_pd (a2, t3);
    const __m128d u2 = multiply (b2, V1, V2);
    const __m128d u3 = _mm_mul_pd (swapped (multiply (b3, V1, V2)), minusIS);    // times -i s

    _mm_storeu_pd (p0, _mm_add_pd (b0, u2));
    _mm_storeu_pd (p2, _mm_sub_pd (b0, u2));
    _mm_storeu_pd (p1, _mm_add_pd (b1, u3));
    _mm_storeu_pd (p3, _mm_sub_pd (b1, u3));
}

/** The twiddles of one radix-4 pass at one k, ready for the butterfly. */
struct StageTwiddle
{
    __m128d W1, W2, V1, V2;
};

/** Fills table[k], k < L/2, for the pass of spans L and 2L. */
void fillStage (StageTwiddle* table, std::size_t L, std::size_t n, const Twiddles& tw, double s)
{
    const std::size_t strideW = n / L, strideV = strideW / 2;
    for (std::size_t k = 0; k < L / 2; ++k)
    {
        twiddlePair (tw, k * strideW, s, table[k].W1, table[k].W2);
        twiddlePair (tw, k * strideV, s, table[k].V1, table[k].V2);
    }
}

/** A pass inside a cache block: each group's quarters are walked front to
    back with the pass's twiddles read in order from its table. */
void radix4Blocked (double* x, std::size_t begin, std::size_t end, std::size_t L, const StageTwiddle* table,
                    __m128d minusIS)
{
    const std::size_t q = L / 2;
    for (std::size_t g = begin; g < end; g += 2 * L)
        for (std::size_t k = 0; k < q; ++k)
            butterfly4 (x + 2 * (g + k), q, table[k].W1, table[k].W2, table[k].V1, table[k].V2, minusIS);
}

/** A pass over the whole array (spans beyond a block): k outside, so each
    twiddle is formed once, and the few lines one k touches (one per quarter
    and group) are still in the cache for k + 1. */
void radix4Long (double* x, std::size_t n, std::size_t L, const Twiddles& tw, double s, __m128d minusIS)
{
    const std::size_t q = L / 2;
    const std::size_t strideW = n / L, strideV = strideW / 2;
    for (std::size_t k = 0; k < q; ++k)
    {
        __m128d W1, W2, V1, V2;
        twiddlePair (tw, k * strideW, s, W1, W2);
        twiddlePair (tw, k * strideV, s, V1, V2);
        for (std::size_t g = 0; g < n; g += 2 * L)
            butterfly4 (x + 2 * (g + k), q, W1, W2, V1, V2, minusIS);
    }
}

/** The stages of spans 2 and 4 in one pass: their twiddles are 1 and -i s. */
void firstPass (double* x, std::size_t begin, std::size_t end, double s)
{
    const __m128d minusIS = _mm_set_pd (-s, s);

    for (std::size_t g = begin; g < end; g += 4)
    {
        double* p = x + 2 * g;
        const __m128d a0 = _mm_loadu_pd (p), a1 = _mm_loadu_pd (p + 2);
        const __m128d a2 = _mm_loadu_pd (p + 4), a3 = _mm_loadu_pd (p + 6);
        const __m128d b0 = _mm_add_pd (a0, a1), b1 = _mm_sub_pd (a0, a1);
        const __m128d b2 = _mm_add_pd (a2, a3), b3 = _mm_sub_pd (a2, a3);
        const __m128d u3 = _mm_mul_pd (swapped (b3), minusIS);

        _mm_storeu_pd (p, _mm_add_pd (b0, b2));
        _mm_storeu_pd (p + 4, _mm_sub_pd (b0, b2));
        _mm_storeu_pd (p + 2, _mm_add_pd (b1, u3));
        _mm_storeu_pd (p + 6, _mm_sub_pd (b1, u3));
    }
}

} // namespace

const Twiddles& twiddlesFor (std::size_t n)
{
    // Never destroyed: a measuring thread may still be transforming while the
    // process runs its exit handlers, and it must not meet freed tables.
    static auto& made = *new std::map<std::size_t, std::unique_ptr<Twiddles>>();
    static auto& lock = *new std::mutex();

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
    transform (data.data(), data.size(), inverse);
}

namespace
{
void transform (Complex* d, std::size_t n, bool inverse)
{
    if (n <= 1)
        return;

    bitReverse (d, n);

    const Twiddles& tw = twiddlesFor (n);
    const double s = inverse ? -1.0 : 1.0;
    const __m128d minusIS = _mm_set_pd (-s, s);
    const std::size_t block = std::min (n, blockComplex);
    auto* x = reinterpret_cast<double*> (d);

    // The block's radix-4 passes (spans 8 and 16, 32 and 64, ...) share one
    // table of their twiddles, laid out in the order the passes read them,
    // made once per call and used by every block. Per thread, so
    // transforms on several threads never share it; it keeps its capacity.
    thread_local std::vector<StageTwiddle> stageTable;
    std::size_t entries = 0, L = 8;
    for (; L * 2 <= block; L *= 4)
        entries += L / 2;
    const std::size_t lastBlockStage = L;      // a radix-2 stage remains when it is <= block
    stageTable.resize (entries);
    entries = 0;
    for (L = 8; L * 2 <= block; L *= 4)
    {
        fillStage (stageTable.data() + entries, L, n, tw, s);
        entries += L / 2;
    }

    for (std::size_t begin = 0; begin < n; begin += block)
    {
        const std::size_t end = begin + block;
        if (block >= 4)
            firstPass (x, begin, end, s);
        else
            radix2Stage (x, begin, end, 2, n, tw, s);

        entries = 0;
        for (L = 8; L * 2 <= block; L *= 4)
        {
            radix4Blocked (x, begin, end, L, stageTable.data() + entries, minusIS);
            entries += L / 2;
        }
        if (block >= 8 && lastBlockStage <= block)
            radix2Stage (x, begin, end, lastBlockStage, n, tw, s);
    }

    for (L = block * 2; L <= n; L *= 4)
    {
        if (L * 2 <= n)
            radix4Long (x, n, L, tw, s, minusIS);
        else
            radix2Stage (x, 0, n, L, n, tw, s);
    }

    if (inverse)
    {
        const double scale = 1.0 / (double) n;
        for (std::size_t i = 0; i < 2 * n; ++i)
            x[i] *= scale;
    }
}

} // namespace

std::vector<Complex> rfft (const std::vector<float>& x, int order)
{
    const std::size_t N = std::size_t { 1 } << order;
    const std::size_t M = N / 2;
    const std::size_t available = std::min (x.size(), N);

    // Pack pairs of samples into complex values, z[m] = x[2m] + i x[2m+1], in
    // the first M bins of the result, and transform them there.
    std::vector<Complex> X (M + 1);
    auto* Xd = reinterpret_cast<double*> (X.data());
    for (std::size_t t = 0; t < available; ++t)
        Xd[t] = (double) x[t];

    transform (X.data(), M, false);

    // Untangle: E = (A + C)/2, O = (A - C)(-i/2), X[k] = E + W O, with
    // A = z[k], C = conj(z[M - k]) (both z[0] at the ends), W = e^(-2 pi i k/N).
    // Bins k and M - k need only z[k] and z[M - k], so each pair is done in
    // place. Written out in doubles: std::complex arithmetic here goes
    // through the stack and stalls on every element.
    const Twiddles& tw = twiddlesFor (N);
    const auto untangled = [&] (std::size_t k, double ar, double ai, double cr, double ci, double* out)
    {
        const double er = 0.5 * (ar + cr), ei = 0.5 * (ai + ci);
        const double orr = 0.5 * (ai - ci), oi = -0.5 * (ar - cr);
        const double wr = k < M ? tw.cosines[k] : -1.0;
        const double wi = k < M ? tw.negSines[k] : 0.0;
        out[0] = er + wr * orr - wi * oi;
        out[1] = ei + wr * oi + wi * orr;
    };

    for (std::size_t k = 0; k <= M / 2; ++k)
    {
        const std::size_t j = k == 0 ? M : M - k;           // the partner bin
        const std::size_t c = k == 0 ? 0 : M - k;           // where z of the partner lives
        const double zkr = Xd[2 * k], zki = Xd[2 * k + 1];
        const double zcr = Xd[2 * c], zci = Xd[2 * c + 1];
        untangled (k, zkr, zki, zcr, -zci, Xd + 2 * k);
        if (j != k)
            untangled (j, zcr, zci, zkr, -zki, Xd + 2 * j);
    }

    return X;
}

std::vector<float> irfft (const std::vector<Complex>& spectrum, int order)
{
    const std::size_t N = std::size_t { 1 } << order;
    const std::size_t M = N / 2;
    const Twiddles& tw = twiddlesFor (N);
    const auto* S = reinterpret_cast<const double*> (spectrum.data());

    // Z[k] = E + i O with E = (A + conj B)/2, O = ((A - conj B)/2) e^(+2 pi i k/N),
    // A = spectrum[k], B = spectrum[M - k].
    // Working values in a per-thread buffer that keeps its capacity (the
    // result is float, so no part of it can hold them): transforms up to
    // keptScratchComplex reuse it, longer ones give it back afterwards rather
    // than hold tens of MB for the rest of the thread's life.
    thread_local std::vector<Complex> Z;
    Z.resize (M);
    auto* Zd = reinterpret_cast<double*> (Z.data());
    for (std::size_t k = 0; k < M; ++k)
    {
        const double ar = S[2 * k], ai = S[2 * k + 1];
        const double br = S[2 * (M - k)], bi = -S[2 * (M - k) + 1];
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double dr = 0.5 * (ar - br), di = 0.5 * (ai - bi);
        const double wr = tw.cosines[k], wi = -tw.negSines[k];
        const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        Zd[2 * k] = er - oi;
        Zd[2 * k + 1] = ei + orr;
    }

    transform (Z.data(), M, true);

    std::vector<float> y (N);
    for (std::size_t t = 0; t < N; ++t)
        y[t] = (float) Zd[t];

    if (M > keptScratchComplex)
        std::vector<Complex>().swap (Z);

    return y;
}

} // namespace kestrom::sweep
