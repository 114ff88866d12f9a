#include "measure/pink_noise.h"
#include "measure/frequency_grid.h"
#include "parked_rig.h"
#include "scripted_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>

namespace kestrom
{
namespace
{

using testing::ParkedRig;
using testing::ScriptedProcessor;

constexpr double fs = 48000.0;
constexpr int fullLength = 131072;
constexpr double fullSettleSeconds = 0.5;
constexpr float stimulusRms = 0.1f;                 // -20 dBFS

using Path = std::function<void (juce::AudioBuffer<float>&)>;

/** A mono path of whole-sample delay and gain. */
Path delayAndGain (int delaySamples, float gain)
{
    auto line = std::make_shared<std::deque<float>> ((size_t) delaySamples, 0.0f);
    return [line, gain] (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            line->push_back (b.getSample (0, i));
            b.setSample (0, i, gain * line->front());
            line->pop_front();
        }
    };
}

/** Adds uniform white noise of the given RMS. */
Path addNoise (float noiseRms, Path before = {})
{
    auto random = std::make_shared<juce::Random> (99);
    const float amplitude = std::sqrt (3.0f) * noiseRms;
    return [random, amplitude, before] (juce::AudioBuffer<float>& b)
    {
        if (before)
            before (b);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, b.getSample (0, i) + amplitude * (2.0f * random->nextFloat() - 1.0f));
    };
}

/** Four one-pole low-passes at cutoffHz: -24 dB/octave above it. */
Path steepLowPass (double cutoffHz)
{
    auto state = std::make_shared<std::array<double, 4>>();
    const double a = std::exp (-2.0 * juce::MathConstants<double>::pi * cutoffHz / fs);
    return [state, a] (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            double x = b.getSample (0, i);
            for (auto& z : *state)
                x = z = (1.0 - a) * x + a * z;
            b.setSample (0, i, (float) x);
        }
    };
}

struct Measured
{
    AnalysisSnapshot snapshot;
    Inspector::PinkResult result;
    bool completed = false;
};

Measured measurePath (Path path, int length = fullLength, double settleSeconds = fullSettleSeconds)
{
    ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
    rig.processor->process = std::move (path);
    Measured m;
    m.completed = InspectorProbe::pinkNoise (rig.inspector, length, stimulusRms, m.snapshot, m.result, settleSeconds);
    return m;
}

int countValid (const AnalysisSnapshot& s)
{
    return (int) std::count (std::begin (s.valid), std::end (s.valid), 1);
}

TEST (Transfer, KnownPathsAtEveryValidPoint)
{
    struct PathCase
    {
        const char* what;
        Path path;
        float latency;
        bool inverted;
        float gainDb;           // magnitude and loudness gain
        float phaseDeg;         // 0 or 180 (either sign)
        float nullBelowDb;
    };

    const std::vector<PathCase> cases {
        { "wire", {}, 0.0f, false, 0.0f, 0.0f, -120.0f },
        { "37 samples late at -6 dB", delayAndGain (37, 0.5f), 37.0f, false, -6.0206f, 0.0f, -100.0f },
        { "polarity inverted", [] (juce::AudioBuffer<float>& b) { b.applyGain (-1.0f); }, 0.0f, true, 0.0f, 180.0f, -120.0f },
    };

    for (const auto& c : cases)
    {
        const auto m = measurePath (c.path);
        ASSERT_TRUE (m.completed) << c.what;
        const auto& s = m.snapshot;

        EXPECT_TRUE (s.latencyFound) << c.what;
        EXPECT_NEAR (s.latencySamples, c.latency, 0.01) << c.what;
        EXPECT_NEAR (m.result.latency, c.latency, 0.01) << c.what;
        EXPECT_EQ (s.polarityInverted, c.inverted) << c.what;

        // Pink noise reaches every point of the grid with 28 segments.
        EXPECT_GT (countValid (s), 200) << c.what;
        for (int j = 0; j < gridPoints; ++j)
        {
            if (s.valid[j] == 0)
                continue;
            EXPECT_NEAR (s.magnitudeDb[j], c.gainDb, 0.05) << c.what << " at " << measure::gridFrequencyHz (j) << " Hz";
            EXPECT_NEAR (std::abs (s.phaseDeg[j]), c.phaseDeg, 0.5) << c.what << " at " << measure::gridFrequencyHz (j) << " Hz";
            EXPECT_GT (s.coherence[j], 0.999f) << c.what << " at " << measure::gridFrequencyHz (j) << " Hz";
            EXPECT_EQ (s.added[j], 0) << c.what << " at " << measure::gridFrequencyHz (j) << " Hz";
        }

        EXPECT_NEAR (m.result.loudnessGainDb, c.gainDb, 0.02) << c.what;
        EXPECT_NEAR (m.result.outputLoudnessDb - m.result.inputLoudnessDb, c.gainDb, 0.02) << c.what;
        // K-weighted pink noise at -20 dBFS RMS reads a little below -20 LUFS.
        EXPECT_NEAR (m.result.inputLoudnessDb, -20.0f - 0.691f, 3.0f) << c.what;
        EXPECT_LT (m.result.nullResidualDb, c.nullBelowDb) << c.what;
        EXPECT_LT (s.noiseRatioDb, -60.0f) << c.what;
    }
}

