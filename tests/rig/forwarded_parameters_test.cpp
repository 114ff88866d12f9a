// The flat parameter lists of both rigs: names, identifiers, forwarding, and
// lists that follow slot changes.

#include "rig/difference_instance.h"
#include "rig/forwarded_parameter.h"
#include "rig/test_plugin.h"

#include <gtest/gtest.h>

namespace kestrom::testing
{
namespace
{

// Collects each parameter's ID in list order; the dynamic_cast result is used directly, so every
// parameter of p must be a HostedAudioProcessorParameter.
std::vector<juce::String> ids (juce::AudioProcessor& p)
{
    std::vector<juce::String> result;
    for (auto* parameter : p.getParameters())
        result.push_back (dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID());
    return result;
}

// 1024 is long enough that no name here is cut, so the full prefixed name comes back, as the 1024
// case in NameIsCutAfterThePrefixIsJoined shows.
std::vector<juce::String> names (juce::AudioProcessor& p)
{
    std::vector<juce::String> result;
    for (auto* parameter : p.getParameters())
        result.push_back (parameter->getName (1024));
    return result;
}

TEST (ForwardedParameters, OnePluginShowsItsOwnNamesAndAFrontInsertPrefixesAndRenumbers)
{
    ChainInstance chain (nullptr);
    // Gain plus one extra gives the lone slot two parameters, with IDs s<slot>p<index> and no
    // plug-in prefix while Comp is the only plug-in.
    chain.insert (std::make_unique<TestPlugin> ("Comp", 1.0f, 0, TestPlugin::stereo(), 1), -1);
    EXPECT_EQ (ids (chain), (std::vector<juce::String> { "s0p0", "s0p1" }));
    EXPECT_EQ (names (chain), (std::vector<juce::String> { "Gain", "Extra 0" }));

    // Inserting at 0 moves Comp to slot 1, so its IDs become s1p0 and s1p1. With two plug-ins,
    // every name gains its plug-in's name as a prefix.
    chain.insert (std::make_unique<TestPlugin> ("EQ"), 0);
    EXPECT_EQ (ids (chain), (std::vector<juce::String> { "s0p0", "s1p0", "s1p1" }));
    EXPECT_EQ (names (chain), (std::vector<juce::String> { "EQ: Gain", "Comp: Gain", "Comp: Extra 0" }));

    // Moving slot 0 to 1 puts EQ last, and each prefix moves with its plug-in.
    chain.move (0, 1);
    EXPECT_EQ (names (chain), (std::vector<juce::String> { "Comp: Gain", "Comp: Extra 0", "EQ: Gain" }));
    // The parameter index is renumbered to the new list position, not kept from before the move.
    EXPECT_EQ (chain.getParameters()[2]->getParameterIndex(), 2);
}

TEST (ForwardedParameters, NameIsCutAfterThePrefixIsJoined)
{
    juce::AudioParameterFloat threshold (juce::ParameterID { "t", 1 }, "Threshold", 0.0f, 1.0f, 0.5f);
    const ForwardedParameter forwarded (threshold, "s1p0", "Comp: ");
    struct Case { int length; const char* expected; };
    // The limit applies to the joined "Comp: Threshold". 5 keeps only "Comp:", 8 reaches two
    // letters into the hosted name, and 0 gives an empty text.
    for (const auto& c : { Case { 5, "Comp:" }, Case { 8, "Comp: Th" }, Case { 0, "" }, Case { 1024, "Comp: Threshold" } })
        EXPECT_EQ (forwarded.getName (c.length), juce::String (c.expected)) << c.length;
}

TEST (ForwardedParameters, EveryCallReachesTheHostedParameter)
{
    ChainInstance chain (nullptr);
    auto p = std::make_unique<TestPlugin> ("Gainer", 0.4f);
    auto* plugin = p.get();
    chain.insert (std::move (p), -1);

    auto* forwarded = chain.getParameters()[0];
    // Normalised 0.75 on Gain's 0 … 4 range is linear 3.0 on the hosted plug-in.
    forwarded->setValue (0.75f);
    EXPECT_FLOAT_EQ (plugin->gain->get(), 3.0f);
    EXPECT_FLOAT_EQ (forwarded->getValue(), 0.75f);

    const juce::AudioProcessorParameter& hosted = *plugin->gain;
    // The default linear gain 0.4 normalises to 0.4 / 4 = 0.1. Text "1" parses as linear 1, which
    // is 0.25 normalised.
    EXPECT_FLOAT_EQ (forwarded->getDefaultValue(), 0.1f);
    EXPECT_EQ (forwarded->getText (0.5f, 100), hosted.getText (0.5f, 100));
    EXPECT_FLOAT_EQ (forwarded->getValueForText ("1"), 0.25f);
    EXPECT_EQ (forwarded->getNumSteps(), hosted.getNumSteps());
    EXPECT_EQ (forwarded->isAutomatable(), hosted.isAutomatable());
}

TEST (ForwardedParameters, ADifferenceListsTheFirstChainThenTheSecond)
{
    ChainInstance a (nullptr), b (nullptr);
    a.name = "A";
    b.name = "B";
    a.insert (std::make_unique<TestPlugin> ("X", 1.0f, 0, TestPlugin::stereo(), 1), -1);
    b.insert (std::make_unique<TestPlugin> ("Y"), -1);
    DifferenceInstance rig (a, b);
    // Chain a's parameters come first as a<k>, then b's as b<k>, each prefixed by its chain's
    // name. Each chain holds one plug-in, so no plug-in name appears.
    EXPECT_EQ (ids (rig), (std::vector<juce::String> { "a0", "a1", "b0" }));
    EXPECT_EQ (names (rig), (std::vector<juce::String> { "A: Gain", "A: Extra 0", "B: Gain" }));

    // Index 2 is b's Gain, so normalised 0.5 reaches b's plug-in as linear 2.0.
    rig.getParameters()[2]->setValue (0.5f);
    EXPECT_FLOAT_EQ (dynamic_cast<TestPlugin*> (b.plugin (0))->gain->get(), 2.0f);
}

TEST (ForwardedParameters, ADifferenceFollowsItsChainsSlotChanges)
{
    // A difference list built once would keep pointing into the plug-ins
    // removed below: each step must leave a list that reaches live plug-ins.
    ChainInstance a (nullptr), b (nullptr);
    a.name = "A";
    b.name = "B";
    a.insert (std::make_unique<TestPlugin> ("X"), -1);
    b.insert (std::make_unique<TestPlugin> ("Y"), -1);
    DifferenceInstance rig (a, b);

    // With a emptied, only b's parameter is left.
    a.clear();
    EXPECT_EQ (ids (rig), (std::vector<juce::String> { "b0" }));

    // Z has Gain and two extras, so a contributes a0 … a2 ahead of b0.
    a.insert (std::make_unique<TestPlugin> ("Z", 1.0f, 0, TestPlugin::stereo(), 2), -1);
    EXPECT_EQ (ids (rig), (std::vector<juce::String> { "a0", "a1", "a2", "b0" }));
    // 0.25 normalised arrives as linear 1.0 on the newly inserted plug-in, not on the cleared X.
    rig.getParameters()[0]->setValue (0.25f);
    EXPECT_FLOAT_EQ (dynamic_cast<TestPlugin*> (a.plugin (0))->gain->get(), 1.0f);

    // W at slot 0 gives b two plug-ins, so Y's Gain now carries both the chain prefix and the
    // plug-in prefix.
    b.insert (std::make_unique<TestPlugin> ("W"), 0);
    EXPECT_EQ (names (rig).back(), "B: Y: Gain");
    // remove hands the plug-in back and reset destroys it. That leaves b with W alone, so the
    // plug-in prefix drops and the list holds a's three parameters plus W's one.
    auto removed = b.remove (1);
    removed.reset();
    EXPECT_EQ (names (rig).back(), "B: Gain");
    EXPECT_EQ (rig.getParameters().size(), 4);
}

} // namespace
} // namespace kestrom::testing
