// Rigs through the real worker: states built with the client's rig state
// builder from the fixture bundles, loaded and measured as a coordinator would.

#include "client/bench_client.h"
#include "client/rig_state_builder.h"

#include <gtest/gtest.h>

#if defined (KESTROM_FIXTURE_EFFECT)
#include "fixtures/fixture_host.h"

namespace kestrom::testing
{
namespace
{

constexpr int startMs = 15000;
constexpr int replyMs = 120000;         // generous: full passes on a shared machine
// Rate and block size are shared by the fixtures hosted in this process, the states built from
// them and every load sent to the worker, so both sides prepare the plug-ins alike.
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr float silentLoudnessDb = -120.0f;     // the loudness floor of an all-zero output

/** The normalised value of a fixture parameter for a text, read from an
    instance of the fixture here. */
float valueFor (const char* bundle, const juce::String& parameter, const juce::String& text)
{
    // Each call hosts a fresh instance. A fixture that would not load, or a parameter it lacks,
    // gives -1, which is outside the normalised 0 to 1 range, so a bad name shows up in the
    // measurement rather than passing silently.
    auto instance = hostFixture (bundle, rate, block);
    auto* p = instance != nullptr ? findParameter (*instance, parameter) : nullptr;
    return p != nullptr ? p->getValueForText (text) : -1.0f;
}

// A slot of the effect fixture with Gain and Latency set from text. For example, effectAt ("-6",
// "200") gives a gain of about 0.501 and a 200-sample delay, the figures the difference test below
// relies on.
RigSlot effectAt (const juce::String& gainDb, const juce::String& latency = "0")
{
    RigSlot slot;
    slot.bundle = juce::File (KESTROM_FIXTURE_EFFECT);
    slot.parameterValues = { { "Gain", valueFor (KESTROM_FIXTURE_EFFECT, "Gain", gainDb) },
                             { "Latency", valueFor (KESTROM_FIXTURE_EFFECT, "Latency", latency) } };
    return slot;
}

// The worker counts as started only once its hello arrives within startMs.
struct Worker
{
    Worker() { started = client.start (juce::File (KESTROM_BENCH_EXECUTABLE)) && client.waitFor (BenchEvent::Kind::hello, startMs); }

    /** The first full report after a load, or the failure text. */
    std::shared_ptr<const InspectionReport> measure (const juce::MemoryBlock& state, juce::String& failure)
    {
        // Every load sends the same rig description and carries the chain in the state block, so a
        // chain that cannot be built comes back as a load failure.
        if (! client.load (rigDescriptionXml ("Rig"), state, rate, block))
            return nullptr;
        // Status events and previews are read past. No event within replyMs, or a lost link,
        // returns nullptr with failure left unchanged, so an empty failure means the worker went
        // quiet.
        for (;;)
        {
            const auto event = client.nextEvent (replyMs);
            if (! event || event->kind == BenchEvent::Kind::connectionLost)
                return nullptr;
            // This is the only path that sets failure, which lets a caller tell a refused rig from
            // a silent worker.
            if (event->kind == BenchEvent::Kind::loadFailed)
            {
                failure = event->text;
                return nullptr;
            }
            // Only a measured report that is not a preview ends the wait, giving the first full
            // pass after the load.
            if (event->kind == BenchEvent::Kind::report && event->report->measured && ! event->report->preview)
                return event->report;
        }
    }

