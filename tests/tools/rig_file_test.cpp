/*
 * Checks parseRigFile, which reads a line-based rig description into a RigFile: a name, a first
 * chain of slots and, after a minus line, a second chain marked as a difference. The tests cover
 * quoting, paths resolved against a folder, parameter, state and bypass options, and comments.
 * They also check that a rig needs at least one slot while the second chain may be empty, and that
 * errors name the faulty line or quote the bad token.
 */
#include "tools/rig_file.h"

#include <gtest/gtest.h>

namespace kestrom
{
namespace
{

// Relative plug-in and state paths resolve against this folder, as /rigs/fx.vst3 below shows.
const juce::File folder ("/rigs");

TEST (RigFile, ReadsSlotsSettingsAndTheMinusLine)
{
    // Trailing spaces after the name are dropped. A quoted token may hold spaces, and "=" splits
    // it into parameter and value. A "#" after minus starts a comment.
    const juce::String text =
        "# a null test of two settings\n"
        "name   Two settings  \n"
        "slot fx.vst3 Gain=-6 \"Filter frequency=2 kHz\" state=presets/a.bin\n"
        "\n"
        "minus   # the chain subtracted\n"
        "slot \"/abs/My Fx.vst3\" bypass\n"
        "slot fx.vst3\n";

    RigFile rig;
    juce::String error;
    ASSERT_TRUE (parseRigFile (text, folder, rig, error)) << error;
    EXPECT_EQ (rig.name, "Two settings");
    EXPECT_TRUE (rig.difference);
    ASSERT_EQ (rig.first.size(), 1u);
    ASSERT_EQ (rig.second.size(), 2u);

    const auto& a = rig.first[0];
    EXPECT_EQ (a.plugin, juce::File ("/rigs/fx.vst3"));
    EXPECT_EQ (a.state, juce::File ("/rigs/presets/a.bin"));
    EXPECT_FALSE (a.bypassed);
    ASSERT_EQ (a.parameters.size(), 2u);
    EXPECT_EQ (a.parameters[0].parameter, "Gain");
    EXPECT_EQ (a.parameters[0].value, "-6");
    EXPECT_EQ (a.parameters[1].parameter, "Filter frequency");
    EXPECT_EQ (a.parameters[1].value, "2 kHz");

    EXPECT_EQ (rig.second[0].plugin, juce::File ("/abs/My Fx.vst3"));
    EXPECT_TRUE (rig.second[0].bypassed);
    // A slot without state= leaves a default File.
    EXPECT_EQ (rig.second[1].state, juce::File());
}

TEST (RigFile, AChainNeedsASlotButADifferenceMayHaveEmptyChains)
{
    RigFile rig;
    juce::String error;
    EXPECT_TRUE (parseRigFile ("slot a.vst3\nminus\n", folder, rig, error)) << error;
    EXPECT_TRUE (rig.difference);
    EXPECT_TRUE (rig.second.empty());
    EXPECT_FALSE (parseRigFile ("# nothing\nname Empty\n", folder, rig, error));
    EXPECT_TRUE (error.contains ("no slot")) << error;
}

TEST (RigFile, EachFaultNamesItsLine)
{
    struct Case { const char* text; const char* named; };
    // Each case must fail, and its message must name the line number or quote the offending token.
    const Case cases[] {
        { "slot a.vst3\nslit b.vst3\n", "line 2" },
        { "slot\n", "line 1: slot needs a plug-in" },
        { "slot a.vst3 loud\n", "\"loud\"" },
        { "slot a.vst3 =3\n", "\"=3\"" },
        { "slot a.vst3 Gain=\n", "\"Gain=\"" },
        { "slot \"a.vst3\n", "line 1: a double quote" },
        { "slot a.vst3\nminus\nminus\n", "line 3" },
        { "name A\nname B\nslot a.vst3\n", "line 2" },
        { "minus extra\n", "line 1" },
    };
    for (const auto& c : cases)
    {
        RigFile rig;
        juce::String error;
        EXPECT_FALSE (parseRigFile (c.text, folder, rig, error)) << c.text;
        EXPECT_TRUE (error.contains (c.named)) << c.text << " gave: " << error;
    }
}

} // namespace
} // namespace kestrom
