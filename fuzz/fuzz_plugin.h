#pragma once

// An in-process plug-in format for the rig-state target, so that fuzzed
// states can name plug-ins that really start: chains then get slots, bypass
// flags, slot states, latencies and forwarded parameters to restore, and the
// fuzzer reaches more than the refusals.

#include "rig/plain_processor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace kestrom::fuzz
{

/** Format name the fuzz plug-ins answer to. */
constexpr const char* fuzzFormatName = "Fuzz";

/** Largest latency a fuzz plug-in claims: enough for the difference rig's
    alignment lines to matter, small enough to keep each run fast. */
constexpr int maxFuzzLatencySamples = 511;

/** y = gain · x on every channel, claiming a latency taken from its unique
    id; one parameter "Gain" (0 … 4), state = the parameter's normalised
    value as four raw bytes (anything else is ignored). */
class FuzzPlugin : public PlainProcessor<juce::AudioPluginInstance>
{
public:
    explicit FuzzPlugin (const juce::PluginDescription& made)
        : PlainProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                           .withOutput ("Out", juce::AudioChannelSet::stereo())),
          description (made)
    {
        auto g = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                               juce::NormalisableRange<float> (0.0f, 4.0f), 1.0f);
        gain = g.get();
        addHostedParameter (std::move (g));
        setLatencySamples ((int) ((unsigned) description.uniqueId % (maxFuzzLatencySamples + 1)));
    }

    const juce::String getName() const override { return description.name; }
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d = description;
        d.pluginFormatName = fuzzFormatName;
        d.numInputChannels = 2;
        d.numOutputChannels = 2;
    }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (gain->get()); }

    void getStateInformation (juce::MemoryBlock& destination) override
    {
        const float value = static_cast<juce::AudioProcessorParameter*> (gain)->getValue();
        destination.replaceAll (&value, sizeof (value));
    }
    void setStateInformation (const void* data, int size) override
    {
        float value = 0.0f;
        if (size != (int) sizeof (value))
            return;
        std::memcpy (&value, data, sizeof (value));
        if (std::isfinite (value))
            gain->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
    }

private:
    const juce::PluginDescription description;
    juce::AudioParameterFloat* gain = nullptr;
};

/** Makes a FuzzPlugin for every description in its own format, at once on
    the calling thread. */
class FuzzPluginFormat : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return fuzzFormatName; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return false; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        callback (std::make_unique<FuzzPlugin> (d), {});
    }
};

/** A description the fuzz format starts, claiming latencySamples. */
inline juce::PluginDescription fuzzPluginDescription (const juce::String& name, int latencySamples)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = fuzzFormatName;
    d.fileOrIdentifier = "fuzz:" + name;
    d.uniqueId = latencySamples;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    return d;
}

} // namespace kestrom::fuzz
