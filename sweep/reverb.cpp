#include "sweep/reverb.h"

#include "sweep/decay_curve.h"
#include "sweep/fft_engine.h"

#include <algorithm>
#include <cmath>

namespace kestrom::sweep
{

namespace
{
constexpr int shortestResponse = 16;          // samples; anything shorter is not analysed
constexpr float onsetFraction = 0.1f;         // the onset is the first sample at 10 % of the peak
constexpr double claritySeconds = 0.08;       // C80: early energy is the first 80 ms after the onset
constexpr float clarityUnmeasuredDb = 60.0f;  // C80 when there is no late energy
constexpr float displayEndDb = -70.0f;        // the display spans the decay to -70 dB ...
constexpr double displayMargin = 1.15;        // ... plus 15 %
constexpr float displayMinSeconds = 0.1f;
constexpr float displayMaxSeconds = 20.0f;
constexpr double envelopeSeconds = 0.001;     // the envelope is a 1 ms moving mean of the energy
constexpr float envelopeFloorDb = -150.0f;
constexpr float pastEndDb = -200.0f;
constexpr double bandTailSeconds = 0.1;       // the band analysis reads 100 ms past the truncation point
constexpr double firstBandHz = 31.5;
constexpr double bandLimitFraction = 0.4;     // bands centred above 0.4 fs are skipped
constexpr double butterworthQ = 1.414;        // third-order octave band-pass: x = 1.414 (f/fc - fc/f)
constexpr float crediblePeriods = 8.0f;       // a decay faster than eight periods of the centre is not credible
constexpr float reverberantSeconds = 0.05f;   // longer decays count as reverberant
constexpr int midBandLow = 4, midBandHigh = 5;   // 500 Hz and 1 kHz

/** Smallest order >= 2 with 2^order >= 2 L (1 when 2 L <= 2). */
int bandOrder (int L)
{
    if (2 * (long long) L <= 2)
        return 1;
    int r = 2;
    while ((1LL << r) < 2LL * L)
        ++r;
    return r;
}

float meanOf (const std::vector<float>& values)
{
    float sum = 0.0f;
    for (const float v : values)
        sum += v;
    return values.empty() ? 0.0f : sum / (float) values.size();
}
} // namespace

void reverb (const std::vector<float>& ir, double sampleRate, ReverbRun& run)
{
    run = ReverbRun();
    const int n = (int) ir.size();
    if (n < shortestResponse)
        return;

    float peak = 0.0f;
    for (const float v : ir)
        peak = std::max (peak, std::abs (v));
    if (! (peak > 0.0f))
        return;

    int k = 0;
    while (k < n && ! (std::abs (ir[(size_t) k]) >= onsetFraction * peak))
        ++k;
    run.preDelayMs = (float) (k / sampleRate * 1000.0);

    std::vector<double> energy ((size_t) n);
    for (int i = 0; i < n; ++i)
        energy[(size_t) i] = (double) ir[(size_t) i] * (double) ir[(size_t) i];

    const int w = truncation (energy, k, sampleRate);
    const auto S = schroeder (energy, k, w);

    // Clarity: energy of the first 80 ms after the onset against the rest.
    const int split = std::min (w, k + (int) (claritySeconds * sampleRate));
    run.c80Db = clarityUnmeasuredDb;
    if (w > k && split < w)
    {
        double early = 0.0, late = 0.0;
        for (int i = k; i < split; ++i)
            early += energy[(size_t) i];
        for (int i = split; i < w; ++i)
            late += energy[(size_t) i];
        if (late > 0.0)
            run.c80Db = (float) (10.0 * std::log10 (early / late));
    }

    // Display span: to the decay's -70 dB point, with a margin.
    int G = 0;
    while (G < (int) S.size() && ! (S[(size_t) G] <= displayEndDb))
        ++G;
    run.displaySeconds = std::clamp ((float) (displayMargin * G / sampleRate), displayMinSeconds, displayMaxSeconds);

    // Envelope: 1 ms moving mean (the first millisecond's partial sums are
    // still divided by the full width).
    const int m = std::max (1, (int) (envelopeSeconds * sampleRate));
    std::vector<double> env ((size_t) n);
    double sum = 0.0, top = 1.0e-30;
    for (int i = 0; i < n; ++i)
    {
        sum += energy[(size_t) i];
        if (i >= m)
            sum -= energy[(size_t) (i - m)];
        const double v = sum / m;
        env[(size_t) i] = v > 0.0 ? v : 0.0;
        top = std::max (top, env[(size_t) i]);
    }

    const float D = run.displaySeconds;
    for (int q = 0; q < reverbSlots; ++q)
    {
        const int a = (int) ((double) ((float) q * D) * sampleRate / reverbSlots);
        const int b = (int) ((double) ((float) (q + 1) * D) * sampleRate / reverbSlots);
        const int first = k + a;
        const int end = std::min (n, std::max (first + 1, k + b));

        double slotPeak = -1.0;
        for (int i = first; i < end; ++i)
            slotPeak = std::max (slotPeak, env[(size_t) i]);

        run.envelopeDb[q] = slotPeak >= 0.0
                                ? std::max (envelopeFloorDb, (float) (10.0 * std::log10 (slotPeak / top + 1.0e-30)))
                                : envelopeFloorDb;
        run.decayDb[q] = a < (int) S.size() ? S[(size_t) a] : pastEndDb;
    }

    // Octave bands: zero-phase band filters in the frequency domain over the
    // response up to the truncation point plus 100 ms.
    const int L = std::min (n, w + (int) (bandTailSeconds * sampleRate));
    const int r = bandOrder (L);
    const std::vector<float> head (ir.begin(), ir.begin() + L);
    const auto X = rfft (head, r);
    const double binHz = sampleRate / (double) (1LL << r);

    std::vector<float> midRt, midEdt;
    std::vector<double> e ((size_t) L);
    std::vector<std::complex<double>> filtered (X.size());     // one band at a time

    for (int band = 0; band < reverbBands; ++band)
    {
        const double fc = firstBandHz * std::pow (2.0, band);
        run.bandHz[band] = (float) fc;
        if (fc > bandLimitFraction * sampleRate)
            continue;

        for (size_t i = 0; i < X.size(); ++i)
        {
            const double f = std::max (0.001, (double) i * binHz);
            const double x = butterworthQ * (f / fc - fc / f);
            filtered[i] = X[i] * (1.0 / std::sqrt (1.0 + x * x * x * x * x * x));
        }

        const auto y = irfft (filtered, r);
        for (int i = 0; i < L; ++i)
            e[(size_t) i] = (double) y[(size_t) i] * (double) y[(size_t) i];

        const int wb = truncation (e, k, sampleRate);
        const auto Sb = schroeder (e, k, wb);
        const float tmin = crediblePeriods / (float) fc;

        float rt = 0.0f;
        if ((decayTime (Sb, sampleRate, -5.0f, -35.0f, rt) || decayTime (Sb, sampleRate, -5.0f, -25.0f, rt)) && rt > tmin)
        {
            run.bandRt[band] = rt;
            run.bandRtValid[band] = 1;
            if (band == midBandLow || band == midBandHigh)
                midRt.push_back (rt);
        }

        float edt = 0.0f;
        if (decayTime (Sb, sampleRate, -0.01f, -10.0f, edt) && edt > tmin)
        {
            run.bandEdt[band] = edt;
            run.bandEdtValid[band] = 1;
            if (band == midBandLow || band == midBandHigh)
                midEdt.push_back (edt);
        }
    }

    run.rtValid = ! midRt.empty();
    run.rt = meanOf (midRt);
    run.edt = meanOf (midEdt);

    float edtAll = 0.0f;
    if (! decayTime (S, sampleRate, -0.01f, -10.0f, edtAll))
        edtAll = 0.0f;
    run.reverberant = (run.rtValid ? run.rt : edtAll) > reverberantSeconds;
    run.measured = true;
}

} // namespace kestrom::sweep
