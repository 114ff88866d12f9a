#include "inspector/inspector.h"
#include "inspector/gain_frames.h"
#include "measure/level_amplitude.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace kestrom
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double mainToneHz = 1000.0;
constexpr double keyToneHz = 2000.0;
constexpr float mainBelowTestDb = 20.0f;            // the main tone lies this far below the test level
constexpr float unmeasuredLowLevelDb = -32.0f;
constexpr float unmeasuredHighLevelDb = -12.0f;
constexpr int tailSamples = 64;

constexpr float lowestKeyDb = -60.0f;
constexpr float keyStepDb = 3.0f;
constexpr double analysisSeconds = 0.1;             // tone gain read over this after each step has settled
constexpr double settleSeconds = 0.3;
constexpr double amplitudeGuard = 1.0e-12;
constexpr double gainFloorDb = -160.0;
constexpr float keyedSpanDb = 0.5f;                 // the step gains must span this for a keyed processor

constexpr float regressionReductionDb = 2.0f;       // steps with this much reduction enter the fit
constexpr double flatVariance = 1.0e-6;
constexpr double flatSlope = 0.02;
constexpr float lowestThresholdDb = -66.0f;         // fitted thresholds outside -66 .. 3 dB are not believed
constexpr float highestThresholdDb = 3.0f;
constexpr double limitingSlope = -0.98;
constexpr float limitingRatio = 100.0f;
constexpr float fallbackReductionDb = 1.0f;
constexpr float fallbackSpanGuardDb = 0.001f;

constexpr double timingSeconds = 3.0;
constexpr double keyOnSeconds = 0.5;
constexpr double keyOffSeconds = 2.0;
constexpr float changeMinimumDb = 0.5f;
constexpr float fraction63 = 0.632f;

/** |sum x[k] e^(-i 2 pi f k / fs)| / count over count samples, k from 0: half
    the amplitude of a tone at f that fills whole periods. */
double toneMagnitude (const float* x, int count, double f, double fs)
{
    std::complex<double> sum;
    for (int k = 0; k < count; ++k)
    {
        const double phase = twoPi * f * k / fs;
        sum += (double) x[k] * std::complex<double> (std::cos (phase), -std::sin (phase));
    }
    return count > 0 ? std::abs (sum) / count : 0.0;
}

/** 20 log10 (ratio), -160 when the ratio is not positive or lies below -160 dB. */
float ratioDb (double ratio)
{
    if (! (ratio > 0.0))
        return (float) gainFloorDb;
    return (float) std::max (gainFloorDb, 20.0 * std::log10 (ratio));
}

/** Threshold and ratio of a keyed gain reduction from the 21 step gains. */
void fitThresholdAndRatio (KeyRun& run)
{
    // A straight line through the steps that clearly reduce the gain.
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (int s = 0; s < keySteps; ++s)
    {
        if (std::abs (run.gainDb[s] - run.gainDb[0]) >= regressionReductionDb)
        {
            const double x = run.keyLevelDb[s], y = run.gainDb[s];
            n += 1.0;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
    }

    if (n >= 2.0)
    {
        const double meanX = sx / n, meanY = sy / n;
        const double vx = sxx / n - meanX * meanX;

        if (vx > flatVariance)
        {
            const double slope = (sxy / n - meanX * meanY) / vx;

            if (std::abs (slope) > flatSlope)
            {
                // Where the line meets the unkeyed gain.
                const auto at = (float) ((run.gainDb[0] - (meanY - slope * meanX)) / slope);
                run.thresholdDb = at;
                run.thresholdFound = at > lowestThresholdDb && at < highestThresholdDb;

                if (slope < 0.0)
                    run.ratio = slope <= limitingSlope ? limitingRatio : (float) (1.0 / (1.0 + slope));
            }
        }
    }

    if (run.thresholdFound)
        return;

    // Otherwise the key level where the reduction reaches 1 dB, between steps.
    float previous = 0.0f;
    for (int s = 1; s < keySteps; ++s)
    {
        const float d = std::abs (run.gainDb[s] - run.gainDb[0]);
        if (d >= fallbackReductionDb)
        {
            run.thresholdFound = true;
            run.thresholdDb = run.keyLevelDb[s - 1]
                              + keyStepDb * (fallbackReductionDb - previous) / std::max (d - previous, fallbackSpanGuardDb);
            return;
        }
        previous = d;
    }
}
} // namespace

//==============================================================================
bool Inspector::switchKey (bool on)
{
    auto& p = *processor;
    if (p.getBusCount (true) < 2)
        return false;

    const auto current = p.getBusesLayout();
    const juce::Array<juce::AudioChannelSet> candidates = on
        ? juce::Array<juce::AudioChannelSet> { current.getMainInputChannelSet(), juce::AudioChannelSet::mono(),
                                               juce::AudioChannelSet::stereo() }
        : juce::Array<juce::AudioChannelSet> { juce::AudioChannelSet::disabled() };

    // A hosted VST3 plug-in answers layout questions truthfully only while it
    // is released, so the processor is released before the first question and
    // prepared again afterwards, whatever the answer.
    bool released = false;
    auto finish = [&] (bool result)
    {
        if (released)
            p.prepareToPlay (sampleRate, blockSize);
        return result;
    };

    for (const auto& set : candidates)
    {
        auto layout = current;
        layout.inputBuses.getReference (1) = set;

        if (layout == current)
            return finish (true);

        if (! released)
        {
            p.releaseResources();
            released = true;
        }

        if (p.checkBusesLayoutSupported (layout) && p.setBusesLayout (layout))
            return finish (true);
    }

    return finish (false);
}

