#include "inspector/inspector.h"

#include "measure/frac_kernel.h"
#include "measure/level_amplitude.h"
#include "measure/tone_metrics.h"
#include "measure/windows.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrom
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double levelFloorDb = -160.0;
constexpr double spectrumFloorDb = -200.0;
constexpr double logGuard = 1.0e-30;

// Stage 1: pink noise
constexpr int previewPinkSamples = 32768;
constexpr int fullPinkSamples = 131072;
constexpr double previewPinkSettleSeconds = 0.15;
constexpr double fullPinkSettleSeconds = 0.5;

// Stage 2: test sine, analysed in 16384-sample frames
constexpr int sineFftOrder = 14;
constexpr int sineFrameSamples = 1 << sineFftOrder;
constexpr int sineBins = sineFrameSamples / 2 + 1;
constexpr int previewSineFrames = 2;
constexpr int fullSineFrames = 4;
constexpr double previewSineSettleSeconds = 0.1;
constexpr double fullSineSettleSeconds = 0.3;
constexpr int sineTailSamples = 64;             // room for the kernel's reads past the analysed stretch
constexpr float minimumPeak = 1.0e-6f;          // the trace and shape scale never collapses to 0
constexpr float traceHeadroom = 1.15f;
constexpr int minimumShapeCount = 4;            // a shape bin needs more samples than this

// Stage 3: level sweep
constexpr double levelSettleSeconds = 0.1;
constexpr int levelStretchSamples = 4096;
constexpr int levelSteps = 21;
constexpr double levelStepDb = 3.0;
constexpr double levelLowestDb = -60.0;
constexpr int levelTailSamples = 64;
constexpr float slopeInputAboveDb = -40.0f;     // lower steps drown in a processor's own noise
constexpr float slopeOutputAboveDb = -100.0f;   // a muted step says nothing about the slope
constexpr int slopeMinimumSteps = 4;
constexpr double slopeMinimumVariance = 1.0;    // dB^2: the steps must spread

// Stage 6: silence
constexpr double silenceSettleSeconds = 0.5;
constexpr double silenceListenSeconds = 1.0;

// Stage 7: two-tone intermodulation
constexpr int imdFftOrder = 15;
// The SMPTE sidebands lie 60 Hz apart; each is read as 17 bins around a peak
// searched 3 bins either side, so they only stay clear of the 7 kHz tone's
// main lobe with bins of at most this width (that of order 15 at 96 kHz).
// Above 96 kHz the transform grows instead, keeping the same resolution.
constexpr double imdWidestBinHz = 96000.0 / (1 << imdFftOrder);
constexpr int imdLargestFftOrder = 19;   // enough for 768 kHz
constexpr double imdSettleSeconds = 0.1;
constexpr float smpteLowHz = 60.0f, smpteHighHz = 7000.0f;
constexpr double smpteLowShare = 0.8, smpteHighShare = 0.2;     // the usual 4:1 amplitude ratio
constexpr float twinLowHz = 19000.0f, twinHighHz = 20000.0f;
constexpr double twinShare = 0.5;
constexpr double twinToneRateShare = 0.48;      // both tones must lie well below the band edge
constexpr double twinToneTopHz = 20000.0;

/** sin (n * 2 pi f / fs), with 2 pi f formed in double as every stimulus does. */
double sineAt (std::int64_t n, float frequencyHz, double fs)
{
    return std::sin ((double) n * (twoPi * (double) frequencyHz) / fs);
}

/** RMS level in dB of the 4096 samples from start, floor -160; -160 when
    the stretch would start before the signal. */
float stretchLevelDb (const std::vector<float>& v, std::int64_t start)
{
    if (start < 0)
        return (float) levelFloorDb;

    double sum = 0.0;
    for (int i = 0; i < levelStretchSamples; ++i)
    {
        const double s = v[(size_t) (start + i)];
        sum += s * s;
    }

    const double rms = std::sqrt (sum / levelStretchSamples);
    const float db = rms > 0.0 ? (float) (20.0 * std::log10 (rms)) : (float) levelFloorDb;
    return db > (float) levelFloorDb ? db : (float) levelFloorDb;
}

