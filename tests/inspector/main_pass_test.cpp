#include "inspector/status_texts.h"
#include "parked_rig.h"
#include "support/test_processors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>

namespace kestrom
{
namespace
{

using testing::RecordingProcessor;
using Buses = RecordingProcessor::Buses;

/** Byte-wise equality of two image records (they zero their padding). */
template <typename Record>
bool sameBytes (const Record& a, const Record& b)
{
    return std::memcmp (&a, &b, sizeof (Record)) == 0;
}

/** A recording processor that delays every channel by a whole number of
    samples; reset() empties the delay lines as a real plug-in's would. */
class DelayProcessor : public RecordingProcessor
{
public:
    DelayProcessor (int delaySamples, const Buses& buses = stereoInOut())
        : RecordingProcessor (buses), delay (delaySamples)
    {
        onBlock = [this] (juce::AudioBuffer<float>& b)
        {
            lines.resize ((size_t) b.getNumChannels(), std::deque<float> ((size_t) delay, 0.0f));
            for (int c = 0; c < b.getNumChannels(); ++c)
            {
                auto& line = lines[(size_t) c];
                for (int i = 0; i < b.getNumSamples(); ++i)
                {
                    line.push_back (b.getSample (c, i));
                    b.setSample (c, i, line.front());
                    line.pop_front();
                }
            }
        };
    }

    void reset() override { lines.clear(); }

private:
    int delay;
    std::vector<std::deque<float>> lines;   // only the rendering thread touches them
};

/** A parked Inspector holding one processor: passes run on the test thread
    through the probe, and the status texts they report are collected. */
struct PassRig : testing::ParkedRig<RecordingProcessor>
{
    explicit PassRig (std::unique_ptr<RecordingProcessor> owned = std::make_unique<RecordingProcessor>(),
                      double fs = 48000.0, int blockSize = 512)
        : ParkedRig (fs, blockSize, std::move (owned))
    {
        inspector.setStatusCallback ([this] (const juce::String& text) { statuses.push_back (text); });
    }

    bool run (InspectionReport& r, bool preview)
    {
        statuses.clear();
        return InspectorProbe::measure (inspector, r, preview);
    }

