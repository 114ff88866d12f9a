#include "inspector/message_thread_hold.h"
#include "support/test_processors.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kestrom