/** Windows frame (w.size() samples of y from start) into buffer, whose upper
    half stays zero, and transforms it in place. */
void transformFrame (juce::dsp::FFT& fft, const std::vector<float>& w, const std::vector<float>& y,
                     std::int64_t start, std::vector<float>& buffer)
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    for (size_t i = 0; i < w.size(); ++i)
        buffer[i] = w[i] * y[(size_t) start + i];
    fft.performRealOnlyForwardTransform (buffer.data(), true);
}

} // namespace

bool Inspector::measure (InspectionReport& r, bool preview)
{
    const double fs = sampleRate;
    const float f = testFrequencyHz.load();
    const float L = testLevelDb.load();
    const float A = measure::amplitudeOfLevel (L);

    const auto gaveUp = [this] { return ! previewPass && changeCounter.load() != measuringGeneration; };

    r.reportedLatency = processor->getLatencySamples();
    r.testFrequencyHz = f;
    r.testLevelDb = L;
    r.reserved = true;

    //==============================================================================
    // Stage 1: pink noise
    reportStatus ("pink noise");

    PinkResult pink;
    if (! pinkNoise (preview ? previewPinkSamples : fullPinkSamples, A, r.analysis, pink,
                     preview ? previewPinkSettleSeconds : fullPinkSettleSeconds))
        return false;

    r.loudnessGainDb = pink.loudnessGainDb;
    r.nullResidualDb = pink.nullResidualDb;
    r.inputLoudnessDb = pink.inputLoudnessDb;
    r.outputLoudnessDb = pink.outputLoudnessDb;

    // From here on the stimulus of a stage is read delayed by the measured latency.
    measure::FracKernel kernel;
    kernel.set (pink.latency + measure::FracKernel::builtInAdvance);

    if (gaveUp())
        return false;

    //==============================================================================
    // Stage 2: test sine. F frames of T samples after S samples of settling.
    reportStatus ("the test sine");

    const int frames = preview ? previewSineFrames : fullSineFrames;
    const int S = (int) ((preview ? previewSineSettleSeconds : fullSineSettleSeconds) * fs);
    const int T = sineFrameSamples * frames;
    const int N = S + T + sineTailSamples;

    std::vector<float> x ((size_t) N);
    for (int n = 0; n < N; ++n)
        x[(size_t) n] = (float) ((double) A * sineAt (n, f, fs));

    std::vector<float> y;
    processor->reset();
    if (! render (x, y))
        return false;

    {
        double windowSum = 0.0;
        const auto w = measure::blackmanHarris7 (sineFrameSamples, windowSum);
        juce::dsp::FFT fft (sineFftOrder);
        std::vector<float> buffer ((size_t) (2 * sineFrameSamples));
        std::vector<double> P ((size_t) sineBins, 0.0);

        for (int k = 0; k < frames; ++k)
        {
            transformFrame (fft, w, y, S + (std::int64_t) sineFrameSamples * k, buffer);
            for (int b = 0; b < sineBins; ++b)
            {
                const double re = buffer[(size_t) (2 * b)], im = buffer[(size_t) (2 * b + 1)];
                P[(size_t) b] += (re * re + im * im) / frames;
            }
        }

        const double binHz = fs / sineFrameSamples;
        const double scale = (2.0 / windowSum) * (2.0 / windowSum);

        std::array<float, gridPoints> curve {};
        r.analysis.harmonicsValid = measure::harmonicProfile (P, binHz, fs, f, scale, r.analysis, &curve);
        std::copy (curve.begin(), curve.end(), r.analysis.sineCurveDb);

        r.sineSpectrum.binHz = (float) binHz;
        r.sineSpectrum.bins = sineBins;
        for (int b = 0; b < sineBins; ++b)
        {
            const double db = 10.0 * std::log10 (scale * P[(size_t) b] + logGuard);
            r.sineSpectrum.levelDb[b] = db > spectrumFloorDb ? (float) db : (float) spectrumFloorDb;
        }

        r.thdNoiseDb = measure::thdPlusNoiseDb (P, binHz, fs, f);
        r.analysis.sineMeasured = true;
        r.analysis.spareFlag = false;
        r.analysis.evenOddValid = r.analysis.harmonicsValid;
    }

    {
        // The kernel reads up to intDelay samples before its position; with a
        // latency longer than the settling time those reads fall before the
        // stimulus, where it was silent: serve them from a zero lead-in.
        const std::int64_t leadIn = std::max<std::int64_t> (0, kernel.intDelay - S);
        std::vector<float> padded;
        const float* source = x.data();
        if (leadIn > 0)
        {
            padded.assign ((size_t) leadIn + x.size(), 0.0f);
            std::copy (x.begin(), x.end(), padded.begin() + leadIn);
            source = padded.data() + leadIn;
        }

        std::vector<float> aligned ((size_t) T);
        float p = minimumPeak;
        for (int k = 0; k < T; ++k)
        {
            aligned[(size_t) k] = kernel.sampleAt (source, S + k);
            p = std::max ({ p, std::abs (aligned[(size_t) k]), std::abs (y[(size_t) (S + k)]) });
        }

        r.analysis.traceLength = tracePoints;
        r.analysis.traceScale = traceHeadroom * p;
        for (int i = 0; i < tracePoints; ++i)
        {
            r.analysis.inputTrace[i] = aligned[(size_t) (T - tracePoints + i)];
            r.analysis.outputTrace[i] = y[(size_t) (S + T - tracePoints + i)];
        }

        // Static transfer shape: mean output per input-amplitude bin.
        std::array<int, shapeBins> count {};
        std::array<double, shapeBins> sumIn {}, sumOut {};
        for (int k = 0; k < T; ++k)
        {
            const float a = aligned[(size_t) k];
            const int bin = (int) ((a / p * 0.5f + 0.5f) * (float) shapeBins);
            if (bin >= 0 && bin < shapeBins)
            {
                ++count[(size_t) bin];
                sumIn[(size_t) bin] += a;
                sumOut[(size_t) bin] += y[(size_t) (S + k)];
            }
        }

        for (int b = 0; b < shapeBins; ++b)
        {
            const bool enough = count[(size_t) b] > minimumShapeCount;
            r.analysis.shapeValid[b] = enough ? 1 : 0;
            r.analysis.shapeIn[b] = enough ? (float) (sumIn[(size_t) b] / count[(size_t) b]) : 0.0f;
            r.analysis.shapeOut[b] = enough ? (float) (sumOut[(size_t) b] / count[(size_t) b]) : 0.0f;
        }
    }

    if (gaveUp())
        return false;

    if (preview)
    {
        processor->reset();
        return true;
    }

    //==============================================================================
    // Stage 3: level sweep over fixed absolute levels, the phase running on
    // across the steps.
    reportStatus ("the level sweep");

    const int S2 = (int) (levelSettleSeconds * fs);
    const int G = S2 + levelStretchSamples;
    const std::int64_t D = (std::int64_t) std::round (pink.latency);     // halves away from zero
    const std::int64_t E = std::max<std::int64_t> (D, 0);

    x.assign ((size_t) (levelSteps * (std::int64_t) G + levelTailSamples + E), 0.0f);
    for (int u = 0; u < levelSteps; ++u)
    {
        const double au = std::pow (10.0, 0.05 * (levelStepDb * u + levelLowestDb));
        for (std::int64_t n = (std::int64_t) u * G; n < (std::int64_t) (u + 1) * G; ++n)
            x[(size_t) n] = (float) (au * sineAt (n, f, fs));
    }

    processor->reset();
    if (! render (x, y))
        return false;

    r.analysis.levelCount = levelSteps;

    double sumIn = 0.0, sumOut = 0.0, sumInIn = 0.0, sumInOut = 0.0;
    int used = 0;
    for (int u = 0; u < levelSteps; ++u)
    {
        const std::int64_t start = (std::int64_t) u * G + S2;
        const float in = stretchLevelDb (x, start);
        const float out = stretchLevelDb (y, start + D);
        r.analysis.levelInDb[u] = in;
        r.analysis.levelOutDb[u] = out;

        if (in > slopeInputAboveDb && out > slopeOutputAboveDb)
        {
            ++used;
            sumIn += in;
            sumOut += out;
            sumInIn += (double) in * in;
            sumInOut += (double) in * out;
        }
    }

    const double meanIn = used > 0 ? sumIn / used : 0.0;
    const double variance = used > 0 ? sumInIn / used - meanIn * meanIn : 0.0;
    if (used >= slopeMinimumSteps && variance > slopeMinimumVariance)
    {
        r.analysis.levelSlope = (float) ((sumInOut / used - (sumOut / used) * meanIn) / variance);
        r.analysis.levelSlopeValid = true;
    }
    else
    {
        r.analysis.levelSlope = 1.0f;
        r.analysis.levelSlopeValid = false;
    }

    if (gaveUp())
        return false;

    //==============================================================================
    // Stage 4: step response
    reportStatus ("the step response");
    if (! measureDynamics (pink.latency, L, r.dynamics))
        return false;

    //==============================================================================
    // Stage 5: sidechain key, for processors with a second input bus
    if (processor->getBusCount (true) > 1)
    {
        reportStatus ("the sidechain key");
        if (! measureKey (pink.latency, L, r.key))
            return false;
    }

    //==============================================================================
    // Stage 6: silence, listened to after the processor has settled
    reportStatus ("silence");

    const int silenceSettle = (int) (silenceSettleSeconds * fs);
    x.assign ((size_t) ((int) (silenceListenSeconds * fs) + silenceSettle), 0.0f);
    processor->reset();
    if (! render (x, y))
        return false;

    {
        double sum = 0.0;
        for (size_t i = (size_t) silenceSettle; i < y.size(); ++i)
            sum += (double) y[i] * y[i];

        const size_t count = y.size() - (size_t) silenceSettle;
        const double rms = count > 0 ? std::sqrt (sum / (double) count) : 0.0;
        const double db = rms > 0.0 ? 20.0 * std::log10 (rms) : levelFloorDb;
        r.silenceDb = db > levelFloorDb ? (float) db : (float) levelFloorDb;
    }

    if (gaveUp())
        return false;

    //==============================================================================
    // Stage 7: two-tone intermodulation
    reportStatus ("two-tone intermodulation");

    int imdOrder = imdFftOrder;
    while (fs / (double) (1 << imdOrder) > imdWidestBinHz && imdOrder < imdLargestFftOrder)
        ++imdOrder;
    const int imdFrameSamples = 1 << imdOrder;
    const int imdBins = imdFrameSamples / 2 + 1;

    double imdWindowSum = 0.0;  // not needed: only ratios of the spectrum are read
    const auto w = measure::blackmanHarris7 (imdFrameSamples, imdWindowSum);
    juce::dsp::FFT fft (imdOrder);
    std::vector<float> buffer ((size_t) (2 * imdFrameSamples));
    std::vector<double> P;
    const std::int64_t K = (std::int64_t) (imdSettleSeconds * fs) + E;

    const auto twoTone = [&] (float f1, float f2, double a1, double a2)
    {
        x.assign ((size_t) (K + imdFrameSamples), 0.0f);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = (float) ((double) A * (a1 * sineAt ((std::int64_t) n, f1, fs) + a2 * sineAt ((std::int64_t) n, f2, fs)));

        processor->reset();
        if (! render (x, y))
            return false;

        transformFrame (fft, w, y, K, buffer);
        P.assign ((size_t) imdBins, 0.0);
        for (int b = 0; b < imdBins; ++b)
        {
            const double re = buffer[(size_t) (2 * b)], im = buffer[(size_t) (2 * b + 1)];
            P[(size_t) b] = re * re + im * im;
        }
        return true;
    };

    const double imdBinHz = fs / imdFrameSamples;

    if (! twoTone (smpteLowHz, smpteHighHz, smpteLowShare, smpteHighShare))
        return false;
    r.imdSmpteDb = measure::imdSmpteDb (P, imdBinHz, smpteLowHz, smpteHighHz);

    if (twinToneRateShare * fs > twinToneTopHz)
    {
        if (! twoTone (twinLowHz, twinHighHz, twinShare, twinShare))
            return false;
        r.imdTwinToneDb = measure::imdTwinToneDb (P, imdBinHz, twinLowHz, twinHighHz);
    }

    r.imdMeasured = true;
    processor->reset();
    return true;
}

} // namespace kestrom
