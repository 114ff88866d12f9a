#include "inspector/inspector.h"
#include "inspector/message_thread_hold.h"
#include "inspector/stimulus_tail.h"

#include "measure/gain_frames.h"
#include "measure/key_threshold_fit.h"
#include "measure/level_amplitude.h"
#include "measure/power_db.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace kestrom
{

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double mainToneHz = 1000.0;
constexpr double keyToneHz = 2000.0;
constexpr float mainBelowTestDb = 20.0f;            // the main tone lies this far below the test level
constexpr float unmeasuredLowLevelDb = -32.0f;
constexpr float unmeasuredHighLevelDb = -12.0f;

constexpr float lowestKeyDb = -60.0f;
constexpr float keyStepDb = 3.0f;
constexpr double analysisSeconds = 0.1;             // tone gain read over this after each step has settled
constexpr double settleSeconds = 0.3;
constexpr double amplitudeGuard = 1.0e-12;
constexpr double gainFloorDb = measure::levelFloorDb;
constexpr float keyedSpanDb = 0.5f;                 // the step gains must span this for a keyed processor

constexpr double timingSeconds = keyTimingSeconds;
constexpr double keyOnSeconds = 0.5;
constexpr double keyOffSeconds = 2.0;
// The steady gain with and without the key is read over the last 0.15 s
// before the key changes, leaving out the last 10 ms: 0.35 .. 0.49 s and
// 1.85 .. 1.99 s.
constexpr double steadyLeadSeconds = 0.15;
constexpr double steadyGapSeconds = 0.01;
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

/** Gain of the main tone from its output and input magnitudes (halves of
    their amplitudes, as toneMagnitude gives them), floor -160. A tone that
    is missing from the output (its amplitude at or below the floor) is
    silence, not a gain: it reads the floor whatever its input. */
float toneGainDb (double out, double in)
{
    if (measure::amplitudeDb (2.0 * out, gainFloorDb) <= gainFloorDb)
        return (float) gainFloorDb;
    return measure::amplitudeDb (out / std::max (in, amplitudeGuard), gainFloorDb);
}

/** Median frame gain over the steady stretch before the key changes at t. */
float steadyGainBefore (const measure::GainFrames& frames, double t)
{
    return measure::medianGain (frames, t - steadyLeadSeconds, t - steadyGapSeconds);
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
            prepareProcessor (p, holdMessageThread, sampleRate, blockSize, false);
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
            withMessageThreadHeldIf (holdMessageThread, [&p] { p.releaseResources(); });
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

    // 1. A cleared record.
    run = KeyRun();
    run.lowLevelDb = unmeasuredLowLevelDb;
    run.highLevelDb = unmeasuredHighLevelDb;
    run.attack63Ms = run.release63Ms = -1.0f;

    // 2. The sidechain on, and off again however this ends.
    if (! switchKey (true))
        return passStillCurrent();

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
        const int length = lat + keySteps * step + stimulusTailSamples;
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
        if (! renderFromReset (mainInput, output, &key))
            return false;

        // 5. The main tone's gain at each key level.
        for (int s = 0; s < keySteps; ++s)
        {
            const int from = s * step + settle;
            const double in = toneMagnitude (mainInput.data() + from, m, mainToneHz, fs);
            const double out = toneMagnitude (output.data() + from + lat, m, mainToneHz, fs);
            run.keyLevelDb[s] = keyStepDb * (float) s + lowestKeyDb;
            run.gainDb[s] = toneGainDb (out, in);
        }
    }

    // 6., 7. Whether the key acts, and how.
    run.sweepMeasured = true;
    const auto [lowest, highest] = std::minmax_element (run.gainDb, run.gainDb + keySteps);
    run.keyed = *highest - *lowest >= keyedSpanDb;
    if (run.keyed)
    {
        const auto fit = measure::fitKeyThreshold (run.keyLevelDb, run.gainDb, keySteps);
        run.thresholdFound = fit.thresholdFound;
        run.thresholdDb = fit.thresholdDb;
        run.ratio = fit.ratio;
    }

    // 8.
    if (! passStillCurrent())
        return false;

    // 9. Timing: the key on from 0.5 s to 2.0 s under the same main tone.
    const int length = lat + (int) (timingSeconds * fs) + stimulusTailSamples;
    std::vector<float> mainInput ((size_t) length), key ((size_t) length);
    const float aKey = measure::amplitudeOfLevel (run.highLevelDb);
    for (int j = 0; j < length; ++j)
    {
        const double t = j / fs;
        mainInput[(size_t) j] = aMain * (float) std::sin (twoPi * mainToneHz * j / fs);
        key[(size_t) j] = t >= keyOnSeconds && t < keyOffSeconds ? aKey * (float) std::sin (twoPi * keyToneHz * j / fs) : 0.0f;
    }

    std::vector<float> output;
    if (! renderFromReset (mainInput, output, &key))
        return false;

    // 10. The main tone's gain per frame against its input amplitude (half of
    // which a whole-period correlation returns).
    const int M = measure::gainFrameSamples (fs);
    run.frameCount = std::min (keyFrames, (int) ((timingSeconds * fs - M) / M));
    for (int j = 0; j < run.frameCount; ++j)
    {
        const double out = toneMagnitude (output.data() + lat + j * M, M, mainToneHz, fs);
        run.gainCurveDb[j] = aMain > 0.0f ? toneGainDb (out, aMain / 2.0) : (float) gainFloorDb;
    }

    // 11. Gains without and with the key, and how fast the gain moves between
    // them; not from or to a silent output, whose floor is no gain to time.
    const measure::GainFrames frames { run.gainCurveDb, run.frameCount, M, fs };
    run.keyOffGainDb = steadyGainBefore (frames, keyOnSeconds);
    run.keyOnGainDb = steadyGainBefore (frames, keyOffSeconds);
    const bool eitherSilent = run.keyOffGainDb <= gainFloorDb || run.keyOnGainDb <= gainFloorDb;
    if (! eitherSilent && std::abs (run.keyOffGainDb - run.keyOnGainDb) >= changeMinimumDb)
    {
        run.attack63Ms = measure::timeToFraction (frames, keyOnSeconds, keyOffSeconds, run.keyOffGainDb, run.keyOnGainDb, fraction63);
        run.release63Ms = measure::timeToFraction (frames, keyOffSeconds, timingSeconds, run.keyOnGainDb, run.keyOffGainDb, fraction63);
    }

    // 12.
    processor->reset();
    return passStillCurrent();
}

} // namespace kestrom
