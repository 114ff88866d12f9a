#include "inspector/inspector.h"
#include "inspector/status_texts.h"
#include "inspector/stimulus_tail.h"

#include "measure/frac_kernel.h"
#include "measure/level_amplitude.h"
#include "measure/power_db.h"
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
constexpr double levelFloorDb = measure::levelFloorDb;
constexpr double spectrumFloorDb = -200.0;
constexpr double logGuard = 1.0e-30;

// Pink noise
constexpr int previewPinkSamples = 32768;
constexpr int fullPinkSamples = 131072;
constexpr double previewPinkSettleSeconds = 0.15;
constexpr double fullPinkSettleSeconds = 0.5;

// Test sine, analysed in 16384-sample frames
constexpr int sineFftOrder = 14;
constexpr int sineFrameSamples = 1 << sineFftOrder;
constexpr int sineBins = sineFrameSamples / 2 + 1;
constexpr int previewSineFrames = 2;
constexpr int fullSineFrames = 4;
constexpr double previewSineSettleSeconds = 0.1;
constexpr double fullSineSettleSeconds = 0.3;
constexpr float minimumPeak = 1.0e-6f;          // the trace and shape scale never collapses to 0
constexpr float traceHeadroom = 1.15f;
constexpr int minimumShapeCount = 4;            // a shape bin needs more samples than this

// Level sweep
constexpr double levelSettleSeconds = 0.1;
constexpr int levelStretchSamples = 4096;
constexpr int levelSteps = 21;
constexpr double levelStepDb = 3.0;
constexpr double levelLowestDb = -60.0;
constexpr float slopeInputAboveDb = -40.0f;     // lower steps drown in a processor's own noise
constexpr float slopeOutputAboveDb = -100.0f;   // a muted step says nothing about the slope
constexpr int slopeMinimumSteps = 4;
constexpr double slopeMinimumVariance = 1.0;    // dB^2: the steps must spread

// Silence
constexpr double silenceSettleSeconds = 0.5;
constexpr double silenceListenSeconds = 1.0;

// Two-tone intermodulation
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
    return std::sin ((double) n * (juce::MathConstants<double>::twoPi * (double) frequencyHz) / fs);
}

/** Latency in whole samples, halves away from zero. */
std::int64_t wholeLatency (double latency)
{
    return (std::int64_t) std::round (latency);
}