    std::vector<juce::String> statuses;
};

const std::vector<juce::String> previewStages { statusText::pinkNoise, statusText::testSine };

TEST (MainPass, PreviewRunsTwoShortStagesAndLeavesTheRestAtDefaults)
{
    PassRig rig;
    rig.inspector.setTestSignal (997.0f, -6.0f);
    auto r = std::make_unique<InspectionReport>();
    ASSERT_TRUE (rig.run (*r, true));

    EXPECT_EQ (rig.statuses, previewStages);
    // Pink noise of 32768 + 0.15 fs samples and a sine of 0.1 fs + 2 * 16384 + 64.
    EXPECT_EQ (rig.processor->receivedChannels()[0].size(), (size_t) (32768 + 7200 + 4800 + 32768 + 64));

    EXPECT_TRUE (r->reserved);
    EXPECT_EQ (r->testFrequencyHz, 997.0f);
    EXPECT_EQ (r->testLevelDb, -6.0f);
    EXPECT_TRUE (r->analysis.latencyFound);
    EXPECT_NEAR (r->loudnessGainDb, 0.0f, 0.01f);
    EXPECT_TRUE (r->analysis.sineMeasured);
    EXPECT_TRUE (r->analysis.harmonicsValid);
    EXPECT_NEAR (r->analysis.fundamentalHz, 997.0f, 1.0f);

    const InspectionReport defaults;
    EXPECT_EQ (r->silenceDb, defaults.silenceDb);
    EXPECT_FALSE (r->imdMeasured);
    EXPECT_EQ (r->imdSmpteDb, defaults.imdSmpteDb);
    EXPECT_EQ (r->imdTwinToneDb, defaults.imdTwinToneDb);
    EXPECT_TRUE (sameBytes (r->dynamics, defaults.dynamics));
    EXPECT_TRUE (sameBytes (r->key, defaults.key));
    EXPECT_EQ (r->analysis.levelCount, defaults.analysis.levelCount);
    EXPECT_EQ (r->analysis.levelSlopeValid, defaults.analysis.levelSlopeValid);
}

TEST (MainPass, FullPassStagesWithAndWithoutASidechain)
{
    struct Case
    {
        const char* what;
        Buses buses;
        std::vector<juce::String> stages;
    };

    const auto stereo = juce::AudioChannelSet::stereo();
    const std::vector<Case> cases {
        { "one input bus", RecordingProcessor::stereoInOut(),
          { statusText::pinkNoise, statusText::testSine, statusText::levelSweep, statusText::stepResponse, statusText::silence,
            statusText::intermodulation } },
        { "main and sidechain input", Buses().withInput ("In", stereo).withOutput ("Out", stereo).withInput ("Side", stereo),
          { statusText::pinkNoise, statusText::testSine, statusText::levelSweep, statusText::stepResponse, statusText::sidechainKey, statusText::silence,
            statusText::intermodulation } },
    };

    for (const auto& c : cases)
    {
        PassRig rig (std::make_unique<RecordingProcessor> (c.buses));
        auto r = std::make_unique<InspectionReport>();
        ASSERT_TRUE (rig.run (*r, false)) << c.what;

        EXPECT_EQ (rig.statuses, c.stages) << c.what;
        EXPECT_TRUE (r->dynamics.measured) << c.what;
        EXPECT_EQ (r->key.measured, c.buses.inputLayouts.size() > 1) << c.what;
        EXPECT_TRUE (r->imdMeasured) << c.what;
        EXPECT_EQ (r->silenceDb, -160.0f) << c.what;         // a wire is silent
        EXPECT_EQ (r->analysis.levelCount, 21) << c.what;
    }
}

TEST (MainPass, TracesAndShapeAreAlignedWithTheOutput)
{
    struct Case
    {
        int delaySamples;
        float gain;
        bool preview;
    };

    // 6000 samples lie beyond the preview's 0.1 s of settling: the aligned
    // stimulus then reads before its own start, which must count as silence.
    for (const auto& c : { Case { 100, 0.5f, true }, Case { 6000, 1.0f, true }, Case { 37, 0.25f, false } })
    {
        auto owned = std::make_unique<DelayProcessor> (c.delaySamples);
        owned->transform = [g = c.gain] (float v) { return g * v; };
        PassRig rig (std::move (owned));
        // Not a divisor of the rate: the samples then cover every amplitude bin.
        rig.inspector.setTestSignal (997.0f, -12.0f);
        auto r = std::make_unique<InspectionReport>();
        ASSERT_TRUE (rig.run (*r, c.preview)) << "delay " << c.delaySamples;

        const auto& a = r->analysis;
        ASSERT_TRUE (a.latencyFound) << "delay " << c.delaySamples;
        EXPECT_NEAR (a.latencySamples, (float) c.delaySamples, 0.01f);

        const float amplitude = std::pow (10.0f, 0.05f * -12.0f);
        EXPECT_EQ (a.traceLength, 2048);
        EXPECT_NEAR (a.traceScale, 1.15f * amplitude, 0.002f) << "delay " << c.delaySamples;

        float inputPeak = 0.0f, worst = 0.0f;
        for (int i = 0; i < 2048; ++i)
        {
            inputPeak = std::max (inputPeak, std::abs (a.inputTrace[i]));
            worst = std::max (worst, std::abs (a.outputTrace[i] - c.gain * a.inputTrace[i]));
        }
        EXPECT_NEAR (inputPeak, amplitude, 0.01f * amplitude) << "delay " << c.delaySamples;
        EXPECT_LT (worst, 1.0e-3f * amplitude) << "delay " << c.delaySamples;

        for (int b = 0; b < 64; ++b)
        {
            ASSERT_EQ (a.shapeValid[b], 1) << "delay " << c.delaySamples << ", bin " << b;
            // Bin b holds inputs between (b / 32 - 1) and ((b + 1) / 32 - 1) times the peak.
            EXPECT_NEAR (a.shapeIn[b] / amplitude, (b + 0.5f) / 32.0f - 1.0f, 0.02f) << "bin " << b;
            EXPECT_NEAR (a.shapeOut[b], c.gain * a.shapeIn[b], 1.0e-3f * amplitude) << "bin " << b;
        }
    }
}

TEST (MainPass, HarmonicProfileOfAPolynomialAndTheSineSpectrum)
{
    // y = x + c2 x^2 + c3 x^3 with x = A sin: the second harmonic has the
    // amplitude c2 A^2 / 2, the third c3 A^3 / 4, the fundamental A + 3 c3 A^3 / 4.
    constexpr float c2 = 0.1f, c3 = 0.05f, levelDb = -6.0f;
    const double fs = 48000.0;
    const float f = (float) (341.0 * fs / 16384.0);    // on a bin, so the spectrum's peak reads the full amplitude

    auto owned = std::make_unique<RecordingProcessor>();
    owned->transform = [] (float v) { return v + c2 * v * v + c3 * v * v * v; };
    PassRig rig (std::move (owned));
    rig.inspector.setTestSignal (f, levelDb);
    auto r = std::make_unique<InspectionReport>();
    ASSERT_TRUE (rig.run (*r, true));

    const double A = std::pow (10.0, 0.05 * levelDb);
    const double h1 = A + 0.75 * c3 * A * A * A, h2 = 0.5 * c2 * A * A, h3 = 0.25 * c3 * A * A * A;
    const auto& a = r->analysis;
    ASSERT_TRUE (a.harmonicsValid);
    EXPECT_TRUE (a.evenOddValid);
    EXPECT_NEAR (a.harmonicDb[1], 20.0 * std::log10 (h2 / h1), 0.1);
    EXPECT_NEAR (a.harmonicDb[2], 20.0 * std::log10 (h3 / h1), 0.1);
    EXPECT_NEAR (a.thdPercent, 100.0 * std::hypot (h2, h3) / h1, 0.05);
    EXPECT_NEAR (r->thdNoiseDb, 20.0 * std::log10 (std::hypot (h2, h3) / h1), 0.2);

    const auto& s = r->sineSpectrum;
    EXPECT_EQ (s.bins, 8193);
    EXPECT_FLOAT_EQ (s.binHz, (float) (fs / 16384.0));
    EXPECT_NEAR (s.levelDb[341], 20.0 * std::log10 (h1), 0.05);
    EXPECT_NEAR (s.levelDb[682], 20.0 * std::log10 (h2), 0.05);
    EXPECT_NEAR (s.levelDb[1023], 20.0 * std::log10 (h3), 0.05);

    // The peak curve on the grid shows the fundamental near 1 kHz.
    const float* curveMax = std::max_element (std::begin (a.sineCurveDb), std::end (a.sineCurveDb));
    EXPECT_NEAR (*curveMax, 20.0 * std::log10 (h1), 0.5);
}

TEST (MainPass, HarmonicProfileNeedsAFundamentalBelowPointFourFiveFs)
{
    struct Case
    {
        float frequencyHz;
        bool valid;
    };

    for (const auto& c : { Case { 1000.0f, true }, Case { 21000.0f, true }, Case { 21700.0f, false }, Case { 23000.0f, false } })
    {
        PassRig rig;
        rig.inspector.setTestSignal (c.frequencyHz, -12.0f);
        auto r = std::make_unique<InspectionReport>();
        ASSERT_TRUE (rig.run (*r, true)) << c.frequencyHz;
        EXPECT_TRUE (r->analysis.sineMeasured) << c.frequencyHz;
        EXPECT_EQ (r->analysis.harmonicsValid, c.valid) << c.frequencyHz;
        EXPECT_EQ (r->analysis.evenOddValid, c.valid) << c.frequencyHz;
        if (c.valid)
            EXPECT_NEAR (r->analysis.fundamentalHz, c.frequencyHz, 2.0f) << c.frequencyHz;
    }
}

/** Mutes every block whose RMS lies below thresholdDb: a crude gate. */
std::function<void (juce::AudioBuffer<float>&)> blockGate (float thresholdDb)
{
    return [threshold = std::pow (10.0f, 0.05f * thresholdDb)] (juce::AudioBuffer<float>& b)
    {
        if (b.getRMSLevel (0, 0, b.getNumSamples()) < threshold)
            b.clear();
    };
}

TEST (MainPass, LevelSweepAndItsSlope)
{
    // The sweep plays 21 steps of -60 .. 0 dB peak; a sine's RMS lies 3.01 dB lower.
    const auto inputLevel = [] (int u) { return 3.0 * u - 60.0 + 20.0 * std::log10 (std::sqrt (0.5)); };
    constexpr float dc = 0.01f;     // -40 dB: drowns the low steps

    // A step lasts 0.1 fs + 4096 = 8896 samples at 48 kHz; rendered in blocks
    // of that size, the gate below decides per step.
    constexpr int stepSamples = 8896;

    struct Case
    {
        const char* what;
        std::function<void (RecordingProcessor&)> setUp;
        std::function<double (int)> outputLevel;     // expected, per step
        bool slopeValid;
        int firstUsedStep;       // steps from here on enter the fit (meaningful when valid)
        int blockSize;
    };

    const std::vector<Case> cases {
        { "wire: the 13 steps from -36 dB", [] (RecordingProcessor&) {}, inputLevel, true, 8, 512 },
        { "dc offset: only steps above -40 dB", [] (RecordingProcessor& p) { p.transform = [] (float v) { return v + dc; }; },
          [&] (int u) { return 10.0 * std::log10 (std::pow (10.0, 0.1 * inputLevel (u)) + dc * dc); }, true, 8, 512 },
        { "gate at -31.5 dB: muted steps leave the fit", [] (RecordingProcessor& p) { p.onBlock = blockGate (-31.5f); },
          [&] (int u) { return u >= 11 ? inputLevel (u) : -160.0; }, true, 11, stepSamples },
        { "gate at -9.5 dB: three steps are too few", [] (RecordingProcessor& p) { p.onBlock = blockGate (-9.5f); },
          [&] (int u) { return u >= 18 ? inputLevel (u) : -160.0; }, false, 18, stepSamples },
    };

    for (const auto& c : cases)
    {
        auto owned = std::make_unique<RecordingProcessor>();
        c.setUp (*owned);
        PassRig rig (std::move (owned), 48000.0, c.blockSize);
        auto r = std::make_unique<InspectionReport>();
        ASSERT_TRUE (rig.run (*r, false)) << c.what;

        const auto& a = r->analysis;
        ASSERT_EQ (a.levelCount, 21) << c.what;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int n = 0;
        for (int u = 0; u < 21; ++u)
        {
            EXPECT_NEAR (a.levelInDb[u], inputLevel (u), 0.02) << c.what << ", step " << u;
            EXPECT_NEAR (a.levelOutDb[u], c.outputLevel (u), 0.05) << c.what << ", step " << u;
            if (u >= c.firstUsedStep)
            {
                const double x = inputLevel (u), y = c.outputLevel (u);
                sx += x; sy += y; sxx += x * x; sxy += x * y; ++n;
            }
        }

        EXPECT_EQ (a.levelSlopeValid, c.slopeValid) << c.what;
        const double expected = c.slopeValid ? (sxy / n - (sy / n) * (sx / n)) / (sxx / n - (sx / n) * (sx / n)) : 1.0;
        EXPECT_NEAR (a.levelSlope, expected, 0.005) << c.what;
    }
}

TEST (MainPass, SilentTestLevelLeavesOnlyTheLevelSweepAudible)
{
    PassRig rig;
    rig.inspector.setTestSignal (1000.0f, -120.0f);
    auto r = std::make_unique<InspectionReport>();
    ASSERT_TRUE (rig.run (*r, false));

    // Pink noise 131072 + 0.5 fs, then the sine 0.3 fs + 65536 + 64, then the
    // level sweep of 21 * (0.1 fs + 4096) + 64 samples.
    const size_t sweepStart = 131072 + 24000 + 14400 + 65536 + 64;
    const size_t sweepEnd = sweepStart + 21 * (4800 + 4096) + 64;
    const auto received = rig.processor->receivedChannels()[0];
    ASSERT_GT (received.size(), sweepEnd);

    float outside = 0.0f, inside = 0.0f;
    for (size_t i = 0; i < received.size(); ++i)
    {
        float& peak = i >= sweepStart && i < sweepEnd ? inside : outside;
        peak = std::max (peak, std::abs (received[i]));
    }
    EXPECT_EQ (outside, 0.0f);
    EXPECT_NEAR (inside, 1.0f, 1.0e-3f);        // the top step is at 0 dB whatever the test level

    EXPECT_EQ (r->inputLoudnessDb, -120.0f);
    EXPECT_FALSE (r->analysis.harmonicsValid);
    EXPECT_FLOAT_EQ (r->analysis.traceScale, 1.15e-6f);
    EXPECT_EQ (*std::max_element (std::begin (r->sineSpectrum.levelDb), std::end (r->sineSpectrum.levelDb)), -200.0f);
    EXPECT_TRUE (r->analysis.levelSlopeValid);
    EXPECT_NEAR (r->analysis.levelSlope, 1.0f, 1.0e-3f);

    // Silence in and out measures nothing: no figure from it, only floors.
    EXPECT_EQ (r->loudnessGainDb, 0.0f);
    EXPECT_EQ (r->thdNoiseDb, -160.0f);
    EXPECT_FALSE (r->imdMeasured);
    EXPECT_EQ (r->imdSmpteDb, -160.0f);
    EXPECT_EQ (r->imdTwinToneDb, -160.0f);
    EXPECT_EQ (r->dynamics.lowGainDb, -160.0f);
    EXPECT_EQ (r->dynamics.highGainDb, -160.0f);
    EXPECT_FALSE (r->dynamics.levelDependent);
}

TEST (MainPass, TwinToneOnlyWhenBothTonesFitTheRate)
{
    struct Case
    {
        double fs;
        bool twinTone;
    };

    for (const auto& c : { Case { 44100.0, true }, Case { 32000.0, false }, Case { 41667.0, true }, Case { 41666.0, false } })
    {
        auto owned = std::make_unique<RecordingProcessor>();
        owned->transform = [] (float v) { return v + 0.1f * v * v; };   // products at f2 - f1
        PassRig rig (std::move (owned), c.fs);
        auto r = std::make_unique<InspectionReport>();
        ASSERT_TRUE (rig.run (*r, false)) << c.fs;

        EXPECT_TRUE (r->imdMeasured) << c.fs;
        EXPECT_GT (r->imdSmpteDb, -80.0f) << c.fs;
        if (c.twinTone)
            EXPECT_GT (r->imdTwinToneDb, -80.0f) << c.fs;
        else
            EXPECT_EQ (r->imdTwinToneDb, InspectionReport().imdTwinToneDb) << c.fs;
    }
}

TEST (MainPass, SmpteSidebandsStayResolvedAtHighRates)
{
    // Through a wire there is no intermodulation at any rate; a square term
    // puts the 60 Hz sidebands at a known level (a2 * a_low * A / 1 relative
    // to the 7 kHz tone: 0.1 * 0.8 * A for the first pair).
    constexpr float a2 = 0.1f;
    const double amplitude = std::pow (10.0, 0.05 * -12.0);
    const double firstPairDb = 10.0 * std::log10 (2.0 * std::pow (a2 * 0.8 * amplitude, 2.0));

    for (const double fs : { 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        for (const bool squared : { false, true })
        {
            auto owned = std::make_unique<RecordingProcessor>();
            if (squared)
                owned->transform = [a2] (float v) { return v + a2 * v * v; };
            PassRig rig (std::move (owned), fs);
            auto r = std::make_unique<InspectionReport>();
            ASSERT_TRUE (rig.run (*r, false)) << fs;

            if (squared)
                EXPECT_NEAR (r->imdSmpteDb, firstPairDb, 0.5) << fs << " Hz, squared";
            else
                EXPECT_LT (r->imdSmpteDb, -120.0f) << fs << " Hz, wire";
        }
    }
}

TEST (MainPass, SettingsChangeEndsAFullPassAtTheStageThatRenders)
{
    // A preview runs on through a change: see GivesUp.OnlyOutsideAPreview.
    struct Case
    {
        const char* changeAt;           // status text at which the settings change
        std::vector<juce::String> stages;
    };

    const std::vector<Case> cases {
        { statusText::testSine, { statusText::pinkNoise, statusText::testSine } },
        { statusText::levelSweep, { statusText::pinkNoise, statusText::testSine, statusText::levelSweep } },
        { statusText::silence,
          { statusText::pinkNoise, statusText::testSine, statusText::levelSweep, statusText::stepResponse, statusText::silence } },
    };

    for (const auto& c : cases)
    {
        PassRig rig;
        // Change the settings as the message thread would, while the stage renders.
        rig.inspector.setStatusCallback ([&rig, &c] (const juce::String& text)
        {
            rig.statuses.push_back (text);
            if (text == c.changeAt)
                rig.inspector.setTestSignal (500.0f, -20.0f);
        });

        auto r = std::make_unique<InspectionReport>();
        EXPECT_FALSE (rig.run (*r, false)) << c.changeAt;
        EXPECT_EQ (rig.statuses, c.stages) << c.changeAt;
        EXPECT_FALSE (r->imdMeasured) << c.changeAt;
    }
}

} // namespace
} // namespace kestrom
