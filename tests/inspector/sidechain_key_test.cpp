/*
 * Tests switch a processor's second input bus, its sidechain, on and off through the Inspector and
 * measure how the key input changes the output. switchKey is checked against accept predicates
 * installed on a ScriptedProcessor. measureKey is checked with no usable sidechain, with one the
 * processor ignores, with keyed TestCompressors, and with runs stopped by a settings change or an
 * exception. The processor's recorded events (release, prepare), takes and gain traces let each
 * case see what was rendered, and every measureKey case that reaches the key stage expects the
 * sidechain disabled afterwards.
 */
#include "parked_rig.h"
#include "scripted_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace kestrom
{
namespace
{

using testing::ParkedRig;
using testing::ScriptedProcessor;
using testing::TestCompressor;
using Strings = std::vector<std::string>;

// measureKey reports its low level 20 dB under this one, so -12 gives the -32 and -12 checked
// below.
constexpr double fs = 48000.0;
constexpr float testLevelDb = -12.0f;

juce::AudioChannelSet sidechainOf (juce::AudioProcessor& p)
{
    // The second input bus is the sidechain; its set reads as disabled while the bus is off.
    return p.getBusesLayout().getChannelSet (true, 1);
}

TEST (SwitchKey, CandidatesAndPreparation)
{
    using Set = juce::AudioChannelSet;
    using Layout = juce::AudioProcessor::BusesLayout;

    struct Case
    {
        const char* what;
        bool sidechainEnabled;
        std::function<bool (const ScriptedProcessor&, const Layout&)> accepts;
        bool on;
        bool expected;
        Set sidechainAfter;
        Strings events;
    };

    const auto any = [] (const ScriptedProcessor&, const Layout&) { return true; };
    const auto monoOrOff = [] (const ScriptedProcessor&, const Layout& l)
    { return l.getChannelSet (true, 1) == Set::mono() || l.getChannelSet (true, 1).isDisabled(); };
    const auto offOnly = [] (const ScriptedProcessor&, const Layout& l) { return l.getChannelSet (true, 1).isDisabled(); };
    // As JUCE 7.0.5's VST3 host: every layout refused while prepared.
    const auto onlyWhileReleased = [] (const ScriptedProcessor& p, const Layout&) { return ! p.isPrepared(); };

    // A change always costs exactly one release then one prepare, even when no sidechain layout is
    // accepted; no change produces no events. The main bus's set is tried before mono.
    const std::vector<Case> cases {
        { "already on with the main bus's set", true, any, true, true, Set::stereo(), {} },
        { "off, any layout: the main bus's set", false, any, true, true, Set::stereo(), { "release", "prepare" } },
        { "off, only mono accepted", false, monoOrOff, true, true, Set::mono(), { "release", "prepare" } },
        { "off, nothing but off accepted", false, offOnly, true, false, Set::disabled(), { "release", "prepare" } },
        { "off, layouts answered only while released", false, onlyWhileReleased, true, true, Set::stereo(), { "release", "prepare" } },
        { "switched off", true, any, false, true, Set::disabled(), { "release", "prepare" } },
        { "switched off while refused when prepared", true, onlyWhileReleased, false, true, Set::disabled(), { "release", "prepare" } },
        { "already off", false, offOnly, false, true, Set::disabled(), {} },
    };

    for (const auto& c : cases)
    {
        ParkedRig<ScriptedProcessor> rig (fs, 512, testing::stereoWithSidechain (c.sidechainEnabled));
        auto* p = rig.processor;
        // The predicate is wrapped with p so it can read the processor's prepared state at the
        // moment of asking.
        p->accepts = [p, accepts = c.accepts] (const Layout& l) { return accepts (*p, l); };
        // Events from building the rig are dropped, leaving only switchKey's own.
        p->clearEvents();

        EXPECT_EQ (InspectorProbe::switchKey (rig.inspector, c.on), c.expected) << c.what;
        EXPECT_EQ (sidechainOf (*p), c.sidechainAfter) << c.what;
        EXPECT_EQ (p->getMainBusNumInputChannels(), 2) << c.what;
        EXPECT_EQ (p->events(), c.events) << c.what;
        // Whether or not the switch succeeded, the processor is left prepared.
        EXPECT_TRUE (p->isPrepared()) << c.what;
    }

    ParkedRig<ScriptedProcessor> single (fs, 512, testing::monoInOut());
    single.processor->clearEvents();
    // With one input bus there is nothing to switch, so it returns false without touching the
    // processor.
    EXPECT_FALSE (InspectorProbe::switchKey (single.inspector, true));
    EXPECT_TRUE (single.processor->events().empty());
}

TEST (SidechainKey, NotMeasuredWithoutASidechain)
{
    struct Case { const char* what; ScriptedProcessor::Buses buses; };
    for (const auto& c : { Case { "one input bus", testing::monoInOut() },
                           Case { "a sidechain of no acceptable layout", testing::stereoWithSidechain (false) } })
    {
        ParkedRig<ScriptedProcessor> rig (fs, 512, c.buses);
        // Any layout with fewer than two input buses or a disabled sidechain is accepted, so the
        // second case cannot switch its sidechain on.
        rig.processor->accepts = [] (const juce::AudioProcessor::BusesLayout& l)
        { return l.inputBuses.size() < 2 || l.getChannelSet (true, 1).isDisabled(); };

        KeyRun run;
        // It is preset true so the check below proves the measurement cleared it.
        run.measured = true; // cleared by the measurement
        // It returns true, since nothing stopped it, while reporting nothing measured; only the
        // fixed levels are filled in, and no audio is rendered.
        EXPECT_TRUE (InspectorProbe::measureKey (rig.inspector, 0.0, testLevelDb, run)) << c.what;
        EXPECT_FALSE (run.measured) << c.what;
        EXPECT_FALSE (run.sweepMeasured) << c.what;
        EXPECT_EQ (run.lowLevelDb, -32.0f) << c.what;
        EXPECT_EQ (run.highLevelDb, -12.0f) << c.what;
        EXPECT_EQ (run.attack63Ms, -1.0f) << c.what;
        EXPECT_EQ (run.frameCount, 0) << c.what;
        EXPECT_TRUE (rig.processor->takes().empty()) << c.what << ": nothing rendered";
    }
}

TEST (SidechainKey, IgnoredSidechainAndFrameCounts)
{
    struct RateCase { double rate; int frames; };
    for (const auto c : { RateCase { 48000.0, 1499 }, RateCase { 44100.0, 1500 } })
    {
        ParkedRig<ScriptedProcessor> rig (c.rate, 512, testing::stereoWithSidechain (false));
        // Halving the output ignores the key entirely, so every step reads 20·log10(0.5) = -6.0206
        // dB.
        rig.processor->process = [] (juce::AudioBuffer<float>& b) { b.applyGain (0.5f); };

        KeyRun run;
        ASSERT_TRUE (InspectorProbe::measureKey (rig.inspector, 0.0, testLevelDb, run)) << c.rate;
        EXPECT_TRUE (run.measured && run.sweepMeasured) << c.rate;
        EXPECT_FALSE (run.keyed) << c.rate;
        EXPECT_FALSE (run.thresholdFound) << c.rate;
        EXPECT_EQ (run.ratio, 0.0f) << c.rate;
        EXPECT_EQ (run.frameCount, c.frames) << c.rate;
        EXPECT_EQ (run.lowLevelDb, -32.0f);
        EXPECT_EQ (run.highLevelDb, -12.0f);
        for (int s = 0; s < keySteps; ++s)
        {
            // Key levels rise 3 dB per step from -60, e.g. s = 4 gives -48 dB.
            EXPECT_EQ (run.keyLevelDb[s], -60.0f + 3.0f * (float) s);
            EXPECT_NEAR (run.gainDb[s], -6.0206f, 0.001f) << c.rate << ", step " << s;
        }
        // Only at 48 kHz does each frame hold whole tone periods, so per-frame gain is exact
        // there.
        if (c.rate == 48000.0) // frames of exactly two periods of the main tone
            for (int j = 0; j < run.frameCount; ++j)
                ASSERT_NEAR (run.gainCurveDb[j], -6.0206f, 0.001f) << c.rate << ", frame " << j;
        EXPECT_EQ (run.attack63Ms, -1.0f);
        EXPECT_EQ (run.release63Ms, -1.0f);
        EXPECT_TRUE (sidechainOf (*rig.processor).isDisabled()) << c.rate;
    }
}

TEST (SidechainKey, ThresholdAndRatioOfKeyedCompressors)
{
    struct Case
    {
        const char* what;
        float ratioSetting;     // 0: limiting
        float thresholdDb;
        float expectedRatio;
        double attackMs, releaseMs;
    };

    const Case cases[] = {
        { "ideal limiter at -30 dB", 0.0f, -30.0f, 100.0f, 0.0, 0.0 },
        { "4:1 at -30 dB", 4.0f, -30.0f, 4.0f, 5.0, 40.0 },
        { "2:1 at -42 dB", 2.0f, -42.0f, 2.0f, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        TestCompressor::Settings s;
        s.thresholdDb = c.thresholdDb;
        s.ratio = c.ratioSetting;
        s.attackMs = c.attackMs;
        s.releaseMs = c.releaseMs;
        s.keyed = true;
        ParkedRig<TestCompressor> rig (fs, 512, testing::stereoWithSidechain (false), s);

        KeyRun run;
        ASSERT_TRUE (InspectorProbe::measureKey (rig.inspector, 0.0, testLevelDb, run)) << c.what;
        EXPECT_TRUE (run.measured && run.sweepMeasured && run.keyed) << c.what;
        EXPECT_EQ (run.lowLevelDb, -32.0f);
        EXPECT_EQ (run.highLevelDb, -12.0f);
        EXPECT_NEAR (run.gainDb[0], 0.0f, 0.01f) << c.what;
        EXPECT_TRUE (run.thresholdFound) << c.what;
        EXPECT_NEAR (run.thresholdDb, c.thresholdDb, 0.5f) << c.what;
        EXPECT_NEAR (run.ratio, c.expectedRatio, c.expectedRatio * 0.02f) << c.what;

        // Timing: the key at -12 dB reduces by (18 dB or 30 dB over the
        // threshold) times (1 - 1/ratio).
        const float slope = c.ratioSetting > 0.0f ? 1.0f - 1.0f / c.ratioSetting : 1.0f;
        EXPECT_NEAR (run.keyOffGainDb, 0.0f, 0.01f) << c.what;
        EXPECT_NEAR (run.keyOnGainDb, -(-12.0f - c.thresholdDb) * slope, 0.05f) << c.what;
        // Within one 2 ms frame of the compressor's own gain, whose key-on
        // take is the second (after the step test's).
        const auto gains = rig.processor->gains();
        ASSERT_GE (gains.size(), 2u) << c.what;
        // The take is 3 s plus 64 samples, i.e. 144064 at 48 kHz.
        ASSERT_EQ (gains[1].size(), (size_t) (3.0 * fs) + 64) << c.what;
        // The compressor's own trace is read for its 63.2% crossing in 0.5..1.9 s (attack) and
        // 2.0..2.9 s (release).
        EXPECT_NEAR (run.attack63Ms, testing::gainTraceTimeMs (gains[1], fs, 0.5, 1.9, 0.632), 2.0) << c.what;
        EXPECT_NEAR (run.release63Ms, testing::gainTraceTimeMs (gains[1], fs, 2.0, 2.9, 0.632), 2.0) << c.what;

        EXPECT_TRUE (sidechainOf (*rig.processor).isDisabled()) << c.what;
    }
}

TEST (SidechainKey, SidechainOffAgainWhenTheTestStopsEarly)
{
    // Blocks of the key-level step test: 21 steps of 0.4 s and 64 samples.
    constexpr int stepTestBlocks = (21 * 19200 + 64 + 511) / 512;

    struct Case { const char* what; int atBlock; bool throws; };
    const Case cases[] = {
        { "settings changed during the step test", 10, false },
        { "settings changed during the timing test", stepTestBlocks + 10, false },
        { "processor threw during the step test", 10, true },
    };

    for (const auto& c : cases)
    {
        ParkedRig<ScriptedProcessor> rig (fs, 512, testing::stereoWithSidechain (false));
        auto* inspector = &rig.inspector;
        // The counter is shared so every copy of the lambda counts the same blocks; only the
        // atBlock-th block acts.
        auto blocks = std::make_shared<int> (0);
        rig.processor->process = [blocks, inspector, c] (juce::AudioBuffer<float>&)
        {
            if (++*blocks != c.atBlock)
                return;
            if (c.throws)
                throw std::runtime_error ("processor failure");
            InspectorProbe::bump (*inspector);
        };
        rig.processor->clearEvents();

        KeyRun run;
        if (c.throws)
            EXPECT_THROW (InspectorProbe::measureKey (rig.inspector, 0.0, testLevelDb, run), std::runtime_error) << c.what;
        else
            EXPECT_FALSE (InspectorProbe::measureKey (rig.inspector, 0.0, testLevelDb, run)) << c.what;

        // No block is rendered after the one that triggered the stop.
        EXPECT_EQ (*blocks, c.atBlock) << c.what << ": stopped at once";
        EXPECT_TRUE (sidechainOf (*rig.processor).isDisabled()) << c.what;
        const auto events = rig.processor->events();
        ASSERT_GE (events.size(), 2u) << c.what;
        // The last two events, release then prepare, show the sidechain being switched off even
        // after a throw.
        EXPECT_EQ (Strings (events.end() - 2, events.end()), (Strings { "release", "prepare" })) << c.what;
        EXPECT_TRUE (rig.processor->isPrepared()) << c.what;
    }
}

} // namespace
} // namespace kestrom
