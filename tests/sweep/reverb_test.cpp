#include "sweep/reverb.h"

#include "sweep/decay_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace kestrom::sweep
{
namespace
{

constexpr double ln1000 = 6.907755278982137;   // an amplitude falls 60 dB when exp(-ln1000 t / T) reaches 1e-3

/** Gaussian noise under an exponential envelope with reverberation time T,
    after `delaySamples` of silence, over a steady floor `floorDb` below the
    start (no floor when floorDb is 0). */
std::vector<float> decayingNoise (double fs, double T, double seconds, int delaySamples = 0, double floorDb = -90.0,
                                  unsigned seed = 1)
{
    std::mt19937 generator (seed);
    std::normal_distribution<double> gaussian (0.0, 0.25);
    const size_t n = (size_t) (seconds * fs);
    std::vector<float> ir (n, 0.0f);
    const double floorAmplitude = floorDb < 0.0 ? std::pow (10.0, floorDb / 20.0) : 0.0;

    for (size_t i = (size_t) delaySamples; i < n; ++i)
    {
        const double t = (double) (i - (size_t) delaySamples) / fs;
        ir[i] = (float) (gaussian (generator) * (std::exp (-ln1000 * t / T) + floorAmplitude));
    }
    return ir;
}

ReverbRun analyse (const std::vector<float>& ir, double fs)
{
    auto run = std::make_unique<ReverbRun>();
    reverb (ir, fs, *run);
    return *run;
}

/** Relative standard uncertainty of a decay time read from one decay of
    noise in a band of width B Hz (ISO 3382-2): 0.55 sqrt(2.9 / (B T)) for a
    T30 fit, 0.88 sqrt(2.9 / (B T)) for the shorter EDT range. One noise
    decay in a low octave band cannot do better, whatever the analysis. */
double noiseUncertainty (double bandHz, double T, bool earlyDecay)
{
    const double B = bandHz / std::sqrt (2.0);     // octave bandwidth
    return (earlyDecay ? 0.88 : 0.55) * std::sqrt (2.9 / (B * T));
}

TEST (Reverb, DecayingNoiseGivesItsReverberationTimeInEveryValidBand)
{
    // 5 % is the just-noticeable difference of a reverberation time; in the
    // low bands a single noise decay fluctuates more than that (see
    // noiseUncertainty), so each band is held to 5 % or three of its
    // standard uncertainties, whichever is wider.
    for (const double T : { 0.5, 1.0, 2.0 })
    {
        const auto run = analyse (decayingNoise (48000.0, T, 12.0), 48000.0);
        ASSERT_TRUE (run.measured) << T << " s";

        int valid = 0;
        for (int b = 0; b < reverbBands; ++b)
        {
            EXPECT_FLOAT_EQ (run.bandHz[b], (float) (31.5 * std::pow (2.0, b)));
            if (! run.bandRtValid[b])
                continue;
            ++valid;
            const double rtTolerance = std::max (0.05, 3.0 * noiseUncertainty (run.bandHz[b], T, false));
            EXPECT_NEAR (run.bandRt[b], T, rtTolerance * T) << "RT of band " << run.bandHz[b] << " Hz, T " << T;
            if (run.bandEdtValid[b])
            {
                const double edtTolerance = std::max (0.05, 3.0 * noiseUncertainty (run.bandHz[b], T, true));
                EXPECT_NEAR (run.bandEdt[b], T, edtTolerance * T) << "EDT of band " << run.bandHz[b] << " Hz, T " << T;
            }
        }
        EXPECT_EQ (valid, 10) << T << " s";

        // The mid-band figures average the 500 Hz and 1 kHz bands.
        const double midRt = std::max (0.05, 3.0 * noiseUncertainty (500.0, T, false) / std::sqrt (2.0));
        const double midEdt = std::max (0.05, 3.0 * noiseUncertainty (500.0, T, true) / std::sqrt (2.0));
        EXPECT_TRUE (run.rtValid) << T << " s";
        EXPECT_NEAR (run.rt, T, midRt * T) << T << " s";
        EXPECT_NEAR (run.edt, T, midEdt * T) << T << " s";
        EXPECT_NEAR (run.rt, 0.5f * (run.bandRt[4] + run.bandRt[5]), 1.0e-6f) << T << " s";
        EXPECT_TRUE (run.reverberant) << T << " s";
        EXPECT_NEAR (run.preDelayMs, 0.0f, 1.0f) << T << " s";

        // C80 of an exponential energy decay e^(-2 ln1000 t / T): 10 log10(e^(2 ln1000 0.08 / T) - 1).
        const double c80 = 10.0 * std::log10 (std::exp (2.0 * ln1000 * 0.08 / T) - 1.0);
        EXPECT_NEAR (run.c80Db, c80, 0.3) << T << " s";
    }
}

TEST (Reverb, DecayingTonesAtTheBandCentresGiveTheirTimesWithin5Percent)
{
    // One decaying tone per band and no noise: each band's energy decays
    // smoothly, so every band must meet the 5 % at every time, here with a
    // different time per band (0.4 s to 2.2 s).
    const double fs = 48000.0;
    std::vector<float> ir ((size_t) (12.0 * fs), 0.0f);
    double times[reverbBands];
    for (int b = 0; b < reverbBands; ++b)
    {
        times[b] = 0.4 + 0.2 * b;
        const double fc = 31.5 * std::pow (2.0, b);
        for (size_t i = 0; i < ir.size(); ++i)
        {
            const double t = (double) i / fs;
            ir[i] += (float) (0.1 * std::exp (-ln1000 * t / times[b]) * std::sin (2.0 * M_PI * fc * t + b));
        }
    }

    const auto run = analyse (ir, fs);
    for (int b = 0; b < reverbBands; ++b)
    {
        ASSERT_TRUE (run.bandRtValid[b]) << "band " << run.bandHz[b] << " Hz";
        EXPECT_NEAR (run.bandRt[b], times[b], 0.05 * times[b]) << "RT of band " << run.bandHz[b] << " Hz";
        ASSERT_TRUE (run.bandEdtValid[b]) << "band " << run.bandHz[b] << " Hz";
        EXPECT_NEAR (run.bandEdt[b], times[b], 0.05 * times[b]) << "EDT of band " << run.bandHz[b] << " Hz";
    }
}

TEST (Reverb, PreDelayIsTheOnsetWithinAMillisecond)
{
    for (const int delay : { 480, 2400, 9600 })
    {
        const auto run = analyse (decayingNoise (48000.0, 0.8, 6.0, delay), 48000.0);
        EXPECT_NEAR (run.preDelayMs, delay / 48.0, 1.0) << delay << " samples";
        EXPECT_NEAR (run.rt, 0.8, 0.04) << "the decay is measured from the onset, " << delay << " samples";
    }
}

TEST (Reverb, AnImpulseIsNotReverberant)
{
    std::vector<float> ir (48000, 0.0f);
    ir[0] = 1.0f;
    const auto run = analyse (ir, 48000.0);
    EXPECT_TRUE (run.measured);
    EXPECT_EQ (run.preDelayMs, 0.0f);
    EXPECT_FALSE (run.reverberant);
    EXPECT_FALSE (run.rtValid);
    EXPECT_EQ (run.displaySeconds, 0.1f);
}

TEST (Reverb, TopBandIsSkippedAbove04TimesTheRate)
{
    struct Case { double fs; bool topBand; };
    for (const auto c : { Case { 32000.0, false }, Case { 44100.0, true } })
    {
        const auto run = analyse (decayingNoise (c.fs, 0.7, 4.0), c.fs);
        EXPECT_FLOAT_EQ (run.bandHz[9], 16128.0f) << c.fs;
        EXPECT_EQ ((bool) run.bandRtValid[9], c.topBand) << c.fs;
        if (c.topBand)
            EXPECT_NEAR (run.bandRt[9], 0.7, 0.035) << c.fs;
        for (int b = 0; b < 9; ++b)
            EXPECT_TRUE (run.bandRtValid[b]) << "band " << b << " at " << c.fs;
    }
}

TEST (Reverb, DisplaySpanFollowsTheDecayToMinus70Db)
{
    struct Case { double fs, T, seconds, expected, tolerance; const char* what; };
    const Case cases[] = {
        { 48000.0, 0.05, 1.0, 0.1, 0.0, "a decay that is done in 60 ms shows the shortest span" },
        { 48000.0, 1.0, 6.0, 1.15 * 70.0 / 60.0, 0.04, "1.15 times the time to -70 dB" },
        { 8000.0, 20.0, 30.0, 20.0, 0.0, "never more than 20 s" },
    };
    for (const auto& c : cases)
    {
        const auto run = analyse (decayingNoise (c.fs, c.T, c.seconds), c.fs);
        EXPECT_NEAR (run.displaySeconds, c.expected, c.tolerance + 1.0e-6) << c.what;

        // The decay curve starts at 0 dB and falls; the envelope's loudest slot is 0 dB.
        EXPECT_NEAR (run.decayDb[0], 0.0f, 1.0e-3f) << c.what;
        float top = -1000.0f;
        for (int q = 0; q < reverbSlots; ++q)
            top = std::max (top, run.envelopeDb[q]);
        EXPECT_NEAR (top, 0.0f, 1.0e-3f) << c.what;
        EXPECT_LT (run.decayDb[reverbSlots - 1], -50.0f) << c.what;
    }
}

TEST (Reverb, UnusableResponsesLeaveTheDefaults)
{
    for (const size_t n : { 0u, 15u, 4800u })
    {
        std::vector<float> ir (n, 0.0f);      // empty, too short or silent
        if (n == 15)
            ir[3] = 1.0f;
        const auto run = analyse (ir, 48000.0);
        EXPECT_FALSE (run.measured) << n;
        EXPECT_EQ (run.displaySeconds, 1.0f) << n;
        EXPECT_EQ (run.rt, 0.0f) << n;
    }
}

TEST (DecayCurve, SchroederIntegratesBackwardsInDb)
{
    const std::vector<double> energy { 9.0, 4.0, 2.0, 1.0, 1.0, 0.0 };
    const auto curve = schroeder (energy, 1, 5);   // 4 + 2 + 1 + 1 = 8 in all
    ASSERT_EQ (curve.size(), 4u);
    const double expected[] = { 0.0, 10.0 * std::log10 (4.0 / 8.0), 10.0 * std::log10 (2.0 / 8.0), 10.0 * std::log10 (1.0 / 8.0) };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (curve[i], expected[i], 1.0e-5) << i;

    EXPECT_TRUE (schroeder (energy, 3, 3).empty());
    for (const float v : schroeder (energy, 5, 6))
        EXPECT_EQ (v, -200.0f);
}

TEST (DecayCurve, TruncationFindsTheNoiseFloor)
{
    // Energy falling 60 dB/s onto a floor 50 dB down: the 10 ms mean (decay
    // plus floor) reaches 3.16 times the floor once the decay is below 2.16
    // times it, at -46.65 dB: 777.5 ms in, plus half the window's lag.
    const double fs = 1000.0;
    std::vector<double> energy (3000);
    for (size_t i = 0; i < energy.size(); ++i)
        energy[i] = std::pow (10.0, -6.0 * (double) i / fs) + 1.0e-5;
    EXPECT_NEAR (truncation (energy, 0, fs), 782, 2);

    // No floor at all: the whole response.
    std::vector<double> clean (3000);
    for (size_t i = 0; i < 1000; ++i)
        clean[i] = std::pow (10.0, -6.0 * (double) i / fs);
    EXPECT_EQ (truncation (clean, 0, fs), 3000);
    EXPECT_EQ (truncation ({}, 0, fs), 0);
}

TEST (DecayCurve, DecayTimeFitsAndFallsBackFromT30ToT20)
{
    // A straight decay of 60 dB per second over 1 s at 1 kHz, and its first
    // half, which reaches -25 dB but never -35 dB.
    std::vector<float> curve (1001);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = -60.0f * (float) i / 1000.0f;
    const std::vector<float> shallow (curve.begin(), curve.begin() + 501);   // 0 .. -30 dB

    struct Case { const std::vector<float>* curve; float from, to; bool found; float seconds; const char* what; };
    const Case cases[] = {
        { &curve, -5.0f, -35.0f, true, 1.0f, "T30 of a 60 dB/s decay" },
        { &curve, -5.0f, -25.0f, true, 1.0f, "T20 of a 60 dB/s decay" },
        { &curve, -0.01f, -10.0f, true, 1.0f, "EDT of a 60 dB/s decay" },
        { &shallow, -5.0f, -35.0f, false, 0.0f, "T30 of a decay that stops at -30 dB" },
        { &shallow, -5.0f, -25.0f, true, 1.0f, "T20 of the same decay" },
    };
    for (const auto& c : cases)
    {
        float seconds = 0.0f;
        EXPECT_EQ (decayTime (*c.curve, 1000.0, c.from, c.to, seconds), c.found) << c.what;
        if (c.found)
            EXPECT_NEAR (seconds, c.seconds, 1.0e-3f) << c.what;
    }

    // A curve that rises between its crossings fits no decay.
    const std::vector<float> rising { 0.0f, -6.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, -36.0f };
    float seconds = 0.0f;
    EXPECT_FALSE (decayTime (rising, 1000.0, -5.0f, -35.0f, seconds)) << "rising";
}

} // namespace
} // namespace kestrom::sweep
