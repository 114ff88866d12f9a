// The LADSPA host on ladspa-sdk's plug-ins: parameter ranges, buses, state
// and the description an instance gives back.

#include "app/ladspa_format.h"

#include <gtest/gtest.h>

namespace kestrom::testing
{
namespace
{

// Scans the library and builds its index-th plug-in at the given rate with 512-sample blocks; a
// missing index or a failed build records a test failure carrying the scan's error text and yields
// nullptr, so each caller's ASSERT_NE stops its test.
std::unique_ptr<juce::AudioPluginInstance> make (const juce::String& library, int index, double rate = 48000.0)
{
    LadspaFormat format;
    juce::String error;
    auto found = LadspaFormat::scanLibrary (juce::File (library), error);
    EXPECT_LT (index, (int) found.size()) << library << ": " << error;
    // Checked again after the EXPECT because EXPECT does not return, and found[index] must not be
    // read past its end.
    if (index >= (int) found.size())
        return nullptr;
    auto instance = format.createInstanceFromDescription (found[(size_t) index].description, rate, 512, error);
    EXPECT_NE (instance, nullptr) << library << " #" << index << ": " << error;
    return instance;
}

TEST (LadspaFormat, ParametersMapOntoThePortRangesInTheirOwnUnits)
{
    struct Case
    {
        const char* library;
        int index;
        double rate;
        const char* parameter;
        float defaultNormalised;    // the port's default hint
        const char* text;           // a value in the port's unit ...
        float normalised;           // ... and where it lies
    };

    // The two filter rows differ only in rate: the cutoff's top is half the rate, 24000 Hz at 48
    // kHz and 48000 Hz at 96 kHz, so 1000 Hz lies at 1/24 and then at 1/48. For the delay, 1 s of
    // 0 .. 5 s gives the default 0.2, and 0.0390625 s / 5 = 1/128.
    const Case cases[] = {
        { "/usr/lib/ladspa/amp.so", 0, 48000.0, "Gain", 1.0f, "0.5", 0.5f },                              // only a lower bound: 0 .. 1
        { "/usr/lib/ladspa/delay.so", 0, 48000.0, "Delay (Seconds)", 0.2f, "0.0390625", 1.0f / 128.0f },   // 0 .. 5 s, default 1 s
        { "/usr/lib/ladspa/delay.so", 0, 48000.0, "Dry/Wet Balance", 0.5f, "1", 1.0f },
        { "/usr/lib/ladspa/filter.so", 0, 48000.0, "Cutoff Frequency (Hz)", 440.0f / 24000.0f, "1000", 1.0f / 24.0f },
        { "/usr/lib/ladspa/filter.so", 0, 96000.0, "Cutoff Frequency (Hz)", 440.0f / 48000.0f, "1000", 1.0f / 48.0f },
    };

    for (const auto& c : cases)
    {
        auto instance = make (c.library, c.index, c.rate);
        ASSERT_NE (instance, nullptr);
        juce::AudioProcessorParameter* parameter = nullptr;
        // Finds the parameter by its full name; if two share a name, the last one found is kept.
        for (auto* p : instance->getParameters())
            if (p->getName (100) == c.parameter)
                parameter = p;
        ASSERT_NE (parameter, nullptr) << c.parameter;

        EXPECT_NEAR (parameter->getDefaultValue(), c.defaultNormalised, 1.0e-6f) << c.parameter << " at " << c.rate;
        EXPECT_NEAR (parameter->getValue(), c.defaultNormalised, 1.0e-6f) << c.parameter << " starts at its default";
        EXPECT_NEAR (parameter->getValueForText (c.text), c.normalised, 1.0e-6f) << c.parameter << " " << c.text;
        // The text is compared as a number, within 1e-4, so formatting such as trailing zeros does
        // not matter.
        EXPECT_NEAR (parameter->getText (c.normalised, 20).getFloatValue(), juce::String (c.text).getFloatValue(), 1.0e-4f) << c.parameter;
    }
}

TEST (LadspaFormat, BusesAreThePortsAndNothingElse)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* library; int index; int ins, outs; };
    const Case cases[] = {
        { "/usr/lib/ladspa/amp.so", 0, 1, 1 },
        { "/usr/lib/ladspa/amp.so", 1, 2, 2 },
        { "/usr/lib/ladspa/noise.so", 0, 0, 1 },
    };

