// Rig state: the XML a rig writes, createRig and its error texts, applying a
// state to an existing rig, copies, and whether a rig can be rebuilt
// elsewhere. Plug-ins are the project's fixture VST3s where hosting matters.

#include "rig/difference_instance.h"
#include "rig/rig_state.h"
#include "rig/test_plugin.h"

#include <gtest/gtest.h>

#if defined (KESTROM_FIXTURE_EFFECT)
#include "fixtures/fixture_host.h"

namespace kestrom::testing
{
namespace
{

// Sample rate and block size shared by every instance made here, by createRig, and by the
// rendering in gainDb.
constexpr double rate = 48000.0;
constexpr int block = 512;

// Wraps XML text in the binary form copyXmlToBinary writes, which is the form a stored state
// takes. The text must parse, because the parsed element is dereferenced.
juce::MemoryBlock wrap (const juce::String& xml)
{
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), state);
    return state;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Holds the format manager the tests share. Fixtures are made through it, and chains and createRig
// receive it so they can build plug-ins from stored descriptions.
struct Hosting
{
    Hosting() { formats.addDefaultFormats(); }

    /** A fixture made through the format manager, its Gain set by text when given. */
    std::unique_ptr<juce::AudioPluginInstance> fixture (const char* bundle, const juce::String& gainText = {})
    {
        // A failed creation is reported with its error text but the test carries on and null is
        // returned. The Gain text is set only on an instance that exists.
        juce::String error;
        auto instance = formats.createPluginInstance (*describeBundle (bundle), rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr && gainText.isNotEmpty())
            setParameterText (*instance, "Gain", gainText);
        return instance;
    }

    // Prepares the chain before inserting, then appends each plug-in with -1, so the vector's
    // order becomes the slot order.
    std::unique_ptr<ChainInstance> chainOf (std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins)
    {
        auto chain = std::make_unique<ChainInstance> (&formats);
        chain->prepareToPlay (rate, block);
        for (auto& p : plugins)
            chain->insert (std::move (p), -1);
        return chain;
    }

    // Builds a rig from a stored state at the shared rate and block size. The tests expect null on
    // failure, with error holding the text.
    std::unique_ptr<Rig> create (const juce::MemoryBlock& state, juce::String& error)
    {
        return createRig (state, formats, rate, block, error);
    }

    juce::AudioPluginFormatManager formats;
};

// Gives one or two plug-ins in slot order. A null second argument is left out, so list (x) makes a
// single-slot chain.
std::vector<std::unique_ptr<juce::AudioPluginInstance>> list (std::unique_ptr<juce::AudioPluginInstance> a,
                                                               std::unique_ptr<juce::AudioPluginInstance> b = {})
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> l;
    l.push_back (std::move (a));
    if (b != nullptr)
        l.push_back (std::move (b));
    return l;
}

/** Gain of a processor in dB, from noise rendered through it (after `skip` samples). */
float gainDb (juce::AudioProcessor& p, int skip = 0)
{
    // Resets first so delay lines or other state from an earlier render don't leak into this
    // measurement.
    p.reset();
    // Each call uses the same 8192 samples of seeded noise, fed to two channels alike; only
    // channel 0's output is measured.
    const auto input = testNoise (8192, 11);
    const auto output = run (p, { input, input }, block);
    double in = 0.0, out = 0.0;
    // Energies are summed from skip on, leaving out the samples a latency fills.
    for (size_t n = (size_t) skip; n < input.size(); ++n)
    {
        in += (double) input[n] * input[n];
        out += (double) output[0][n] * output[0][n];
    }
    // Returns the ratio of output to input energy in dB. An output at half the input's amplitude
    // gives 10·log10 0.25 ≈ -6.02. The 1e-30 floor keeps a silent output finite instead of
    // -infinity.
    return (float) (10.0 * std::log10 (std::max (out, 1e-30) / in));
}