/** RMS level in dB of the count samples of v from start, floor -160. */
float rmsLevelDb (const std::vector<float>& v, std::int64_t start, std::int64_t count)
{
    double sum = 0.0;
    for (std::int64_t i = start; i < start + count; ++i)
    {
        const double s = v[(size_t) i];
        sum += s * s;
    }

    return measure::amplitudeDb (count > 0 ? std::sqrt (sum / (double) count) : 0.0, levelFloorDb);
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

/** re^2 + im^2 of bin b of a transformed buffer. */
double binPower (const std::vector<float>& buffer, int b)
{
    const double re = buffer[(size_t) (2 * b)], im = buffer[(size_t) (2 * b + 1)];
    return re * re + im * im;
}

/** Power spectrum of the test sine's output averaged over `frames` windowed
    frames from `start`, and the window's sum. */
std::vector<double> averagedSineSpectrum (const std::vector<float>& y, int start, int frames, double& windowSum)
{
    const auto w = measure::blackmanHarris7 (sineFrameSamples, windowSum);
    juce::dsp::FFT fft (sineFftOrder);
    std::vector<float> buffer ((size_t) (2 * sineFrameSamples));
    std::vector<double> power ((size_t) sineBins, 0.0);

    for (int k = 0; k < frames; ++k)
    {
        transformFrame (fft, w, y, start + (std::int64_t) sineFrameSamples * k, buffer);
        for (int b = 0; b < sineBins; ++b)
            power[(size_t) b] += binPower (buffer, b) / frames;
    }

    return power;
}

/** The T samples of x from S delayed through the kernel. The kernel reads up
    to intDelay samples before its position; with a latency longer than the
    settling time those reads fall before the stimulus, where it was silent:
    they are served from a zero lead-in. */
std::vector<float> alignedStimulus (const measure::FracKernel& kernel, const std::vector<float>& x, int S, int T)
{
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
    for (int k = 0; k < T; ++k)
        aligned[(size_t) k] = kernel.sampleAt (source, S + k);
    return aligned;
}

/** Traces of the last tracePoints samples and the static transfer shape (the
    mean output per input-amplitude bin) of the aligned input against the
    output y from S on. */
void traceAndShape (const std::vector<float>& aligned, const std::vector<float>& y, int S, AnalysisSnapshot& a)
{
    const int T = (int) aligned.size();
    float p = minimumPeak;
    for (int k = 0; k < T; ++k)
        p = std::max ({ p, std::abs (aligned[(size_t) k]), std::abs (y[(size_t) (S + k)]) });

    a.traceLength = tracePoints;
    a.traceScale = traceHeadroom * p;
    for (int i = 0; i < tracePoints; ++i)
    {
        a.inputTrace[i] = aligned[(size_t) (T - tracePoints + i)];
        a.outputTrace[i] = y[(size_t) (S + T - tracePoints + i)];
    }

    std::array<int, shapeBins> count {};
    std::array<double, shapeBins> sumIn {}, sumOut {};
    for (int k = 0; k < T; ++k)
    {
        const float in = aligned[(size_t) k];
        const int bin = (int) ((in / p * 0.5f + 0.5f) * (float) shapeBins);
        if (bin >= 0 && bin < shapeBins)
        {
            ++count[(size_t) bin];
            sumIn[(size_t) bin] += in;
            sumOut[(size_t) bin] += y[(size_t) (S + k)];
        }
    }

    for (int b = 0; b < shapeBins; ++b)
    {
        const bool enough = count[(size_t) b] > minimumShapeCount;
        a.shapeValid[b] = enough ? 1 : 0;
        a.shapeIn[b] = enough ? (float) (sumIn[(size_t) b] / count[(size_t) b]) : 0.0f;
        a.shapeOut[b] = enough ? (float) (sumOut[(size_t) b] / count[(size_t) b]) : 0.0f;
    }
}

/** Least-squares slope of output level over input level, from the steps
    loud enough on both sides; 1 and invalid when too few steps spread. */
void fitLevelSlope (AnalysisSnapshot& a)
{
    double sumIn = 0.0, sumOut = 0.0, sumInIn = 0.0, sumInOut = 0.0;
    int used = 0;
    for (int u = 0; u < a.levelCount; ++u)
    {
        const float in = a.levelInDb[u], out = a.levelOutDb[u];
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
    a.levelSlopeValid = used >= slopeMinimumSteps && variance > slopeMinimumVariance;
    a.levelSlope = a.levelSlopeValid ? (float) ((sumInOut / used - (sumOut / used) * meanIn) / variance) : 1.0f;
}

} // namespace

//==============================================================================
bool Inspector::measure (InspectionReport& r, bool preview)
{
    // The test signal is read once: a change meanwhile makes the pass stale.
    const float frequencyHz = testFrequencyHz.load();
    const float levelDb = testLevelDb.load();
    const float amplitude = measure::amplitudeOfLevel (levelDb);

    r.reportedLatency = latencyWatch->latencySamples();
    r.testFrequencyHz = frequencyHz;
    r.testLevelDb = levelDb;
    r.reserved = true;

    reportStatus (statusText::pinkNoise);
    PinkResult pink;
    if (! measurePinkNoise (preview, amplitude, r, pink) || ! passStillCurrent())
        return false;

    reportStatus (statusText::testSine);
    if (! measureTestSine (preview, frequencyHz, amplitude, pink.latency, r) || ! passStillCurrent())
        return false;

    if (preview)
    {
        processor->reset();
        return true;
    }

    reportStatus (statusText::levelSweep);
    if (! measureLevelSweep (frequencyHz, pink.latency, r.analysis) || ! passStillCurrent())
        return false;

    reportStatus (statusText::stepResponse);
    if (! measureDynamics (pink.latency, levelDb, r.dynamics))
        return false;

    if (processor->getBusCount (true) > 1)
    {
        reportStatus (statusText::sidechainKey);
        if (! measureKey (pink.latency, levelDb, r.key))
            return false;
    }

    reportStatus (statusText::silence);
    if (! measureSilence (r.silenceDb) || ! passStillCurrent())
        return false;

    reportStatus (statusText::intermodulation);
    if (! measureIntermodulation (amplitude, pink.latency, r))
        return false;

    processor->reset();
    return true;
}

bool Inspector::passStillCurrent() const noexcept
{
    return previewPass || changeCounter.load() == measuringGeneration;
}

bool Inspector::renderFromReset (const std::vector<float>& input, std::vector<float>& output, const std::vector<float>* key)
{
    processor->reset();
    return render (input, output, key);
}

//==============================================================================
bool Inspector::measurePinkNoise (bool preview, float amplitude, InspectionReport& r, PinkResult& pink)
{
    if (! pinkNoise (preview ? previewPinkSamples : fullPinkSamples, amplitude, r.analysis, pink,
                     preview ? previewPinkSettleSeconds : fullPinkSettleSeconds))
        return false;

    r.loudnessGainDb = pink.loudnessGainDb;
    r.nullResidualDb = pink.nullResidualDb;
    r.inputLoudnessDb = pink.inputLoudnessDb;
    r.outputLoudnessDb = pink.outputLoudnessDb;
    return true;
}

//==============================================================================
bool Inspector::measureTestSine (bool preview, float frequencyHz, float amplitude, double latency, InspectionReport& r)
{
    // F frames of 16384 samples, T in all, after S samples of settling.
    const double fs = sampleRate;
    const int frames = preview ? previewSineFrames : fullSineFrames;
    const int S = (int) ((preview ? previewSineSettleSeconds : fullSineSettleSeconds) * fs);
    const int T = sineFrameSamples * frames;
    const int N = S + T + stimulusTailSamples;

    std::vector<float> x ((size_t) N);
    for (int n = 0; n < N; ++n)
        x[(size_t) n] = (float) ((double) amplitude * sineAt (n, frequencyHz, fs));

    std::vector<float> y;
    if (! renderFromReset (x, y))
        return false;

    double windowSum = 0.0;
    auto power = averagedSineSpectrum (y, S, frames, windowSum);
    const double binHz = fs / sineFrameSamples;
    const double scale = (2.0 / windowSum) * (2.0 / windowSum);

    // A silent output is read as the silence it is: no fundamental, so no
    // harmonic profile, and every spectral figure at its floor.
    const bool silent = rmsLevelDb (y, S, T) <= levelFloorDb;
    if (silent)
        std::fill (power.begin(), power.end(), 0.0);

    std::array<float, gridPoints> curve {};
    r.analysis.harmonicsValid = measure::harmonicProfile (power, binHz, fs, frequencyHz, scale, r.analysis, &curve);
    std::copy (curve.begin(), curve.end(), r.analysis.sineCurveDb);

    r.sineSpectrum.binHz = (float) binHz;
    r.sineSpectrum.bins = sineBins;
    for (int b = 0; b < sineBins; ++b)
    {
        const double db = 10.0 * std::log10 (scale * power[(size_t) b] + logGuard);
        r.sineSpectrum.levelDb[b] = db > spectrumFloorDb ? (float) db : (float) spectrumFloorDb;
    }

    // Without the tone in the output there is no THD+N to read: the floor.
    r.thdNoiseDb = measure::toneEnergy (power, binHz, frequencyHz) > 0.0
                       ? measure::thdPlusNoiseDb (power, binHz, fs, frequencyHz)
                       : (float) levelFloorDb;
    r.analysis.sineMeasured = true;
    r.analysis.spareFlag = false;
    r.analysis.evenOddValid = r.analysis.harmonicsValid;

    // The stimulus read delayed by the latency the pink noise found.
    measure::FracKernel kernel;
    kernel.set (latency + measure::FracKernel::builtInAdvance);
    traceAndShape (alignedStimulus (kernel, x, S, T), y, S, r.analysis);
    return true;
}

//==============================================================================
bool Inspector::measureLevelSweep (float frequencyHz, double latency, AnalysisSnapshot& analysis)
{
    // Fixed absolute levels, each step a segment of settling and a stretch
    // that is read, the phase running on across the steps.
    const double fs = sampleRate;
    const int settle = (int) (levelSettleSeconds * fs);
    const int segment = settle + levelStretchSamples;
    const std::int64_t delay = wholeLatency (latency);
    const std::int64_t room = std::max<std::int64_t> (delay, 0);

    std::vector<float> x ((size_t) (levelSteps * (std::int64_t) segment + stimulusTailSamples + room), 0.0f);
    for (int u = 0; u < levelSteps; ++u)
    {
        const double au = std::pow (10.0, 0.05 * (levelStepDb * u + levelLowestDb));
        for (std::int64_t n = (std::int64_t) u * segment; n < (std::int64_t) (u + 1) * segment; ++n)
            x[(size_t) n] = (float) (au * sineAt (n, frequencyHz, fs));
    }

    std::vector<float> y;
    if (! renderFromReset (x, y))
        return false;

    analysis.levelCount = levelSteps;
    for (int u = 0; u < levelSteps; ++u)
    {
        const std::int64_t start = (std::int64_t) u * segment + settle;
        analysis.levelInDb[u] = rmsLevelDb (x, start, levelStretchSamples);
        // A stretch that would start before the output's first sample reads the floor.
        analysis.levelOutDb[u] = start + delay >= 0 ? rmsLevelDb (y, start + delay, levelStretchSamples)
                                                    : (float) levelFloorDb;
    }

    fitLevelSlope (analysis);
    return true;
}

//==============================================================================
bool Inspector::measureSilence (float& silenceDb)
{
    // Listened to after the processor has settled.
    const int settle = (int) (silenceSettleSeconds * sampleRate);
    const std::vector<float> x ((size_t) ((int) (silenceListenSeconds * sampleRate) + settle), 0.0f);

    std::vector<float> y;
    if (! renderFromReset (x, y))
        return false;

    silenceDb = rmsLevelDb (y, settle, (std::int64_t) y.size() - settle);
    return true;
}

//==============================================================================
bool Inspector::measureIntermodulation (float amplitude, double latency, InspectionReport& r)
{
    const double fs = sampleRate;
    int order = imdFftOrder;
    while (fs / (double) (1 << order) > imdWidestBinHz && order < imdLargestFftOrder)
        ++order;
    const int frameSamples = 1 << order;
    const int bins = frameSamples / 2 + 1;
    const double binHz = fs / frameSamples;

    double windowSum = 0.0;  // not needed: only ratios of the spectrum are read
    const auto w = measure::blackmanHarris7 (frameSamples, windowSum);
    juce::dsp::FFT fft (order);
    std::vector<float> buffer ((size_t) (2 * frameSamples));
    std::vector<double> power;
    const std::int64_t skip = (std::int64_t) (imdSettleSeconds * fs) + std::max<std::int64_t> (wholeLatency (latency), 0);

    // Two tones at shares of the test amplitude; their output's power spectrum
    // (not normalised: only ratios are read) lands in power. A silent output
    // carries no tones to compare, and clears heard.
    bool heard = true;
    const auto twoTone = [&] (float f1, float f2, double a1, double a2)
    {
        std::vector<float> x ((size_t) (skip + frameSamples));
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = (float) ((double) amplitude * (a1 * sineAt ((std::int64_t) n, f1, fs) + a2 * sineAt ((std::int64_t) n, f2, fs)));

        std::vector<float> y;
        if (! renderFromReset (x, y))
            return false;

        heard = heard && rmsLevelDb (y, skip, frameSamples) > levelFloorDb;
        transformFrame (fft, w, y, skip, buffer);
        power.assign ((size_t) bins, 0.0);
        for (int b = 0; b < bins; ++b)
            power[(size_t) b] = binPower (buffer, b);
        return true;
    };

    // Figures of a silent output keep their floors, and the stage reads as
    // not measured.
    if (! twoTone (smpteLowHz, smpteHighHz, smpteLowShare, smpteHighShare))
        return false;
    if (heard)
        r.imdSmpteDb = measure::imdSmpteDb (power, binHz, smpteLowHz, smpteHighHz);

    if (heard && twinToneRateShare * fs > twinToneTopHz)
    {
        if (! twoTone (twinLowHz, twinHighHz, twinShare, twinShare))
            return false;
        if (heard)
            r.imdTwinToneDb = measure::imdTwinToneDb (power, binHz, twinLowHz, twinHighHz);
    }

    r.imdMeasured = heard;
    return true;
}

} // namespace kestrom
