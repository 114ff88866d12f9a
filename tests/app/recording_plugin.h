/*
 * Provides an in-process plug-in and a format that makes it, so host code can load a plug-in
 * without loading a binary. RecordingFormat::createPluginInstance builds a RecordingPlugin from
 * the format's current buses and accepts fields, passes ownership to the callback at once, and
 * keeps a non-owning pointer in lastMade. A test sets buses and accepts before the load, then
 * reads stateCalls and lastState through lastMade to see which state the host handed over.
 */
#pragma once

#include "support/plain_processor.h"

#include <functional>
#include <map>

namespace kestrom::testing
{

/** An in-process plug-in instance whose layout answers come from a predicate
    and which records the state it is given. */
class RecordingPlugin : public PlainProcessor<juce::AudioPluginInstance>
{
public:
    using Accepts = std::function<bool (const BusesLayout&)>;

    // The predicate is moved in and kept for the instance's lifetime, so later changes to the
    // format's accepts do not reach instances already made.
    RecordingPlugin (const BusesProperties& buses, Accepts acceptsIn)
        : PlainProcessor (buses), accepts (std::move (acceptsIn)) {}

    // Counts every setStateInformation call, so a test can tell no restore from a restore of an
    // empty state.
    int stateCalls = 0;
    // Holds the bytes of the most recent state only; each call replaces them.
    juce::MemoryBlock lastState;

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.pluginFormatName = "Recording";
    }

    const juce::String getName() const override { return "Recording"; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    // Every layout question goes to the predicate, so a test decides which layouts a host's bus
    // negotiation finds acceptable.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override { return accepts (layout); }
    void setStateInformation (const void* data, int size) override
    {
        ++stateCalls;
        lastState.replaceAll (data, (size_t) size);
    }

private:
    Accepts accepts;
};

/** A plug-in format named "Recording" that creates a RecordingPlugin for
    every description, and remembers the last one it made. */
class RecordingFormat : public juce::AudioPluginFormat
{
public:
    /** Buses and layout predicate of the next instances. */
    RecordingPlugin::Buses buses = RecordingPlugin::Buses()
                                                      .withInput ("In", juce::AudioChannelSet::stereo())
                                                      .withOutput ("Out", juce::AudioChannelSet::stereo());
    // The default predicate accepts every layout.
    RecordingPlugin::Accepts accepts = [] (const auto&) { return true; };
    // Stays nullptr until the first instance is made; the instance is owned by whoever received it
    // from the callback, so the pointer is valid only while that owner keeps it.
    RecordingPlugin* lastMade = nullptr;

    /** A description that this format answers. */
    static juce::String descriptionXml()
    {
        juce::PluginDescription d;
        d.name = "Recording";
        // Matches getName() below, which is what ties this description to this format.
        d.pluginFormatName = "Recording";
        d.fileOrIdentifier = "recording";
        return d.createXml()->toString();
    }

    juce::String getName() const override { return "Recording"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    // Creation here calls back before returning, so it never needs the message thread free.
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    // Description, sample rate and block size are ignored: every request gives a fresh
    // RecordingPlugin with the format's current buses and predicate, and an empty error string.
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        auto made = std::make_unique<RecordingPlugin> (buses, accepts);
        // The pointer is taken before the move, since made is empty afterwards.
        lastMade = made.get();
        callback (std::move (made), {});
    }
};

} // namespace kestrom::testing