TEST (RigState, AnEmptyChainComesBackEmptyWithItsName)
{
    Hosting hosting;
    ChainInstance chain (&hosting.formats);
    chain.name = "My rig";
    chain.autoName = false;
    juce::String error;
    // The chain's own state goes through createRig. The result is a Rig, and the cast shows a
    // chain came back.
    auto rig = hosting.create (stateOf (chain), error);
    auto* restored = dynamic_cast<ChainInstance*> (rig.get());
    ASSERT_NE (restored, nullptr) << error;
    EXPECT_EQ (restored->size(), 0);
    EXPECT_EQ (restored->getName(), "My rig");
    EXPECT_FALSE (restored->autoName);
    EXPECT_EQ (restored->getLatencySamples(), 0);
}

TEST (RigState, AutoNameDefaultsFromTheNameWhenTheAttributeIsAbsent)
{
    struct Case { const char* xml; bool expected; };
    // Without an autoName attribute, the flag is true only for exactly "Chain " followed by
    // digits, with case counting. An explicit attribute wins either way.
    const Case cases[] {
        { "<CHAIN name=\"Chain 12\"/>", true },
        { "<CHAIN name=\"Chain 1a\"/>", false },
        { "<CHAIN name=\"My chain\"/>", false },
        { "<CHAIN name=\"chain 3\"/>", false },
        { "<CHAIN name=\"Chain 3\" autoName=\"0\"/>", false },
        { "<CHAIN name=\"Mine\" autoName=\"1\"/>", true },
    };
    Hosting hosting;
    for (const auto& c : cases)
    {
        juce::String error;
        auto rig = hosting.create (wrap (c.xml), error);
        auto* chain = dynamic_cast<ChainInstance*> (rig.get());
        ASSERT_NE (chain, nullptr) << c.xml << ": " << error;
        EXPECT_EQ (chain->autoName, c.expected) << c.xml;
    }
}

TEST (RigState, EachRejectedStateGivesItsText)
{
    // 4096 bytes from a fixed seed, so each run sees the same random block.
    juce::MemoryBlock random (4096);
    juce::Random (7).fillBitsRandomly (random.getData(), random.getSize());
    juce::String manySlots = "<CHAIN>";
    // i runs 0 … maxRestoredSlots inclusive, giving one slot more than the limit.
    for (int i = 0; i <= maxRestoredSlots; ++i)
        manySlots << "<SLOT/>";
    manySlots << "</CHAIN>";

    // A named plug-in's expected text is "<name> didn't start: " followed by this reason. A slot
    // with no PLUGIN element has no name, and the over-long path case ends without a reason.
    const juce::String noFormat = "No compatible plug-in format exists for this plug-in";
    struct Case { const char* name; juce::MemoryBlock state; juce::String expected; };
    // The raw "<CHAIN/>" bytes fail like random ones, since a state must carry the copyXmlToBinary
    // wrapping. A difference needs two chains, and too many slots is rejected as unknown rather
    // than cut short.
    const Case cases[] {
        { "random bytes", random, rigErrors::notWhole },
        { "an empty block", {}, rigErrors::notWhole },
        { "XML text without the wrapping", juce::MemoryBlock ("<CHAIN/>", 8), rigErrors::notWhole },
        { "another element", wrap ("<RACK/>"), rigErrors::unknown },
        { "a difference of one chain", wrap ("<DIFFERENCE name=\"D\"><CHAIN name=\"A\"/></DIFFERENCE>"), rigErrors::unknown },
        { "a slot without a plug-in", wrap ("<CHAIN><SLOT bypass=\"0\"/></CHAIN>"), "A plugin didn't start." },
        { "a missing plug-in", wrap ("<CHAIN><SLOT><PLUGIN name=\"Gone\" format=\"VST3\" file=\"/nonexistent/Gone.vst3\"/></SLOT></CHAIN>"),
          "Gone didn't start: " + noFormat },
        { "a missing plug-in in the second chain",
          wrap ("<DIFFERENCE><CHAIN/><CHAIN><SLOT><PLUGIN name=\"Gone\" format=\"VST3\" file=\"/nonexistent/Gone.vst3\"/></SLOT></CHAIN></DIFFERENCE>"),
          "Gone didn't start: " + noFormat },
        { "a plug-in named by a path longer than any file can have",
          wrap ("<CHAIN><SLOT><PLUGIN name=\"Long\" format=\"VST3\" file=\"" + juce::String::repeatedString ("/", 4096)
                + "nonexistent/Long.vst3\"/></SLOT></CHAIN>"),
          "Long didn't start." },
        { "a nested rig", wrap ("<CHAIN><SLOT><PLUGIN name=\"Inner\" format=\"Kestrom chain\" file=\"\"/></SLOT></CHAIN>"),
          "Inner didn't start: " + noFormat },
        { "too many slots", wrap (manySlots), rigErrors::unknown },
    };

    Hosting hosting;
    for (const auto& c : cases)
    {
        juce::String error;
        // Each rejection returns null and sets exactly the expected text.
        EXPECT_EQ (hosting.create (c.state, error), nullptr) << c.name;
        EXPECT_EQ (error, c.expected) << c.name;
    }
}

