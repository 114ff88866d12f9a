/*
 * Tests the inspector's dynamics measurement by running it on scripted processors and a test
 * compressor held in a parked rig, then reading the DynamicsRun it fills. A step between -32 and
 * -12 dB peak yields per-frame gain and output levels, plus the low and high gains. When those
 * gains differ by more than half a decibel, the measurement also reads attack, release and burst
 * recovery times and runs a sine-versus-noise crest test. The processors' recorded takes and gain
 * traces serve as the reference for each figure.
 */
#include "parked_rig.h"
#include "scripted_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace kestrom
{
namespace
{

using testing::ParkedRig;
using testing::ScriptedProcessor;
using testing::TestCompressor;

constexpr float testLevelDb = -12.0f;

TEST (Dynamics, LinearProcessorAndFrameCounts)
{
    struct RateCase { double rate; int frames; };
    // The frame count depends on the sample rate, so both rates are checked.
    for (const auto c : { RateCase { 48000.0, 3249 }, RateCase { 44100.0, 3256 } })
    {
        ParkedRig<ScriptedProcessor> rig (c.rate, 512, testing::monoInOut());
        rig.processor->process = [] (juce::AudioBuffer<float>& b) { b.applyGain (0.5f); };

        DynamicsRun run;
        ASSERT_TRUE (InspectorProbe::measureDynamics (rig.inspector, 0.0, testLevelDb, run)) << c.rate;
        EXPECT_TRUE (run.measured) << c.rate;
        EXPECT_EQ (run.frameCount, c.frames) << c.rate;
        EXPECT_FALSE (run.levelDependent) << c.rate;
        EXPECT_FALSE (run.crestTested) << c.rate;
        // A linear processor gets only the step test, so exactly one take is recorded.
        EXPECT_EQ (rig.processor->takes().size(), 1u) << c.rate << ": no sine or noise without level dependence";
        EXPECT_EQ (run.lowLevelDb, -32.0f);
        EXPECT_EQ (run.highLevelDb, -12.0f);
        // A gain of 0.5 is 20 log10 0.5 = -6.0206 dB at both levels and in every frame.
        EXPECT_NEAR (run.lowGainDb, -6.0206f, 0.001f) << c.rate;
        EXPECT_NEAR (run.highGainDb, -6.0206f, 0.001f) << c.rate;
        // -1 marks a time that was not measured, as none is when there is no level dependence.
        for (const float t : { run.attack63Ms, run.attack90Ms, run.release63Ms, run.release90Ms, run.burstRecovery63Ms })
            EXPECT_EQ (t, -1.0f) << c.rate;
        for (int j = 0; j < run.frameCount; ++j)
            ASSERT_NEAR (run.gainDb[j], -6.0206f, 0.001f) << c.rate << ", frame " << j;
        if (c.rate == 48000.0)
        {
            // Frames of exactly two periods: the mean square of a sine, a^2 / 2.
            EXPECT_NEAR (run.outputDb[100], -32.0f - 3.0103f - 6.0206f, 0.001f);
            EXPECT_NEAR (run.outputDb[700], -12.0f - 3.0103f - 6.0206f, 0.001f);
        }
    }
}

TEST (Dynamics, LatencyIsSkippedInTheOutput)
{
    // A delayed wire read with its latency shows no level dependence at all;
    // read without it the steps would smear into the frames.
    ParkedRig<ScriptedProcessor> rig (48000.0, 512, testing::monoInOut());
    // The line starts with 300 zeros, and each sample is pushed before the front is taken, so the
    // output is the input delayed by 300 samples.
    auto line = std::make_shared<std::vector<float>> (300, 0.0f);
    rig.processor->process = [line] (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            line->push_back (b.getSample (0, i));
            b.setSample (0, i, line->front());
            line->erase (line->begin());
        }
    };

    DynamicsRun run;
    // The reported latency of 300.2 samples covers the line's delay, so every frame must read 0
    // dB.
    ASSERT_TRUE (InspectorProbe::measureDynamics (rig.inspector, 300.2, testLevelDb, run));
    for (int j = 0; j < run.frameCount; ++j)
        ASSERT_NEAR (run.gainDb[j], 0.0f, 0.001f) << "frame " << j;
}

TEST (Dynamics, LevelDependenceFromHalfADecibel)
{
    // Gain -extraDb above -22 dB peak level (the step goes from -32 to -12).
    struct Case { float extraDb; bool dependent; };
    // The measured difference matches the processor's to about 1e-5 dB, so
    // cases a thousandth of a decibel either side of 0.5 pin the boundary.
    for (const auto c : { Case { 0.49f, false }, Case { 0.499f, false }, Case { 0.501f, true }, Case { 0.51f, true } })
    {
        ParkedRig<ScriptedProcessor> rig (48000.0, 512, testing::monoInOut());
        // For example, 0.5 dB gives g = 10^(-0.025), about 0.944.
        const float g = std::pow (10.0f, -c.extraDb / 20.0f);
        auto detector = std::make_shared<std::vector<double>>();
        rig.processor->process = [g, detector] (juce::AudioBuffer<float>& b)
        {
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float x = b.getSample (0, i);
                detector->push_back ((double) x * x);
                // The sum covers the last 48 squares, or fewer while the history is shorter.
                double sum = 0.0;
                for (size_t k = detector->size() >= 48 ? detector->size() - 48 : 0; k < detector->size(); ++k)
                    sum += (*detector)[k];
                // Twice the mean square is the peak-equivalent level of a sine, so the -32 dB step
                // passes unchanged and the -12 dB step is scaled by g; the 1e-20 keeps log10
                // finite on silence.
                b.setSample (0, i, 10.0 * std::log10 (2.0 * sum / 48.0 + 1.0e-20) > -22.0 ? x * g : x);
            }
        };

        DynamicsRun run;
        ASSERT_TRUE (InspectorProbe::measureDynamics (rig.inspector, 0.0, testLevelDb, run)) << c.extraDb;
        EXPECT_NEAR (run.lowGainDb - run.highGainDb, c.extraDb, 1.0e-4f) << c.extraDb;
        EXPECT_EQ (run.levelDependent, c.dependent) << c.extraDb << " dB: " << run.lowGainDb - run.highGainDb;
        // The crest test runs only for a level-dependent processor.
        EXPECT_EQ (run.crestTested, c.dependent) << c.extraDb;
    }
}