    BenchClient client;
    bool started = false;
};

// Gains of 0.501 and 1.995 multiply to about 1, so the chain should null against its input below
// -60 dB, with no delay and no polarity flip.
TEST (RigEndToEnd, AChainOfMinusAndPlusSixDecibelsMeasuresAsAWire)
{
    juce::MemoryBlock state;
    juce::String error;
    ASSERT_TRUE (buildChainState ({ "Minus and plus", { effectAt ("-6"), effectAt ("6") } }, rate, block, state, error)) << error;

    Worker worker;
    ASSERT_TRUE (worker.started);
    juce::String failure;
    const auto report = worker.measure (state, failure);
    ASSERT_NE (report, nullptr) << failure;
    EXPECT_NEAR (report->loudnessGainDb, 0.0f, 0.02f);
    EXPECT_NEAR (report->analysis.latencySamples, 0.0f, 0.05f);
    EXPECT_FALSE (report->analysis.polarityInverted);
    EXPECT_LT (report->nullResidualDb, -60.0f);
    EXPECT_EQ (report->reportedLatency, 0);
}

TEST (RigEndToEnd, DifferencesAreSilentForEqualChainsAndAlignedAgainstTheDrySignal)
{
    juce::String error;
    juce::MemoryBlock identical, againstDry;
    // Two identical chains subtract to silence, yet the reported latency is still the 200 samples
    // that each chain adds.
    ASSERT_TRUE (buildDifferenceState ({ {}, { effectAt ("-3", "200") } }, { {}, { effectAt ("-3", "200") } }, {},
                                       rate, block, identical, error)) << error;
    // 0.501 x[n - 200] minus the dry x[n - 200]: -0.499 x, 200 samples late.
    ASSERT_TRUE (buildDifferenceState ({ {}, { effectAt ("-6", "200") } }, { {}, {} }, "Effect minus dry",
                                       rate, block, againstDry, error)) << error;

    Worker worker;
    ASSERT_TRUE (worker.started);
    juce::String failure;
    const auto silent = worker.measure (identical, failure);
    ASSERT_NE (silent, nullptr) << failure;
    // Exact equality holds because all-zero output sits exactly at the loudness floor.
    EXPECT_EQ (silent->outputLoudnessDb, silentLoudnessDb);
    EXPECT_EQ (silent->reportedLatency, 200);

    const auto aligned = worker.measure (againstDry, failure);
    ASSERT_NE (aligned, nullptr) << failure;
    // 1 - 10^(-6/20) = 1 - 0.501 = 0.499, about -6.04 dB. That is the size of the difference; its
    // minus sign shows up as inverted polarity instead.
    const float expectedDb = 20.0f * std::log10 (1.0f - std::pow (10.0f, -6.0f / 20.0f));
    EXPECT_NEAR (aligned->loudnessGainDb, expectedDb, 0.05f);
    // Both arms are delayed by 200 samples, so the difference lags the input by 200.
    EXPECT_NEAR (aligned->analysis.latencySamples, 200.0f, 0.05f);
    EXPECT_TRUE (aligned->analysis.polarityInverted);
    EXPECT_LT (aligned->nullResidualDb, -60.0f);
    EXPECT_EQ (aligned->reportedLatency, 200);
}

// A new state that rebuilds the first chain must leave the Difference's parameter list working,
// now pointing at the new plug-in.
TEST (RigEndToEnd, AStateThatRebuildsAChainLeavesTheDifferencesParametersLive)
{
    juce::String error;
    juce::MemoryBlock effectMinusEffect, monoMinusEffect;
    ASSERT_TRUE (buildDifferenceState ({ {}, { effectAt ("0") } }, { {}, { effectAt ("0") } }, {},
                                       rate, block, effectMinusEffect, error)) << error;
    RigSlot mono;
    mono.bundle = juce::File (KESTROM_FIXTURE_MONO);
    ASSERT_TRUE (buildDifferenceState ({ {}, { mono } }, { {}, { effectAt ("0") } }, {},
                                       rate, block, monoMinusEffect, error)) << error;

    Worker worker;
    ASSERT_TRUE (worker.started);
    juce::String failure;
    const auto silent = worker.measure (effectMinusEffect, failure);
    ASSERT_NE (silent, nullptr) << failure;
    EXPECT_EQ (silent->outputLoudnessDb, silentLoudnessDb);

    // The new state replaces the first chain's plug-in; parameter a0 is then
    // the mono fixture's gain, set to -6 dB: 0.501 x - x remains.
    ASSERT_TRUE (worker.client.setState (monoMinusEffect));
    ASSERT_TRUE (worker.client.setParameters ({ valueFor (KESTROM_FIXTURE_MONO, "Gain", "-6") }));
    const float expectedDb = 20.0f * std::log10 (1.0f - std::pow (10.0f, -6.0f / 20.0f));
    float lastDb = 0.0f;
    // Reports measured before the new state and parameters took effect still show silence, so up
    // to 20 full reports are read until one matches.
    for (int reports = 0; reports < 20; ++reports)
    {
        const auto event = worker.client.nextEvent (replyMs);
        ASSERT_TRUE (event.has_value());
        ASSERT_NE (event->kind, BenchEvent::Kind::connectionLost);
        if (event->kind != BenchEvent::Kind::report || ! event->report->measured || event->report->preview)
        {
            // Undoes the increment so that only full, measured reports count toward the 20.
            --reports;
            continue;
        }
        lastDb = event->report->loudnessGainDb;
        if (std::abs (lastDb - expectedDb) < 0.05f)
            break;
    }
    // lastDb holds the latest full report's gain, so if no report matched within 20, the failure
    // shows the value that was reached.
    EXPECT_NEAR (lastDb, expectedDb, 0.05f);
}

TEST (RigEndToEnd, ARigThatCannotBeBuiltFailsWithItsText)
{
    juce::MemoryBlock missing;
    // A hand-made chain, in the binary form copyXmlToBinary gives, that names a bundle which does
    // not exist. The worker's failure text is the loader's reason prefixed with the slot's plug-in
    // name.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<CHAIN name=\"Chain 1\"><SLOT bypass=\"0\">"
                                                            "<PLUGIN name=\"Gone\" format=\"VST3\" file=\"/nonexistent/Gone.vst3\"/>"
                                                            "</SLOT></CHAIN>"), missing);
    // Six raw bytes that are not a binary-wrapped XML chain give the text for a state that cannot
    // be decoded.
    const std::pair<juce::MemoryBlock, juce::String> cases[] {
        { missing, "Gone didn't start: No compatible plug-in format exists for this plug-in" },
        { juce::MemoryBlock ("random", 6), "The chain's description didn't arrive whole." },
    };

