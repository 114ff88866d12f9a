/*
 * Tests loadProcessorUnderTest, which creates a processor from a plug-in description through the
 * format manager. It sets up the processor's buses, restores a saved state and hands it to the
 * Inspector at the requested rate and block size. Loader pairs an Inspector with the default
 * formats plus a RecordingFormat that counts state calls and lets a test set buses and accepted
 * layouts. Without fixture bundles, only RecordingFormat cases and the Vst2Format stub are
 * checked. With them, the tests also cover chosen layouts, rate, block size, state, the path
 * length limit, failures that keep the previous processor, and a chain description that builds a
 * ChainInstance.
 */
#include "app/link_paths.h"
#include "app/plugin_loading.h"
#include "app/recording_plugin.h"
#include "app/vst2_format.h"
#include "rig/chain_instance.h"
#include "support/inspector_probe.h"

#include <gtest/gtest.h>

#if defined (KESTROM_FIXTURE_EFFECT)
#include "support/load_failure_cases.h"
#endif

namespace kestrom::testing
{

namespace
{
/** An Inspector and the format managers the loader is given. The loop is
    parked: the Inspector thread would prepare a hosted VST3 plug-in, which
    waits for the message thread, and this test's thread does not dispatch
    messages. held() adopts the hand-over on this thread instead. */
struct Loader
{
    Inspector inspector;
    InspectorProbe::Parked parked { inspector };
    juce::AudioPluginFormatManager formats;
    // The format manager owns it after addFormat; the raw pointer stays so tests can set its buses
    // and read the last plug-in it made.
    RecordingFormat* recording = new RecordingFormat();

    Loader()
    {
        formats.addDefaultFormats();
        formats.addFormat (recording);
    }

    // Still parked: the loop only ever takes the hand-over to no processor.
    ~Loader() { inspector.setPlugin (nullptr, 48000.0, 512); }

    // Returns false and fills failure when the load fails.
    bool load (const juce::String& description, const juce::MemoryBlock& state, double rate, int block, juce::String& failure)
    {
        return loadProcessorUnderTest (inspector, formats, description, state, rate, block, failure);
    }

