#include "inspector/inspector.h"
#include "inspector/stimulus_tail.h"

#include "measure/gain_frames.h"
#include "measure/level_amplitude.h"
#include "measure/pink_noise.h"
#include "measure/power_db.h"

#include <algorithm>
#include <cmath>

namespace kestrom
{

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double toneHz = 1000.0;
constexpr float stepDb = 20.0f;                     // the low level lies this far below the test level
constexpr double stepLengthSeconds = stepResponseSeconds;
constexpr double stepUpSeconds = 1.0;
constexpr double stepDownSeconds = 2.5;
constexpr double burstSeconds = 4.5;
constexpr double burstEndSeconds = (double) 4.55f;  // the burst ends at the single-precision 4.55
constexpr double recoveryFromSeconds = 4.55;

// The steady gain at a level is read over the last 0.2 s before the level
// changes, leaving out the last 10 ms: 0.8 .. 0.99 s and 2.3 .. 2.49 s.
constexpr double steadyLeadSeconds = 0.2;
constexpr double steadyGapSeconds = 0.01;
// The burst's gain is read over its last 4 ms, 2 ms clear of its end.
constexpr double burstTailFromSeconds = recoveryFromSeconds - 0.006;
constexpr double burstTailToSeconds = recoveryFromSeconds - 0.002;
constexpr double frameFloorPower = 1.0e-20;         // keeps the log of a silent input finite
constexpr float levelDependenceDb = 0.5f;
constexpr float burstDropMinimumDb = 0.3f;
constexpr float fraction63 = 0.632f;
constexpr float fraction90 = 0.9f;

constexpr double crestSeconds = 2.5;                // length of the sine and of the noise
constexpr double crestSkipSeconds = 0.5;            // the gain is read after this
constexpr juce::int64 crestNoiseSeed = 1145392212;  // every run plays the same noise
constexpr double rmsFloor = 1.0e-9;
constexpr double gainFloorDb = measure::levelFloorDb;

using measure::GainFrames;

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

/** 20 log10 (out / max (in, 1e-9)), -160 when that is not above -160 dB. */
float rmsGainDb (double in, double out)
{
    return measure::amplitudeDb (out / std::max (in, rmsFloor), gainFloorDb);
}

/** Median frame gain over the steady stretch before the level changes at t. */
float steadyGainBefore (const GainFrames& frames, double t)
{
    return measure::medianGain (frames, t - steadyLeadSeconds, t - steadyGapSeconds);
}
} // namespace

