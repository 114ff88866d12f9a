/*
 * Tests configureHostedBuses on a RecordingPlugin whose buses and layout predicate each case
 * supplies. The parameterised cases check three things. The main input/output pair kept is the
 * first one accepted, in the order stereo/stereo, mono/stereo, mono/mono. A plug-in that accepts
 * none of them keeps its layout. Every bus after the first in each direction ends up disabled. A
 * second test records each proposed layout to pin down that order of questions.
 */
#include "rig/configure_hosted_buses.h"
#include "app/recording_plugin.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrom::testing
{

namespace
{
using Set = juce::AudioChannelSet;
using Buses = RecordingPlugin::Buses;
using Layout = juce::AudioProcessor::BusesLayout;

/** Accepts exactly the listed main input/output pairs, whatever the other buses do. */
RecordingPlugin::Accepts mainPairs (std::vector<std::pair<Set, Set>> pairs)
{
    // Captures the pairs by value, so the predicate outlives the vector passed in.
    return [pairs] (const Layout& layout)
    {
        // A layout with no input buses reads as a disabled main input, so instrument cases can
        // list Set::disabled() as their input.
        const auto in = layout.inputBuses.isEmpty() ? Set::disabled() : layout.getMainInputChannelSet();
        const auto out = layout.getMainOutputChannelSet();
        for (const auto& [i, o] : pairs)
            if (i == in && o == out)
                return true;
        return false;
    };
}

Buses mainBuses (Set in, Set out)
{
    return Buses().withInput ("In", in).withOutput ("Out", out);
}

struct BusCase
{
    const char* name;
    Buses buses;
    RecordingPlugin::Accepts accepts;
    Set expectedIn;    // disabled: the plug-in has no input bus
    Set expectedOut;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo (const BusCase& c, std::ostream* os) { *os << c.name; }

class ConfigureHostedBuses : public ::testing::TestWithParam<BusCase> {};

TEST_P (ConfigureHostedBuses, PicksTheFirstAcceptedLayoutAndDisablesOtherBuses)
{
    const auto& c = GetParam();
    RecordingPlugin plugin (c.buses, c.accepts);

    configureHostedBuses (plugin);

    // A disabled expected input means the plug-in must have no input bus at all, not merely a
    // disabled one.
    if (c.expectedIn.isDisabled())
        EXPECT_EQ (plugin.getBusCount (true), 0);
    else
        EXPECT_EQ (plugin.getChannelLayoutOfBus (true, 0), c.expectedIn) << c.name;
    EXPECT_EQ (plugin.getChannelLayoutOfBus (false, 0), c.expectedOut) << c.name;

    // Direction 0 is input and 1 is output; bus 0 in each is checked above, so only the later
    // buses must be disabled.
    for (int direction = 0; direction < 2; ++direction)
        for (int bus = 1; bus < plugin.getBusCount (direction == 0); ++bus)
            EXPECT_FALSE (plugin.getBus (direction == 0, bus)->isEnabled()) << c.name << ": bus " << bus;
}

const auto mono = Set::mono();
const auto stereo = Set::stereo();

// Each instance is named after its case's name field, as the last argument shows.
INSTANTIATE_TEST_SUITE_P (Layouts, ConfigureHostedBuses, ::testing::Values (
    BusCase { "stereo_wins_over_mono", mainBuses (mono, mono), mainPairs ({ { mono, mono }, { stereo, stereo } }), stereo, stereo },
    BusCase { "mono_in_stereo_out_before_mono_mono", mainBuses (mono, mono), mainPairs ({ { mono, mono }, { mono, stereo } }), mono, stereo },
    BusCase { "mono_mono_when_stereo_is_refused", mainBuses (stereo, mono), mainPairs ({ { stereo, mono }, { mono, mono } }), mono, mono },
    BusCase { "none_accepted_keeps_its_layout", mainBuses (stereo, mono), mainPairs ({ { stereo, mono } }), stereo, mono },
    BusCase { "sidechain_and_extra_output_disabled",
              Buses().withInput ("In", stereo).withOutput ("Out", stereo).withInput ("Side", stereo, true).withOutput ("Aux", stereo, true),
              [] (const Layout&) { return true; }, stereo, stereo },
    BusCase { "instrument_keeps_its_output", Buses().withOutput ("Out", mono), [] (const Layout&) { return true; }, Set::disabled(), mono },
    BusCase { "instrument_loses_its_extra_output", Buses().withOutput ("Out", stereo).withOutput ("Aux", stereo, true),
              [] (const Layout&) { return true; }, Set::disabled(), stereo }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ConfigureHostedBuses, AsksInTheDocumentedOrder)
{
    std::vector<std::pair<int, int>> asked; // main input and output channel counts of each question
    // The predicate accepts only stereo in with mono out, which is never proposed, so all three
    // candidates are asked: 2/2, then 1/2, then 1/1.
    RecordingPlugin plugin (mainBuses (stereo, mono), [&asked] (const Layout& layout)
    {
        asked.emplace_back (layout.getMainInputChannelSet().size(), layout.getMainOutputChannelSet().size());
        return layout.getMainInputChannelSet() == stereo && layout.getMainOutputChannelSet() == mono;
    });

    configureHostedBuses (plugin);

    const std::vector<std::pair<int, int>> expected { { 2, 2 }, { 1, 2 }, { 1, 1 } };
    EXPECT_EQ (asked, expected);
}

} // namespace
} // namespace kestrom::testing