TEST (RigState, ARestoreGoesOnPastAFailedSlot)
{
    Hosting hosting;
    auto good = hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_MONO)));
    auto xml = good->toXml();
    // The failing slot goes first, ahead of the good one. The parent takes ownership of the raw
    // new element and of the released PLUGIN child.
    auto* missing = new juce::XmlElement ("SLOT");
    missing->addChildElement (juce::parseXML ("<PLUGIN name=\"Gone\" format=\"VST3\" file=\"/nonexistent/Gone.vst3\"/>").release());
    xml->insertChildElement (missing, 0);

    ChainInstance chain (&hosting.formats);
    juce::String error;
    // restore reports failure with the failing slot's text but keeps going, so the good slot after
    // it is still restored.
    EXPECT_FALSE (chain.restore (*xml, rate, block, error));
    EXPECT_TRUE (error.startsWith ("Gone didn't start")) << error;
    ASSERT_EQ (chain.size(), 1);
    EXPECT_EQ (chain.plugin (0)->getName(), "KestromFixtureMono");
}

TEST (RigState, TheBundleRuleFindsTheEnclosingBundle)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto bundle = temp.getChildFile ("Kestrom Rig X.vst3");
    const auto inside = bundle.getChildFile ("Contents/x86_64-linux/X.so").getFullPathName();
    struct Case { const char* name; juce::String format, path, expected; };
    // For VST3, the path is walked up to the nearest folder ending in .vst3, in any letter case. A
    // path with no such folder up to the root, a relative path, or another format's path is kept
    // as given.
    const Case cases[] {
        { "inside a bundle", "VST3", inside, bundle.getFullPathName() },
        { "the bundle itself, any case", "VST3", temp.getChildFile ("Y.VST3").getFullPathName(), temp.getChildFile ("Y.VST3").getFullPathName() },
        { "no bundle up to the root", "VST3", "/usr/lib/x.so", "/usr/lib/x.so" },
        { "a relative path", "VST3", "X.vst3/Contents/x.so", "X.vst3/Contents/x.so" },
        { "another format", "VST2", inside, inside },
    };
    for (const auto& c : cases)
    {
        juce::PluginDescription d;
        d.pluginFormatName = c.format;
        d.fileOrIdentifier = c.path;
        EXPECT_EQ (withBundlePath (d).fileOrIdentifier, c.expected) << c.name;
    }

    // A chain writes its slots' descriptions with the rule applied.
    ChainInstance chain (nullptr);
    // DescribedAs reports the VST3 format with the path inside the bundle, so the written file
    // attribute shows the rule applied.
    chain.insert (std::make_unique<DescribedAs> ("VST3", inside), -1);
    const auto xml = chain.toXml();
    EXPECT_EQ (xml->getChildByName ("SLOT")->getChildByName ("PLUGIN")->getStringAttribute ("file"), bundle.getFullPathName());

    // Its own state, applied back, names the same plug-in: the instance stays.
    auto* before = chain.plugin (0);
    // Equal pointers after applying the state show the slot's instance was kept, not rebuilt.
    const auto state = stateOf (chain);
    chain.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (chain.size(), 1);
    EXPECT_EQ (chain.plugin (0), before);
}