TEST (Transfer, AddedNoiseShowsInResidualAndNoiseRatio)
{
    // White noise 40 dB below the stimulus: pink noise still dominates every
    // band, so coherence stays high and nothing counts as added.
    const float noiseRms = stimulusRms * 0.01f;
    const auto plain = measurePath (addNoise (noiseRms));
    ASSERT_TRUE (plain.completed);
    EXPECT_NEAR (plain.snapshot.noiseRatioDb, -40.0f, 2.0f);
    EXPECT_EQ (std::count (std::begin (plain.snapshot.added), std::end (plain.snapshot.added), 1), 0);
    EXPECT_GT (plain.result.nullResidualDb, -42.0f);
    EXPECT_LT (plain.result.nullResidualDb, -36.0f);

    // The residual curve is the noise's flat spectrum: per bin
    // (2 / sum w)^2 * sigma^2 * sum w^2, sum w^2 / (sum w)^2 being the
    // window's equivalent noise bandwidth (2.0044 bins) over N.
    const double expectedDb = 10.0 * std::log10 (4.0 * noiseRms * noiseRms * 2.0044 / 16384.0);
    for (int j = 0; j < gridPoints; ++j)
    {
        const double hz = measure::gridFrequencyHz (j);
        if (hz < 1000.0 || hz > 10000.0)
            continue;
        EXPECT_GT (plain.snapshot.residualDb[j], expectedDb - 2.0) << hz << " Hz";
        EXPECT_LT (plain.snapshot.residualDb[j], expectedDb + 5.0) << hz << " Hz";  // peak of up to ~280 bins
    }

    // With the signal cut steeply above 500 Hz, the same noise dominates the
    // high bands: they lose coherence and hold added content.
    const auto cut = measurePath (addNoise (noiseRms, steepLowPass (500.0)));
    ASSERT_TRUE (cut.completed);
    int addedHigh = 0, highPoints = 0;
    for (int j = 0; j < gridPoints; ++j)
    {
        const double hz = measure::gridFrequencyHz (j);
        EXPECT_FALSE (cut.snapshot.added[j] != 0 && cut.snapshot.valid[j] != 0) << hz << " Hz";
        if (hz < 300.0)
        {
            EXPECT_EQ (cut.snapshot.added[j], 0) << hz << " Hz";
            EXPECT_EQ (cut.snapshot.valid[j], 1) << hz << " Hz";
        }
        if (hz > 8000.0)
        {
            ++highPoints;
            addedHigh += cut.snapshot.added[j];
            EXPECT_LT (cut.snapshot.coherence[j], 0.5f) << hz << " Hz";
        }
    }
    EXPECT_EQ (addedHigh, highPoints);
}