    Worker worker;
    ASSERT_TRUE (worker.started);
    // Both failures go to one worker in turn, so a refused rig must not stop the next load from
    // being answered.
    for (const auto& [state, expected] : cases)
    {
        juce::String failure;
        EXPECT_EQ (worker.measure (state, failure), nullptr);
        EXPECT_EQ (failure, expected);
    }
}

TEST (RigStateBuilder, SlotsCarryTheirBypassStateAndSettings)
{
    RigSlot bypassed = effectAt ("-20");
    bypassed.bypassed = true;
    RigSlot adjusted;
    adjusted.bundle = juce::File (KESTROM_FIXTURE_MONO);
    // adjust changes the instance the builder hosts; the -9.00 read back below shows this happens
    // before the slot's state is saved.
    adjusted.adjust = [] (juce::AudioPluginInstance& p, juce::String&) { setParameterText (p, "Gain", "-9"); return true; };

    juce::MemoryBlock state;
    juce::String error;
    ASSERT_TRUE (buildChainState ({ {}, { bypassed, adjusted } }, rate, block, state, error)) << error;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    // With an empty chain name the builder writes "Chain".
    EXPECT_EQ (xml->getStringAttribute ("name"), "Chain");
    ASSERT_EQ (xml->getNumChildElements(), 2);
    EXPECT_TRUE (xml->getChildElement (0)->getBoolAttribute ("bypass"));
    EXPECT_FALSE (xml->getChildElement (1)->getBoolAttribute ("bypass"));

    // The saved states hold the settings: a fixture given them shows the values.
    const std::pair<const char*, const char*> expected[] { { KESTROM_FIXTURE_EFFECT, "-20.00" }, { KESTROM_FIXTURE_MONO, "-9.00" } };
    for (int i = 0; i < 2; ++i)
    {
        juce::MemoryBlock slotState;
        // Each slot keeps its plug-in's state as base64 text in its state attribute.
        slotState.fromBase64Encoding (xml->getChildElement (i)->getStringAttribute ("state"));
        auto instance = hostFixture (expected[i].first, rate, block);
        instance->setStateInformation (slotState.getData(), (int) slotState.getSize());
        EXPECT_EQ (findParameter (*instance, "Gain")->getCurrentValueAsText(), expected[i].second) << "slot " << i;
    }

    RigSlot unknown = effectAt ("0");
    unknown.parameterValues.push_back ({ "Warmth", 0.5f });
    // A parameter name the fixture lacks fails the whole build, with an error naming that
    // parameter.
    EXPECT_FALSE (buildChainState ({ {}, { unknown } }, rate, block, state, error));
    EXPECT_TRUE (error.contains ("Warmth")) << error;

    RigSlot notABundle;
    notABundle.bundle = juce::File ("/nonexistent/None.vst3");
    // A bundle path that does not exist also fails the build; state and error are reused from the
    // calls above.
    EXPECT_FALSE (buildChainState ({ {}, { notABundle } }, rate, block, state, error));
    EXPECT_TRUE (error.contains ("no VST3 plug-in")) << error;
}

} // namespace
} // namespace kestrom::testing

#endif