TEST (Dynamics, CompressorTimesWithinOneFrame)
{
    constexpr double fs = 48000.0;
    constexpr double frameMs = 2.0;

    struct Case { double attackMs, releaseMs; };
    for (const auto c : { Case { 10.0, 50.0 }, Case { 3.0, 120.0 } })
    {
        TestCompressor::Settings s;
        s.thresholdDb = -30.0f;
        s.ratio = 4.0f;
        s.attackMs = c.attackMs;
        s.releaseMs = c.releaseMs;
        ParkedRig<TestCompressor> rig (fs, 512, testing::monoInOut(), s);

        DynamicsRun run;
        ASSERT_TRUE (InspectorProbe::measureDynamics (rig.inspector, 0.0, testLevelDb, run)) << c.attackMs;
        const auto gains = rig.processor->gains();
        ASSERT_GE (gains.size(), 3u);               // step test, sine, noise
        const auto& step = gains[0];
        // 6.5 s plus 64 samples is 312064 samples at 48 kHz.
        ASSERT_EQ (step.size(), (size_t) (6.5 * fs) + 64);

        // -12 dB is 18 dB over the threshold: 13.5 dB of reduction at 4:1.
        EXPECT_TRUE (run.levelDependent);
        EXPECT_NEAR (run.lowGainDb, 0.0f, 0.01f);
        EXPECT_NEAR (run.highGainDb, -13.5f, 0.01f);

        const auto label = juce::String (c.attackMs) + "/" + juce::String (c.releaseMs) + " ms";
        // Each time is checked against one read from the compressor's own gain trace, within one 2
        // ms frame.
        EXPECT_NEAR (run.attack63Ms, testing::gainTraceTimeMs (step, fs, 1.0, 2.4, 0.632), frameMs) << label;
        EXPECT_NEAR (run.attack90Ms, testing::gainTraceTimeMs (step, fs, 1.0, 2.4, 0.9), frameMs) << label;
        EXPECT_NEAR (run.release63Ms, testing::gainTraceTimeMs (step, fs, 2.5, 4.4, 0.632), frameMs) << label;
        EXPECT_NEAR (run.release90Ms, testing::gainTraceTimeMs (step, fs, 2.5, 4.4, 0.9), frameMs) << label;
        EXPECT_NEAR (run.attack63Ms, c.attackMs, frameMs) << label;
        EXPECT_NEAR (run.release63Ms, c.releaseMs, frameMs + 1.0) << label;  // the detector lags a falling level by up to 1 ms

        // The 50 ms burst: the gain falls most of the way, then recovers at
        // the release rate.
        const double burstGain = step[(size_t) (4.548 * fs)];
        EXPECT_NEAR (run.burstDropDb, -burstGain, 0.2) << label;
        EXPECT_GT (run.burstDropDb, 10.0f) << label;
        const auto recoveryFrom = (size_t) (4.55 * fs);
        double recoveryMs = -1.0;
        // Recovery at 63% means the reduction has shrunk to 36.8% of the burst's: from -12 dB, the
        // first sample at or above -4.42 dB.
        for (size_t n = recoveryFrom; n < step.size() && recoveryMs < 0.0; ++n)
            if (step[n] >= burstGain * (1.0 - 0.632))
                recoveryMs = (double) (n - recoveryFrom) * 1000.0 / fs;
        EXPECT_NEAR (run.burstRecovery63Ms, recoveryMs, frameMs) << label;

        // A sine at -12 dB peak gets the full reduction; pink noise of the
        // same RMS has peaks and troughs, so its gain differs.
        EXPECT_TRUE (run.crestTested);
        EXPECT_NEAR (run.sineGainDb, -13.5f, 0.05f) << label;
        EXPECT_GT (run.noiseGainDb, -20.0f) << label;
        EXPECT_LT (run.noiseGainDb, 0.0f) << label;
        // The noise gain must differ from the sine gain by more than 0.1 dB, or the crest test
        // would tell nothing.
        EXPECT_GT (std::abs (run.noiseGainDb - run.sineGainDb), 0.1f) << label;
    }
}