TEST (RigState, AChainOfMinusAndPlusSixDecibelsIsAWire)
{
    Hosting hosting;
    // Two copies of the effect fixture, with Gain set by text to -6 and 6, so the pair sums to
    // unity gain.
    auto chain = hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_EFFECT, "-6"), hosting.fixture (KESTROM_FIXTURE_EFFECT, "6")));
    // Slot 1 starts bypassed, and that flag must survive the round trip through createRig.
    chain->setBypassed (1, true);
    const auto state = stateOf (*chain);

    juce::String error;
    auto rig = hosting.create (state, error);
    auto* restored = dynamic_cast<ChainInstance*> (rig.get());
    ASSERT_NE (restored, nullptr) << error;
    ASSERT_EQ (restored->size(), 2);
    EXPECT_TRUE (restored->isBypassed (1));
    // With slot 1 bypassed only the first -6 dB applies. Once the bypass is cleared, the pair
    // gives 0 dB, checked to 0.001.
    EXPECT_NEAR (gainDb (*restored), -6.0f, 0.01f);
    restored->setBypassed (1, false);
    EXPECT_NEAR (gainDb (*restored), 0.0f, 0.001f);
}

TEST (RigState, ADifferenceOfTwoIdenticalChainsIsSilentAndLatencyIsAligned)
{
    Hosting hosting;
    auto withLatency = hosting.fixture (KESTROM_FIXTURE_EFFECT, "-3");
    // Only the first chain gets a 300-sample latency. Both apply the same -3 dB, so a subtraction
    // aligned by latency cancels.
    setParameterText (*withLatency, "Latency", "300");
    DifferenceInstance made (hosting.chainOf (list (std::move (withLatency))),
                             hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_EFFECT, "-3"))));
    const auto state = stateOf (made);

    juce::String error;
    auto rig = hosting.create (state, error);
    auto* difference = dynamic_cast<DifferenceInstance*> (rig.get());
    ASSERT_NE (difference, nullptr) << error;
    // The difference reports the larger chain latency, 300. gainDb skips those first 300 samples,
    // and from there the output stays below -120 dB.
    EXPECT_EQ (difference->getLatencySamples(), 300);
    EXPECT_LT (gainDb (*difference, 300), -120.0f);
}

TEST (RigState, ApplyingTheSamePluginsKeepsTheInstancesAndAnotherPluginRebuilds)
{
    Hosting hosting;
    auto chain = hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_EFFECT)));
    auto* instance = chain->plugin (0);
    auto other = hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_EFFECT, "-12")));
    // other differs in gain, bypass and name but holds the same plug-in, so applying its state
    // keeps chain's instance.
    other->setBypassed (0, true);
    other->name = "Renamed";

    const auto same = stateOf (*other);
    chain->setStateInformation (same.getData(), (int) same.getSize());
    // The instance is kept and the bypass flag is applied to it.
    EXPECT_EQ (chain->plugin (0), instance);
    EXPECT_TRUE (chain->isBypassed (0));
    EXPECT_EQ (chain->getName(), "Chain");      // the name stays on this path
    chain->setBypassed (0, false);
    // Getting -12 dB after clearing the bypass shows the kept plug-in received the state's own
    // settings.
    EXPECT_NEAR (gainDb (*chain), -12.0f, 0.01f);

    // A state naming the mono fixture instead makes the chain rebuild its slot with that plug-in
    // at -3 dB.
    const auto different = stateOf (*hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_MONO, "-3"))));
    chain->setStateInformation (different.getData(), (int) different.getSize());
    ASSERT_EQ (chain->size(), 1);
    EXPECT_EQ (chain->plugin (0)->getName(), "KestromFixtureMono");
    EXPECT_NEAR (gainDb (*chain), -3.0f, 0.01f);

    const char junk[] = "not a state";
    // sizeof counts the terminating zero, giving 12 bytes. A block that isn't a state leaves the
    // chain as it was.
    chain->setStateInformation (junk, sizeof junk);
    EXPECT_EQ (chain->size(), 1);
}

