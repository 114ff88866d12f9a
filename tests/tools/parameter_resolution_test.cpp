/*
 * Tests parameter resolution against a hosted fixture effect at 48 kHz with 512-sample blocks, and
 * builds only when KESTROM_FIXTURE_EFFECT is defined. findParameterIndex maps a name
 * (case-insensitive) or an index to a parameter, and normalisedValueFor turns a value into its 0–1
 * setting. resolveParameterValues applies a list of assignments on top of the plugin's current
 * values, refusing with a sentence that begins with the assignment as typed.
 */
#include "tools/parameter_resolution.h"

#include "fixtures/fixture_host.h"

#include <gtest/gtest.h>

#include <cmath>

#if defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

TEST (ParameterResolution, ValuesByNameIndexChoiceAndText)
{
    auto plugin = testing::hostFixture (KESTROM_FIXTURE_EFFECT, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        const char* parameter;
        const char* value;
        int index;
        float normalised;
    };

    // Gain spans 84 dB linearly from -60, so -6 dB gives 54 / 84 ≈ 0.643.
    const float minusSixDb = (float) ((-6.0 + 60.0) / 84.0);              // Gain: -60 .. 24 dB
    // The frequency is logarithmic over three decades from 20 Hz, so 1000 Hz gives ln 50 / ln 1000
    // ≈ 0.566.
    const float thousandHz = (float) (std::log (1000.0 / 20.0) / std::log (1000.0));   // logarithmic 20 .. 20000 Hz

    // In these cases, numbers from 0 to 1 land as normalised values, while larger or negative
    // numbers are read in the parameter's units ("24" gives the top of Gain, 1.0). Choices resolve
    // by name, and "Low shelf" sits at 0.5. "0" as a name selects parameter index 0.
    const Case cases[] = {
        { "Gain", "0.5", 0, 0.5f },
        { "Gain", "0", 0, 0.0f },
        { "Gain", "1", 0, 1.0f },
        { "gain", "-6 dB", 0, minusSixDb },
        { "0", "-6", 0, minusSixDb },
        { "Gain", "24", 0, 1.0f },
        { "Polarity", "Inverted", 1, 1.0f },
        { "polarity", "normal", 1, 0.0f },
        { "Filter", "Low shelf", 8, 0.5f },
        { "Filter frequency", "1000", 9, thousandHz },
        { "Filter frequency", "1000 Hz", 9, thousandHz },
        { "Latency", "100.5", 2, (float) (100.5 / 4096.0) },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        const int index = findParameterIndex (*plugin, c.parameter, error);
        ASSERT_EQ (index, c.index) << c.parameter << ": " << error;

        // Starting at -1 means a call that reports success without writing a value fails the
        // comparison.
        float normalised = -1.0f;
        ASSERT_TRUE (normalisedValueFor (*plugin->getParameters()[index], c.value, normalised, error))
            << c.parameter << "=" << c.value << ": " << error;
        EXPECT_NEAR (normalised, c.normalised, 1e-5) << c.parameter << "=" << c.value;
    }
}

TEST (ParameterResolution, RefusesWhatThePluginCannotTake)
{
    auto plugin = testing::hostFixture (KESTROM_FIXTURE_EFFECT, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        const char* parameter;
        const char* value;
        const char* named;      // must appear in the sentence
    };

    // Gain 100 is refused because it fits neither the normalised range nor the dB range. Choice
    // parameters list their options in the sentence.
    const Case cases[] = {
        { "Loudness", "0.5", "Gain, Polarity, Latency" },     // unknown names list the parameters
        { "99", "0.5", "no parameter 99" },
        { "Gain", "100", "outside" },
        { "Gain", "-61 dB", "outside" },
        { "Gain", "loud", "neither" },
        { "Latency", "-1", "outside" },
        { "Polarity", "Sideways", "Normal or Inverted" },
        { "Shaper", "2", "Off, Polynomial or Tanh" },
    };

    // The vector is reused across cases, and each call must fail whatever it holds.
    std::vector<float> values;

    for (const auto& c : cases)
    {
        juce::String error;
        const std::vector<ParameterAssignment> assignments { { c.parameter, c.value } };
        EXPECT_FALSE (resolveParameterValues (*plugin, assignments, values, error)) << c.parameter << "=" << c.value;
        EXPECT_TRUE (error.contains (c.named)) << c.parameter << "=" << c.value << ": " << error;
        // The sentence opens by repeating the assignment exactly as typed.
        EXPECT_TRUE (error.startsWith (juce::String ("--param ") + c.parameter + "=" + c.value)) << error;
        EXPECT_TRUE (error.endsWithChar ('.')) << error;
    }
}

TEST (ParameterResolution, KeepsThePluginsOwnValuesForParametersNotNamed)
{
    // A state that sets the gain to -12 dB, as --state would hand over.
    juce::MemoryBlock state;
    {
        // A separate instance sets Gain to -12 dB and saves its state, which the instance under
        // test then loads.
        auto source = testing::hostFixture (KESTROM_FIXTURE_EFFECT, sampleRate, blockSize);
        ASSERT_NE (source, nullptr);
        testing::setParameterText (*source, "Gain", "-12");
        source->getStateInformation (state);
    }

    auto plugin = testing::hostFixture (KESTROM_FIXTURE_EFFECT, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    std::vector<float> values;
    juce::String error;
    // The two latency entries differ only in case, so both hit the same parameter and 64 replaces
    // 0.25.
    const std::vector<ParameterAssignment> assignments { { "Polarity", "Inverted" }, { "Latency", "0.25" },
                                                         { "latency", "64" } };   // the last one wins
    ASSERT_TRUE (resolveParameterValues (*plugin, assignments, values, error)) << error;

    // One value comes back for every parameter, not only the ones named.
    ASSERT_EQ (values.size(), (size_t) plugin->getParameters().size());
    // (-12 + 60) / 84 ≈ 0.571, carried over from the loaded state.
    EXPECT_NEAR (values[0], (-12.0 + 60.0) / 84.0, 1e-5);       // from the state
    EXPECT_EQ (values[1], 1.0f);
    EXPECT_NEAR (values[2], 64.0 / 4096.0, 1e-6);
    // Index 9, the filter frequency, was never named, so it keeps the plugin's own current value.
    EXPECT_NEAR (values[9], plugin->getParameters()[9]->getValue(), 1e-7);   // untouched default
}

} // namespace
} // namespace kestrom

#endif