    // The processor the Inspector holds, read through the probe.
    juce::AudioProcessor* held() { return InspectorProbe::processor (inspector); }
};

TEST (PluginLoading, EmptyStateSkipsSetStateInformation)
{
    Loader loader;
    juce::String failure;
    // {} is an empty state, which must not reach setStateInformation.
    ASSERT_TRUE (loader.load (RecordingFormat::descriptionXml(), {}, 48000.0, 512, failure)) << failure;
    ASSERT_NE (loader.recording->lastMade, nullptr);
    EXPECT_EQ (loader.held(), loader.recording->lastMade);
    EXPECT_EQ (loader.recording->lastMade->stateCalls, 0);
}

TEST (PluginLoading, StateIsHandedToThePluginOnceAndWhole)
{
    Loader loader;
    // The bytes include a zero, and sizeof counts the closing terminator too, so a state cut at
    // the first zero or treated as text would fail the comparison.
    const char bytes[] = "\x01\x00\x02state bytes";
    const juce::MemoryBlock state (bytes, sizeof bytes);
    juce::String failure;
    ASSERT_TRUE (loader.load (RecordingFormat::descriptionXml(), state, 48000.0, 512, failure)) << failure;
    ASSERT_NE (loader.recording->lastMade, nullptr);
    EXPECT_EQ (loader.recording->lastMade->stateCalls, 1);
    EXPECT_EQ (loader.recording->lastMade->lastState, state);
}

TEST (PluginLoading, BusesAreConfiguredBeforeTheInspectorGetsThePlugin)
{
    Loader loader;
    loader.recording->buses = RecordingPlugin::Buses()
                                  .withInput ("In", juce::AudioChannelSet::mono())
                                  .withOutput ("Out", juce::AudioChannelSet::stereo())
                                  .withInput ("Side", juce::AudioChannelSet::stereo(), true);
    // Only mono in with stereo out is accepted, so the buses settle on the second proposal, with
    // the stereo sidechain left off.
    loader.recording->accepts = [] (const auto& layout)
    {
        return layout.getMainInputChannelSet() == juce::AudioChannelSet::mono()
            && layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    };

    juce::String failure;
    ASSERT_TRUE (loader.load (RecordingFormat::descriptionXml(), {}, 48000.0, 512, failure)) << failure;
    auto* held = loader.held();
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (held->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ (held->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (held->getBus (true, 1)->isEnabled());
    // The Inspector sized its buffer for the configured layout: one input
    // channel gives max(outputs, 1) = 2; with the sidechain still on it would be 3.
    EXPECT_EQ (InspectorProbe::workBufferChannels (loader.inspector), 2);
}

TEST (Vst2Format, DeclinesEverything)
{
    Vst2Format format;
    juce::PluginDescription description;
    description.pluginFormatName = "VST2";
    description.fileOrIdentifier = "/some/plugin.so";

    EXPECT_EQ (format.getName(), "VST2");
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "/some/plugin.so");
    EXPECT_TRUE (found.isEmpty());
    EXPECT_FALSE (format.fileMightContainThisPluginType ("/some/plugin.so"));
    // The name is the identifier, unchanged.
    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("/some/plugin.so"), "/some/plugin.so");
    EXPECT_FALSE (format.pluginNeedsRescanning (description));
    EXPECT_FALSE (format.doesPluginStillExist (description));
    // Scanning is allowed, but it finds nothing.
    EXPECT_TRUE (format.canScanForPlugins());
    EXPECT_FALSE (format.isTrivialToScan());
    EXPECT_TRUE (format.searchPathsForPlugins (juce::FileSearchPath ("/tmp"), true, true).isEmpty());
    EXPECT_EQ (format.getDefaultLocationsToSearch().getNumPaths(), 0);
    EXPECT_FALSE (format.requiresUnblockedMessageThreadDuringCreation (description));

    juce::String error;
    // Creation gives no instance and fills the error with the message below.
    EXPECT_EQ (format.createInstanceFromDescription (description, 48000.0, 512, error), nullptr);
    EXPECT_EQ (error, "VST2 isn't available in this build.");
}

#if defined (KESTROM_FIXTURE_EFFECT)

juce::String describe (const char* bundle)
{
    const auto description = describeBundle (bundle);
    // An empty string when the bundle cannot be described.
    return description == nullptr ? juce::String() : description->createXml()->toString();
}

struct FixtureLayoutCase
{
    const char* name;
    const char* bundle;
    // inputBuses counts every input bus, disabled ones included.
    int inputBuses;
    juce::AudioChannelSet mainIn;
    juce::AudioChannelSet mainOut;
};

void PrintTo (const FixtureLayoutCase& c, std::ostream* os) { *os << c.name; }

class LoadedFixtureLayout : public ::testing::TestWithParam<FixtureLayoutCase> {};

TEST_P (LoadedFixtureLayout, IsTheFirstLayoutThePluginAccepts)
{
    const auto& c = GetParam();
    Loader loader;
    juce::String failure;
    ASSERT_TRUE (loader.load (describe (c.bundle), {}, 48000.0, 512, failure)) << failure;

    auto* held = loader.held();
    ASSERT_NE (held, nullptr);
    ASSERT_EQ (held->getBusCount (true), c.inputBuses) << c.name;
    if (c.inputBuses > 0)
        EXPECT_EQ (held->getChannelLayoutOfBus (true, 0), c.mainIn) << c.name;
    for (int bus = 1; bus < c.inputBuses; ++bus)
        EXPECT_FALSE (held->getBus (true, bus)->isEnabled()) << c.name;
    EXPECT_EQ (held->getChannelLayoutOfBus (false, 0), c.mainOut) << c.name;
    // Only enabled buses count, so the effect's stereo main gives 2 channels with its sidechain
    // off.
    EXPECT_EQ (held->getTotalNumInputChannels(), c.inputBuses > 0 ? c.mainIn.size() : 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Fixtures, LoadedFixtureLayout, ::testing::Values (
    FixtureLayoutCase { "effect_stereo_without_sidechain", KESTROM_FIXTURE_EFFECT, 2, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
    FixtureLayoutCase { "mono_ends_mono_mono", KESTROM_FIXTURE_MONO, 1, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
    FixtureLayoutCase { "tone_keeps_its_stereo_output", KESTROM_FIXTURE_TONE, 0, {}, juce::AudioChannelSet::stereo() }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PluginLoading, AFixtureIsPreparedAtTheRequestedRateAndBlockSize)
{
    Loader loader;
    juce::String failure;
    ASSERT_TRUE (loader.load (describe (KESTROM_FIXTURE_EFFECT), {}, 44100.0, 256, failure)) << failure;

    auto* held = loader.held();
    ASSERT_NE (held, nullptr);
    // Name, rate and block size show the fixture was prepared at 44100 and 256, and the probe
    // shows the Inspector took the same values.
    EXPECT_EQ (held->getName(), "KestromFixtureEffect");
    EXPECT_EQ (held->getSampleRate(), 44100.0);
    EXPECT_EQ (held->getBlockSize(), 256);
    EXPECT_EQ (InspectorProbe::sampleRate (loader.inspector), 44100.0);
    EXPECT_EQ (InspectorProbe::blockSize (loader.inspector), 256);
    EXPECT_TRUE (failure.isEmpty());
}

TEST (PluginLoading, ASavedStateIsRestored)
{
    // The state comes from a separately hosted copy of the fixture after two parameters are set by
    // text.
    auto source = hostFixture (KESTROM_FIXTURE_EFFECT, 48000.0, 512);
    ASSERT_NE (source, nullptr);
    setParameterText (*source, "Gain", "-3.5");
    setParameterText (*source, "Filter", "High shelf");
    juce::MemoryBlock state;
    source->getStateInformation (state);

    Loader loader;
    juce::String failure;
    ASSERT_TRUE (loader.load (describe (KESTROM_FIXTURE_EFFECT), state, 48000.0, 512, failure)) << failure;

    auto* held = loader.held();
    ASSERT_NE (held, nullptr);
    // The fixture shows the gain with two decimals, so -3.5 reads back as -3.50.
    EXPECT_EQ (findParameter (*held, "Gain")->getCurrentValueAsText(), "-3.50");
    EXPECT_EQ (findParameter (*held, "Filter")->getCurrentValueAsText(), "High shelf");
}

TEST (PluginLoading, TheSecondOfTwoLoadsWinsWithItsRateAndBlockSize)
{
    Loader loader;
    juce::String failure;
    ASSERT_TRUE (loader.load (describe (KESTROM_FIXTURE_EFFECT), {}, 44100.0, 256, failure)) << failure;
    // The second load replaces the first, including its rate and block size.
    ASSERT_TRUE (loader.load (describe (KESTROM_FIXTURE_MONO), {}, 96000.0, 1024, failure)) << failure;

    auto* held = loader.held();
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (held->getName(), "KestromFixtureMono");
    EXPECT_EQ (held->getSampleRate(), 96000.0);
    EXPECT_EQ (held->getBlockSize(), 1024);
    EXPECT_EQ (InspectorProbe::sampleRate (loader.inspector), 96000.0);
    EXPECT_EQ (InspectorProbe::blockSize (loader.inspector), 1024);
}

TEST (PluginLoading, APathAsLongAsAnyFileCanHaveStillLoads)
{
    // Padded with separators to the limit exactly; one more byte is refused
    // (the load failure cases).
    const auto padded = describeWith (KESTROM_FIXTURE_EFFECT, [] (auto& d)
    {
        // The pad is the limit minus the path's UTF-8 bytes, so the padded identifier is exactly
        // maxPathBytes long.
        const auto pad = (int) maxPathBytes - (int) d.fileOrIdentifier.getNumBytesAsUTF8();
        d.fileOrIdentifier = juce::String::repeatedString ("/", pad) + d.fileOrIdentifier;
        EXPECT_EQ (d.fileOrIdentifier.getNumBytesAsUTF8(), maxPathBytes);
    });

    Loader loader;
    juce::String failure;
    ASSERT_TRUE (loader.load (padded, {}, 48000.0, 512, failure)) << failure;
    ASSERT_NE (loader.held(), nullptr);
    EXPECT_EQ (loader.held()->getName(), "KestromFixtureEffect");
}

class LoadFailure : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P (LoadFailure, ReportsItsReasonAndKeepsThePreviousProcessor)
{
    const auto& c = GetParam();
    Loader loader;
    juce::String failure;
    ASSERT_TRUE (loader.load (describe (KESTROM_FIXTURE_MONO), {}, 44100.0, 256, failure)) << failure;
    auto* before = loader.held();
    ASSERT_NE (before, nullptr);

    // sizeof keeps the terminator, giving a nine-byte state.
    const char bytes[] = "<CHAIN/>";
    EXPECT_FALSE (loader.load (c.description(), juce::MemoryBlock (bytes, sizeof bytes), 96000.0, 1024, failure)) << c.name;
    EXPECT_EQ (failure, c.expected) << c.name;
    // The earlier processor stays held, still at 44100 Hz and 256 samples, and so does the
    // Inspector's rate and block size.
    EXPECT_EQ (loader.held(), before) << c.name;
    EXPECT_EQ (before->getSampleRate(), 44100.0) << c.name;
    EXPECT_EQ (InspectorProbe::sampleRate (loader.inspector), 44100.0) << c.name;
    EXPECT_EQ (InspectorProbe::blockSize (loader.inspector), 256) << c.name;
}

TEST (PluginLoading, ARigDescriptionBuildsTheRigItsStateDescribes)
{
    Loader loader;
    // The format name Kestrom chain makes the loader build a chain from the state rather than host
    // the effect bundle.
    const auto description = describeWith (KESTROM_FIXTURE_EFFECT, [] (auto& d) { d.pluginFormatName = "Kestrom chain"; });
    auto slot = describeBundle (KESTROM_FIXTURE_MONO);
    ASSERT_NE (slot, nullptr);
    juce::XmlElement chain ("CHAIN");
    chain.setAttribute ("name", "Mono pair");
    // Two SLOT children each carry the mono fixture's description XML.
    for (int i = 0; i < 2; ++i)
        chain.createNewChildElement ("SLOT")->addChildElement (slot->createXml().release());
    juce::MemoryBlock state;
    // copyXmlToBinary packs the XML into the binary form a processor state uses.
    juce::AudioProcessor::copyXmlToBinary (chain, state);

    juce::String failure;
    ASSERT_TRUE (loader.load (description, state, 96000.0, 1024, failure)) << failure;
    auto* rig = dynamic_cast<ChainInstance*> (loader.held());
    ASSERT_NE (rig, nullptr);
    EXPECT_EQ (rig->getName(), "Mono pair");
    ASSERT_EQ (rig->size(), 2);
    // The slot plug-ins are prepared at the rate the load asked for.
    EXPECT_EQ (rig->plugin (1)->getSampleRate(), 96000.0);
    EXPECT_EQ (rig->getBlockSize(), 1024);
}

// The cases come from loadFailureCases, and each test is named after its case.
INSTANTIATE_TEST_SUITE_P (Causes, LoadFailure, ::testing::ValuesIn (loadFailureCases (KESTROM_FIXTURE_EFFECT)),
                          [] (const auto& info) { return std::string (info.param.name); });

#endif

} // namespace
} // namespace kestrom::testing