TEST (RigState, ADifferencesParametersFollowAStateThatRebuildsAChain)
{
    Hosting hosting;
    DifferenceInstance rig (hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_EFFECT))),
                            hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_MONO))));
    // The counts are read from the chains as built, so the test doesn't depend on the fixtures'
    // own parameter counts.
    const int effectParameters = rig.getFirst().getParameters().size();
    const int monoParameters = rig.getSecond().getParameters().size();
    ASSERT_EQ (rig.getParameters().size(), effectParameters + monoParameters);

    // The first chain becomes the mono fixture: its effect instance is destroyed.
    juce::XmlElement root ("DIFFERENCE");
    // Both children are the second chain's XML, so applying the state rebuilds the first chain as
    // the mono fixture. addChildElement takes ownership of each released element.
    root.addChildElement (rig.getSecond().toXml().release());
    root.addChildElement (rig.getSecond().toXml().release());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (root, state);
    rig.setStateInformation (state.getData(), (int) state.getSize());

    // The list now holds the mono fixture's parameters once for each chain, taken from the live
    // instances.
    ASSERT_EQ (rig.getParameters().size(), 2 * monoParameters);
    auto* gain = rig.getParameters()[0];
    // Each chain holds one plug-in, so only the chain's name is prefixed.
    EXPECT_EQ (gain->getName (100), "Chain: Gain");
    // The first chain's Gain goes to -6 dB by text and the second stays at its default. The
    // difference is then 1 − 10^(−6/20) ≈ 1 − 0.501 = 0.499 in amplitude, about -6.04 dB.
    gain->setValue (gain->getValueForText ("-6"));
    EXPECT_NEAR (gainDb (rig), 20.0f * std::log10 (1.0f - std::pow (10.0f, -6.0f / 20.0f)), 0.05f);
}

TEST (RigState, CopiesAreFreshInstancesInTheSameState)
{
    Hosting hosting;
    auto chain = hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_EFFECT, "-6"), hosting.fixture (KESTROM_FIXTURE_MONO, "-4")));
    chain->name = "Pair";
    chain->setBypassed (1, true);

    // copyPlugin gives a new instance of slot 0 carrying its -6 dB state.
    auto single = chain->copyPlugin (0, rate, block);
    ASSERT_NE (single, nullptr);
    EXPECT_NE (single.get(), chain->plugin (0));
    // The single copy is prepared before it renders.
    single->prepareToPlay (rate, block);
    EXPECT_NEAR (gainDb (*single), -6.0f, 0.01f);
    // Slot 2 is past the chain's two slots, so no copy is made.
    EXPECT_EQ (chain->copyPlugin (2, rate, block), nullptr);

    // makeCopy keeps the name, the slot count and the bypass flag, but with new instances. With
    // the mono slot bypassed, only -6 dB remains.
    auto copy = chain->makeCopy (rate, block);
    ASSERT_NE (copy, nullptr);
    EXPECT_EQ (copy->getName(), "Pair");
    ASSERT_EQ (copy->size(), 2);
    EXPECT_NE (copy->plugin (0), chain->plugin (0));
    EXPECT_TRUE (copy->isBypassed (1));
    EXPECT_NEAR (gainDb (*copy), -6.0f, 0.01f);

    // A difference of the chain and its copy cancels. The difference's own copy keeps the name and
    // that silence.
    DifferenceInstance difference (*chain, *copy);
    auto differenceCopy = difference.makeCopy (rate, block);
    ASSERT_NE (differenceCopy, nullptr);
    EXPECT_EQ (differenceCopy->getName(), difference.getName());
    differenceCopy->prepareToPlay (rate, block);
    EXPECT_LT (gainDb (*differenceCopy), -120.0f);
}

TEST (RigState, RecreateMakesCopiesThatADescriptionCannot)
{
    ChainInstance chain (nullptr);      // no format manager: only recreate can copy
    // The third argument makes a new instance for copies. With no format manager, it is the only
    // way this slot can be copied.
    chain.insert (std::make_unique<TestPlugin> ("Made", 2.0f), -1, [] { return std::make_unique<TestPlugin> ("Made"); });
    auto copy = chain.makeCopy (rate, block);
    ASSERT_NE (copy, nullptr);
    auto* made = dynamic_cast<TestPlugin*> (copy->plugin (0));
    ASSERT_NE (made, nullptr);
    EXPECT_FLOAT_EQ (made->gain->get(), 2.0f);      // the source's state, not the fresh default

    // A slot with neither a recreate function nor a format manager makes the whole copy return
    // null, not just skip that slot.
    chain.insert (std::make_unique<TestPlugin> ("Plain"), -1);
    EXPECT_EQ (chain.makeCopy (rate, block), nullptr);
}