bool Inspector::measureDynamics (double latency, float levelDb, DynamicsRun& run)
{
    const double fs = sampleRate;

    // 1. A cleared record.
    run = DynamicsRun();
    run.attack63Ms = run.attack90Ms = run.release63Ms = run.release90Ms = run.burstRecovery63Ms = -1.0f;
    run.lowLevelDb = levelDb - stepDb;
    run.highLevelDb = levelDb;
    const float aLow = measure::amplitudeOfLevel (levelDb - stepDb);
    const float aHigh = measure::amplitudeOfLevel (levelDb);

    // 2. The tone, 20 dB up from 1.0 s to 2.5 s and for a 50 ms burst at 4.5 s.
    const int lat = std::max (0, (int) std::round (latency));
    const int length = (int) (stepLengthSeconds * fs) + lat + stimulusTailSamples;
    std::vector<float> x ((size_t) length);
    for (int j = 0; j < length; ++j)
    {
        const double t = j / fs;
        const bool high = (t >= stepUpSeconds && t < stepDownSeconds) || (t >= burstSeconds && t < burstEndSeconds);
        x[(size_t) j] = (high ? aHigh : aLow) * (float) std::sin (twoPi * toneHz * j / fs);
    }

    // 3. Through the processor.
    std::vector<float> y;
    if (! renderFromReset (x, y))
        return false;

    // 4. Gain per frame, the output read `lat` samples later.
    const int M = measure::gainFrameSamples (fs);
    run.frameCount = std::min (dynamicsFrames, (int) ((stepLengthSeconds * fs - M) / M));
    for (int j = 0; j < run.frameCount; ++j)
    {
        double in = 0.0, out = 0.0;
        for (int k = j * M; k < j * M + M; ++k)
        {
            in += (double) x[(size_t) k] * x[(size_t) k];
            out += (double) y[(size_t) (k + lat)] * y[(size_t) (k + lat)];
        }

        // A frame whose output is silent has no gain: both read the floor.
        const double outputDb = 10.0 * std::log10 (out / M + frameFloorPower);
        if (outputDb <= gainFloorDb)
        {
            run.outputDb[j] = run.gainDb[j] = (float) gainFloorDb;
            continue;
        }

        run.outputDb[j] = (float) outputDb;
        run.gainDb[j] = (float) std::max (gainFloorDb, run.outputDb[j] - 10.0 * std::log10 (in / M + frameFloorPower));
    }

    // 5. Static gains at both levels. A level whose output is silent reads
    // the floor, and nothing is derived from it: two floors are no level
    // dependence, and a jump from or to the floor has no time constants.
    const GainFrames frames { run.gainDb, run.frameCount, M, fs };
    run.lowGainDb = steadyGainBefore (frames, stepUpSeconds);
    run.highGainDb = steadyGainBefore (frames, stepDownSeconds);
    const bool lowSilent = run.lowGainDb <= gainFloorDb;
    const bool highSilent = run.highGainDb <= gainFloorDb;
    run.measured = true;
    run.levelDependent = ! (lowSilent && highSilent) && std::abs (run.lowGainDb - run.highGainDb) >= levelDependenceDb;

    if (run.levelDependent && ! highSilent)
    {
        // 6. A steady sine against pink noise of the same RMS, at the high level.
        const int crestLength = lat + (int) (crestSeconds * fs);
        std::vector<float> sine ((size_t) crestLength);
        for (int j = 0; j < crestLength; ++j)
            sine[(size_t) j] = aHigh * (float) std::sin (twoPi * toneHz * j / fs);

        juce::Random noiseRandom (crestNoiseSeed);
        const auto noise = measure::makePinkNoise (noiseRandom, crestLength, aHigh / std::sqrt (2.0f));

        std::vector<float> sineOut, noiseOut;
        if (! renderFromReset (sine, sineOut))
            return false;
        if (! renderFromReset (noise, noiseOut))
            return false;

        const auto from = (size_t) (juce::int64) (crestSkipSeconds * fs);
        const auto to = (size_t) (juce::int64) (crestSeconds * fs);
        run.sineGainDb = rmsGainDb (rms (sine, from, to), rms (sineOut, from + (size_t) lat, to + (size_t) lat));
        run.noiseGainDb = rmsGainDb (rms (noise, from, to), rms (noiseOut, from + (size_t) lat, to + (size_t) lat));
        run.crestTested = true;
    }

    if (run.levelDependent && ! lowSilent && ! highSilent)
    {
        // 7. Time constants of the step and of the recovery after the burst.
        run.attack63Ms = measure::timeToFraction (frames, stepUpSeconds, stepDownSeconds, run.lowGainDb, run.highGainDb, fraction63);
        run.attack90Ms = measure::timeToFraction (frames, stepUpSeconds, stepDownSeconds, run.lowGainDb, run.highGainDb, fraction90);
        run.release63Ms = measure::timeToFraction (frames, stepDownSeconds, burstSeconds, run.highGainDb, run.lowGainDb, fraction63);
        run.release90Ms = measure::timeToFraction (frames, stepDownSeconds, burstSeconds, run.highGainDb, run.lowGainDb, fraction90);

        const float burstGain = measure::medianGain (frames, burstTailFromSeconds, burstTailToSeconds);
        if (burstGain > gainFloorDb)
        {
            run.burstDropDb = run.lowGainDb - burstGain;
            if (std::abs (run.burstDropDb) >= burstDropMinimumDb)
                run.burstRecovery63Ms = measure::timeToFraction (frames, recoveryFromSeconds, stepLengthSeconds, burstGain,
                                                                 run.lowGainDb, fraction63);
        }
    }

    return passStillCurrent();
}

} // namespace kestrom