TEST (Transfer, SegmentBoundary)
{
    // 16384 samples of a segment and the 64-sample tail: one sample fewer
    // leaves no segment at all, an empty measurement; the loudness figures
    // need no segment and are measured either way.
    for (const int length : { 16384 + 64 - 1, 16384 + 64 })
    {
        const auto m = measurePath ({}, length, 0.0);
        ASSERT_TRUE (m.completed) << length;
        const auto& s = m.snapshot;
        const bool empty = length < 16384 + 64;

        EXPECT_FALSE (s.latencyFound) << length;       // too short for the estimator
        EXPECT_EQ (m.result.latency, 0.0) << length;
        EXPECT_EQ (countValid (s), 0) << length;
        EXPECT_EQ (s.noiseRatioDb, -120.0f) << length;
        for (int j = 0; j < gridPoints; ++j)
        {
            ASSERT_EQ (s.hasInput[j] + s.added[j], 0) << length << ", point " << j;
            ASSERT_EQ (s.magnitudeDb[j], 0.0f) << length << ", point " << j;
            ASSERT_EQ (s.phaseDeg[j], 0.0f) << length << ", point " << j;
            if (empty)
            {
                ASSERT_EQ (s.coherence[j], 0.0f) << length << ", point " << j;
                ASSERT_EQ (s.outputDb[j], -160.0f) << length << ", point " << j;
                ASSERT_EQ (s.residualDb[j], -160.0f) << length << ", point " << j;
            }
        }
        if (! empty)
            EXPECT_GT (*std::max_element (std::begin (s.outputDb), std::end (s.outputDb)), -100.0f);

        EXPECT_NEAR (m.result.loudnessGainDb, 0.0f, 1.0e-3f) << length;
        EXPECT_GT (m.result.inputLoudnessDb, -40.0f) << length;
        EXPECT_LT (m.result.nullResidualDb, -120.0f) << length;
    }
}

TEST (Transfer, SamplesBeforeTheFirstAreSilence)
{
    // A latency far longer than the settling part and the loudness pre-roll:
    // the analysis reads as if both signals had silence before them.
    constexpr int delay = 600, start = 100, padding = 8192;
    juce::Random random (7);
    const auto input = measure::makePinkNoise (random, 40000, stimulusRms);
    std::vector<float> output (input.size(), 0.0f);
    for (size_t i = delay; i < input.size(); ++i)
        output[i] = 0.5f * input[i - delay];

    std::vector<float> paddedInput (padding, 0.0f), paddedOutput (padding, 0.0f);
    paddedInput.insert (paddedInput.end(), input.begin(), input.end());
    paddedOutput.insert (paddedOutput.end(), output.begin(), output.end());

    Inspector inspector;
    AnalysisSnapshot bare, padded;
    Inspector::PinkResult bareResult, paddedResult;
    InspectorProbe::analyseTransfer (inspector, input, output, start, bare, bareResult);
    InspectorProbe::analyseTransfer (inspector, paddedInput, paddedOutput, start + padding, padded, paddedResult);

    ASSERT_TRUE (bare.latencyFound);
    EXPECT_NEAR (bareResult.latency, delay, 0.01);
    EXPECT_EQ (bareResult.latency, paddedResult.latency);
    EXPECT_NEAR (bareResult.inputLoudnessDb, paddedResult.inputLoudnessDb, 1.0e-4f);
    EXPECT_NEAR (bareResult.outputLoudnessDb, paddedResult.outputLoudnessDb, 1.0e-4f);
    EXPECT_NEAR (bareResult.loudnessGainDb, paddedResult.loudnessGainDb, 1.0e-4f);
    EXPECT_NEAR (bareResult.nullResidualDb, paddedResult.nullResidualDb, 0.01f);
    for (int j = 0; j < gridPoints; ++j)
    {
        ASSERT_EQ (bare.valid[j], padded.valid[j]) << "point " << j;
        ASSERT_NEAR (bare.magnitudeDb[j], padded.magnitudeDb[j], 1.0e-3f) << "point " << j;
    }
}

TEST (Transfer, StimulusIsResetThenRenderedWithTheWholeStimulusAtTheRms)
{
    ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
    AnalysisSnapshot snapshot;
    Inspector::PinkResult result;
    ASSERT_TRUE (InspectorProbe::pinkNoise (rig.inspector, 32768, stimulusRms, snapshot, result, 0.15));

    const auto takes = rig.processor->takes();
    ASSERT_EQ (takes.size(), 1u);                            // one reset, then the render
    const auto& x = takes[0];
    ASSERT_EQ (x.size(), (size_t) (32768 + 7200));           // 0.15 s of settling at 48 kHz
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    EXPECT_NEAR (std::sqrt (sum / (double) x.size()), stimulusRms, 1.0e-5);
}

} // namespace
} // namespace kestrom