TEST (Dynamics, CrestNoiseIsTheSameEveryRunAtTheSineRms)
{
    std::vector<float> first;
    for (int runIndex = 0; runIndex < 2; ++runIndex)
    {
        TestCompressor::Settings s;
        ParkedRig<TestCompressor> rig (48000.0, 512, testing::monoInOut(), s);
        DynamicsRun run;
        // With a latency of 10 samples, the noise take holds 10 extra samples on top of its
        // 120000.
        ASSERT_TRUE (InspectorProbe::measureDynamics (rig.inspector, 10.0, testLevelDb, run));
        const auto takes = rig.processor->takes();
        ASSERT_EQ (takes.size(), 3u);
        const auto& noise = takes[2];
        ASSERT_EQ (noise.size(), (size_t) (10 + 120000));

        double sum = 0.0;
        for (float v : noise)
            sum += (double) v * v;
        // The noise RMS must equal the sine's, 10^(-12/20) / sqrt 2, which is about 0.1776.
        EXPECT_NEAR (std::sqrt (sum / (double) noise.size()), std::pow (10.0, -12.0 / 20.0) / std::sqrt (2.0), 1.0e-5);

        // The second run's noise must match the first sample for sample, so the noise is the same
        // every run.
        if (runIndex == 0)
            first = noise;
        else
            EXPECT_EQ (noise, first);
    }
}

} // namespace
} // namespace kestrom
