// The sidechain of a plug-in hosted through JUCE's VST3 host, whose layout
// answers depend on whether the plug-in is prepared.
#ifdef KESTROM_FIXTURE_EFFECT

#include "fixtures/fixture_host.h"
#include "parked_rig.h"

#include <gtest/gtest.h>

namespace kestrom
{
namespace
{

constexpr double fs = 48000.0;

/** The effect fixture hosted in a parked Inspector (no processor when the
    bundle does not load). */
struct HostedEffect : testing::ParkedRig<juce::AudioProcessor>
{
    explicit HostedEffect (void (*setUp) (juce::AudioProcessor&) = nullptr)
        : ParkedRig (fs, 512, hosted (setUp))
    {
    }

    static std::unique_ptr<juce::AudioProcessor> hosted (void (*setUp) (juce::AudioProcessor&))
    {
        auto instance = testing::hostFixture (KESTROM_FIXTURE_EFFECT, fs, 512);
        if (instance != nullptr && setUp != nullptr)
            setUp (*instance);
        return instance;
    }
};

juce::AudioChannelSet sidechainOf (juce::AudioProcessor& p)
{
    return p.getBusesLayout().getChannelSet (true, 1);
}

TEST (SidechainKeyVst3, SwitchesOnAndOff)
{
    HostedEffect effect;
    ASSERT_NE (effect.processor, nullptr) << "the effect fixture did not load from " << KESTROM_FIXTURE_EFFECT;
    auto& p = *effect.processor;
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_TRUE (sidechainOf (p).isDisabled());

    EXPECT_TRUE (InspectorProbe::switchKey (effect.inspector, true));
    EXPECT_EQ (sidechainOf (p), juce::AudioChannelSet::stereo());   // the main bus's set
    EXPECT_EQ (p.getTotalNumInputChannels(), 4);

    EXPECT_TRUE (InspectorProbe::switchKey (effect.inspector, true));  // already on

    EXPECT_TRUE (InspectorProbe::switchKey (effect.inspector, false));
    EXPECT_TRUE (sidechainOf (p).isDisabled());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
}

TEST (SidechainKeyVst3, MeasuresTheKeyedCompressor)
{
    // The fixture's peak detector with a fast attack and a slow release
    // follows the key's peak level closely.
    struct SetUp
    {
        static void apply (juce::AudioProcessor& p)
        {
            testing::setParameterText (p, "Compressor", "Sidechain");
            testing::setParameterText (p, "Threshold", "-30");
            testing::setParameterText (p, "Ratio", "4");
            testing::setParameterText (p, "Attack", "0.1");
            testing::setParameterText (p, "Release", "200");
        }
    };

    HostedEffect effect (&SetUp::apply);
    ASSERT_NE (effect.processor, nullptr) << "the effect fixture did not load from " << KESTROM_FIXTURE_EFFECT;

    KeyRun run;
    ASSERT_TRUE (InspectorProbe::measureKey (effect.inspector, 0.0, -12.0f, run));
    EXPECT_TRUE (run.measured && run.sweepMeasured && run.keyed);
    EXPECT_TRUE (run.thresholdFound);
    EXPECT_NEAR (run.thresholdDb, -30.0f, 1.0f);
    EXPECT_NEAR (run.ratio, 4.0f, 0.25f);
    EXPECT_NEAR (run.keyOnGainDb, -13.5f, 0.5f);
    EXPECT_TRUE (sidechainOf (*effect.processor).isDisabled());
}

} // namespace
} // namespace kestrom

#endif