bool Inspector::measureKey (double latency, float levelDb, KeyRun& run)
{
    const double fs = sampleRate;
    const auto stillCurrent = [this] { return previewPass || changeCounter.load() == measuringGeneration; };

    // 1. A cleared record.
    run = KeyRun();
    run.lowLevelDb = unmeasuredLowLevelDb;
    run.highLevelDb = unmeasuredHighLevelDb;
    run.attack63Ms = run.release63Ms = -1.0f;

    // 2. The sidechain on, and off again however this ends.
    if (! switchKey (true))
        return stillCurrent();

    struct KeyOff
    {
        Inspector& inspector;
        ~KeyOff() { inspector.switchKey (false); }
    } keyOff { *this };

    // 3. Levels and lengths.
    run.measured = true;
    run.lowLevelDb = levelDb - mainBelowTestDb;
    run.highLevelDb = levelDb;
    const float aMain = measure::amplitudeOfLevel (levelDb - mainBelowTestDb);
    const int lat = std::max (0, (int) std::round (latency));
    const int m = (int) std::round (analysisSeconds * fs);
    const int settle = (int) (settleSeconds * fs);
    const int step = settle + m;

    // 4. The key rises in 3 dB steps from -60 to 0 dBFS under a steady main tone.
    {
        const int length = lat + keySteps * step + tailSamples;
        std::vector<float> mainInput ((size_t) length), key ((size_t) length);
        float keyAmplitudes[keySteps];
        for (int s = 0; s < keySteps; ++s)
            keyAmplitudes[s] = measure::amplitudeOfLevel (keyStepDb * (float) s + lowestKeyDb);

        for (int j = 0; j < length; ++j)
        {
            mainInput[(size_t) j] = aMain * (float) std::sin (twoPi * mainToneHz * j / fs);
            key[(size_t) j] = keyAmplitudes[std::min (j / step, keySteps - 1)] * (float) std::sin (twoPi * keyToneHz * j / fs);
        }

        std::vector<float> output;
        processor->reset();
        if (! render (mainInput, output, &key))
            return false;

        // 5. The main tone's gain at each key level.
        for (int s = 0; s < keySteps; ++s)
        {
            const int from = s * step + settle;
            const double in = toneMagnitude (mainInput.data() + from, m, mainToneHz, fs);
            const double out = toneMagnitude (output.data() + from + lat, m, mainToneHz, fs);
            run.keyLevelDb[s] = keyStepDb * (float) s + lowestKeyDb;
            run.gainDb[s] = ratioDb (out / std::max (in, amplitudeGuard));
        }
    }

    // 6., 7. Whether the key acts, and how.
    run.sweepMeasured = true;
    const auto [lowest, highest] = std::minmax_element (run.gainDb, run.gainDb + keySteps);
    run.keyed = *highest - *lowest >= keyedSpanDb;
    if (run.keyed)
        fitThresholdAndRatio (run);

    // 8.
    if (! stillCurrent())
        return false;

    // 9. Timing: the key on from 0.5 s to 2.0 s under the same main tone.
    const int length = lat + (int) (timingSeconds * fs) + tailSamples;
    std::vector<float> mainInput ((size_t) length), key ((size_t) length);
    const float aKey = measure::amplitudeOfLevel (run.highLevelDb);
    for (int j = 0; j < length; ++j)
    {
        const double t = j / fs;
        mainInput[(size_t) j] = aMain * (float) std::sin (twoPi * mainToneHz * j / fs);
        key[(size_t) j] = t >= keyOnSeconds && t < keyOffSeconds ? aKey * (float) std::sin (twoPi * keyToneHz * j / fs) : 0.0f;
    }

    std::vector<float> output;
    processor->reset();
    if (! render (mainInput, output, &key))
        return false;

    // 10. The main tone's gain per frame against its input amplitude (half of
    // which a whole-period correlation returns).
    const int M = gainFrameSamples (fs);
    run.frameCount = std::min (keyFrames, (int) ((timingSeconds * fs - M) / M));
    for (int j = 0; j < run.frameCount; ++j)
    {
        const double out = toneMagnitude (output.data() + lat + j * M, M, mainToneHz, fs);
        run.gainCurveDb[j] = aMain > 0.0f ? ratioDb (out / (aMain / 2.0)) : (float) gainFloorDb;
    }

    // 11. Gains without and with the key, and how fast the gain moves between them.
    const GainFrames frames { run.gainCurveDb, run.frameCount, M, fs };
    run.keyOffGainDb = medianGain (frames, 0.35, 0.49);
    run.keyOnGainDb = medianGain (frames, 1.85, 1.99);
    if (std::abs (run.keyOffGainDb - run.keyOnGainDb) >= changeMinimumDb)
    {
        run.attack63Ms = timeToFraction (frames, keyOnSeconds, keyOffSeconds, run.keyOffGainDb, run.keyOnGainDb, fraction63);
        run.release63Ms = timeToFraction (frames, keyOffSeconds, timingSeconds, run.keyOnGainDb, run.keyOffGainDb, fraction63);
    }

    // 12.
    processor->reset();
    return stillCurrent();
}

} // namespace kestrom
