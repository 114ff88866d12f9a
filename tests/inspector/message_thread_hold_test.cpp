#include "inspector/inspector.h"
#include "inspector/message_thread_hold.h"
#include "support/test_processors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestrom
{
namespace
{
/** lv2-examples' amplifier, made through JUCE's LV2 format; null when the
    package is missing. */
std::unique_ptr<juce::AudioPluginInstance> lv2Amp()
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "http://lv2plug.in/plugins/eg-amp");
    if (found.isEmpty())
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

TEST (MessageThreadHold, OnlyJuceLv2InstancesNeedTheMessageThreadHeld)
{
    const auto amp = lv2Amp();
    ASSERT_NE (amp, nullptr) << "lv2-examples' eg-amp is part of the set-up";
    EXPECT_TRUE (needsMessageThreadHeld (*amp));

    testing::RecordingProcessor plain;
    EXPECT_FALSE (needsMessageThreadHeld (plain));
}

/** A plug-in instance with a sidechain that counts the times it is asked
    for its description away from the message thread: a hosted VST3 plug-in
    answers by writing to its factory, which the message thread uses when
    it creates instances. */
class DescribedInstance : public testing::PlainProcessor<juce::AudioPluginInstance>
{
public:
    explicit DescribedInstance (std::atomic<int>& askedElsewhereCount)
        : PlainProcessor (Buses().withInput ("In", juce::AudioChannelSet::stereo())
                                 .withOutput ("Out", juce::AudioChannelSet::stereo())
                                 .withInput ("Side", juce::AudioChannelSet::stereo())),
          askedElsewhere (askedElsewhereCount) {}

    const juce::String getName() const override { return "Described"; }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            askedElsewhere.fetch_add (1);
        d.name = getName();
        d.pluginFormatName = "Test";
    }

private:
    std::atomic<int>& askedElsewhere;
};

TEST (MessageThreadHold, APassNeverAsksThePlugInForItsDescription)
{
    std::atomic<int> askedElsewhere { 0 };
    Inspector inspector;
    inspector.setPlugin (std::make_unique<DescribedInstance> (askedElsewhere), 48000.0, 512);

    // A full pass prepares the processor, and prepares it again around the
    // key stage: each of those decides whether to hold the message thread.
    auto r = std::make_unique<InspectionReport>();
    const double end = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    while (! (r->measured && ! r->preview) && juce::Time::getMillisecondCounterHiRes() < end)
    {
        inspector.getReport (*r);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ASSERT_TRUE (r->measured && ! r->preview) << "no full pass in time";
    EXPECT_TRUE (r->key.measured) << "the key stage ran";
    EXPECT_EQ (askedElsewhere.load(), 0);
}

} // namespace
} // namespace kestrom