TEST (RigState, LoadableElsewhere)
{
    Hosting hosting;
    struct Case { const char* name; std::function<std::unique_ptr<ChainInstance>()> make; bool expected; };
    // In these cases a false answer comes from any of these slots: one with a recreate function,
    // an in-process plug-in, a VST3 that is missing or named by a relative path, a LADSPA file not
    // on disk, an LV2 URI the formats don't find, or a nested rig. An empty chain is true.
    const Case cases[] {
        { "empty", [&] { return hosting.chainOf ({}); }, true },
        { "fixtures on disk", [&] { return hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_EFFECT), hosting.fixture (KESTROM_FIXTURE_MONO))); }, true },
        { "a slot with recreate", [&]
          {
              auto c = hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_EFFECT)));
              c->insert (hosting.fixture (KESTROM_FIXTURE_MONO), -1, [&] { return hosting.fixture (KESTROM_FIXTURE_MONO); });
              return c;
          }, false },
        { "an in-process plug-in", [&]
          {
              auto c = hosting.chainOf ({});
              c->insert (std::make_unique<TestPlugin> ("T"), -1);
              return c;
          }, false },
        { "VST3 and VST2 on disk, and an AudioUnit", [&]
          {
              auto c = hosting.chainOf ({});
              // The VST3 path points inside the mono fixture's bundle, so the bundle rule maps it
              // to that bundle. The AudioUnit identifier is not a path and still counts as
              // loadable.
              c->insert (std::make_unique<DescribedAs> ("VST3", juce::String (KESTROM_FIXTURE_MONO) + "/Contents/x86_64-linux/KestromFixtureMono.so"), -1);
              c->insert (std::make_unique<DescribedAs> ("VST2", KESTROM_FIXTURE_EFFECT), -1);
              c->insert (std::make_unique<DescribedAs> ("AudioUnit", "aufx:Kfxe:Kstr"), -1);
              return c;
          }, true },
        { "a VST3 that is not on disk", [&]
          {
              auto c = hosting.chainOf ({});
              c->insert (std::make_unique<DescribedAs> ("VST3", "/nonexistent/Gone.vst3"), -1);
              return c;
          }, false },
        { "a VST3 named by a relative path", [&]
          {
              auto c = hosting.chainOf ({});
              c->insert (std::make_unique<DescribedAs> ("VST3", "KestromFixtureMono.vst3"), -1);
              return c;
          }, false },
        { "a LADSPA library on disk and an LV2 plug-in the formats find", [&]
          {
              auto c = hosting.chainOf ({});
              c->insert (std::make_unique<DescribedAs> ("LADSPA", "/usr/lib/ladspa/amp.so"), -1);
              c->insert (std::make_unique<DescribedAs> ("LV2", "http://lv2plug.in/plugins/eg-amp"), -1);
              return c;
          }, true },
        { "a LADSPA library that is not on disk", [&]
          {
              auto c = hosting.chainOf ({});
              c->insert (std::make_unique<DescribedAs> ("LADSPA", "/nonexistent/amp.so"), -1);
              return c;
          }, false },
        { "an LV2 URI no folder holds", [&]
          {
              auto c = hosting.chainOf ({});
              c->insert (std::make_unique<DescribedAs> ("LV2", "http://example.org/no-such-plugin"), -1);
              return c;
          }, false },
        { "a rig inside a rig", [&]
          {
              auto c = hosting.chainOf ({});
              c->insert (std::make_unique<ChainInstance> (&hosting.formats), -1);
              return c;
          }, false },
    };
    for (const auto& c : cases)
    {
        auto chain = c.make();
        EXPECT_EQ (chain->loadableElsewhere(), c.expected) << c.name;
        // A fresh loadable chain for each case. The difference is expected to give the same answer
        // as the case's chain.
        auto other = hosting.chainOf (list (hosting.fixture (KESTROM_FIXTURE_MONO)));
        EXPECT_EQ (DifferenceInstance (*chain, *other).loadableElsewhere(), c.expected) << "difference, " << c.name;
    }
}

} // namespace
} // namespace kestrom::testing

#endif