    for (const auto& c : cases)
    {
        auto instance = make (c.library, c.index);
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (instance->getTotalNumInputChannels(), c.ins) << c.library << " #" << c.index;
        EXPECT_EQ (instance->getTotalNumOutputChannels(), c.outs) << c.library << " #" << c.index;

        // Three layouts are tried: stereo to stereo, mono to stereo and mono to mono.
        for (const auto& [in, out] : { std::pair<Set, Set> { Set::stereo(), Set::stereo() }, { Set::mono(), Set::stereo() }, { Set::mono(), Set::mono() } })
        {
            juce::AudioProcessor::BusesLayout layout;
            if (c.ins > 0)
                layout.inputBuses.add (in);
            layout.outputBuses.add (out);
            // A layout is expected to pass only when its channel counts equal the plug-in's ports
            // exactly. A plug-in with no inputs gets no input bus, so only its output counts:
            // noise #0 (0 in, 1 out) accepts mono to mono alone, and amp #1 (2 in, 2 out) accepts
            // stereo to stereo alone.
            const bool own = (c.ins == 0 || in.size() == c.ins) && out.size() == c.outs;
            EXPECT_EQ (instance->checkBusesLayoutSupported (layout), own)
                << c.library << " #" << c.index << " " << in.getDescription() << " -> " << out.getDescription();
        }
    }
}

TEST (LadspaFormat, StateRoundTripsAndABlockOfAnotherSizeChangesNothing)
{
    auto delay = make ("/usr/lib/ladspa/delay.so", 0);
    ASSERT_NE (delay, nullptr);
    delay->getParameters()[0]->setValue (0.25f);
    delay->getParameters()[1]->setValue (0.75f);
    juce::MemoryBlock saved;
    delay->getStateInformation (saved);
    // The saved state is one float per parameter, two for the delay.
    ASSERT_EQ (saved.getSize(), 2 * sizeof (float));

    auto other = make ("/usr/lib/ladspa/delay.so", 0);
    ASSERT_NE (other, nullptr);
    // Each of these sizes (0, 4 and 12 bytes) differs from the 8 bytes saved above. The
    // zero-filled block must be ignored, leaving the defaults: 0.2 for the delay time and 0.5 for
    // the balance.
    for (const size_t size : { (size_t) 0, sizeof (float), 3 * sizeof (float) })
    {
        juce::MemoryBlock wrong (size, true);
        other->setStateInformation (wrong.getData(), (int) wrong.getSize());
        EXPECT_NEAR (other->getParameters()[0]->getValue(), 0.2f, 1.0e-6f) << size << " bytes";
        EXPECT_NEAR (other->getParameters()[1]->getValue(), 0.5f, 1.0e-6f) << size << " bytes";
    }

    other->setStateInformation (saved.getData(), (int) saved.getSize());
    // Exact equality: the saved floats must come back bit for bit.
    EXPECT_EQ (other->getParameters()[0]->getValue(), 0.25f);
    EXPECT_EQ (other->getParameters()[1]->getValue(), 0.75f);
}

TEST (LadspaFormat, AnInstancesDescriptionMakesTheSamePlugInAgain)
{
    // A chain saves each plug-in's own description and makes it again from
    // that: the description must name the plug-in's position, as the scan did.
    LadspaFormat format;
    // Indices 0 and 1 are two plug-ins in the same library, so the description must tell them
    // apart by position.
    for (int index : { 0, 1 })
    {
        auto first = make ("/usr/lib/ladspa/filter.so", index);
        ASSERT_NE (first, nullptr);
        const auto description = first->getPluginDescription();
        juce::String error;
        auto again = format.createInstanceFromDescription (description, 48000.0, 512, error);
        ASSERT_NE (again, nullptr) << error;
        EXPECT_EQ (again->getName(), first->getName());
        // isDuplicateOf checks that the rebuilt instance describes itself in the same way as the
        // first one.
        EXPECT_TRUE (again->getPluginDescription().isDuplicateOf (description));
    }
}

} // namespace
} // namespace kestrom::testing
