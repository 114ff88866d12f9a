#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <utility>
#include <vector>

namespace kestrom
{

/** One plug-in of a rig as a coordinator asks for it. */
struct RigSlot
{
    /** The VST3 bundle; its first plug-in is used. */
    juce::File bundle;
    /** The plug-in's own state to start from; empty: its defaults. */
    juce::MemoryBlock state;
    /** Normalised values (0 … 1) set after the state, each for the parameter
        with that name (case ignored) or that index ("3"). */
    std::vector<std::pair<juce::String, float>> parameterValues;
    /** Further changes made to an instance after the values above (a tool's
        value texts, say); returns false with its reason to stop the build. */
    std::function<bool (juce::AudioPluginInstance&, juce::String& error)> adjust;
    /** The slot passes its input on untouched, and adds no latency. */
    bool bypassed = false;
};

/** A chain of plug-ins in series. */
struct RigChain
{
    /** Shown as the rig's name; empty: "Chain". */
    juce::String name;
    std::vector<RigSlot> slots;
};

/** The description text a load message carries for any rig: the rig format
    name, which makes the worker read the state as a rig. */
juce::String rigDescriptionXml (const juce::String& rigName);

/** The state of a chain rig, ready for a load message with
    rigDescriptionXml. Each bundle is scanned in this process; a slot with
    parameter values or an adjust function is also made here once (VST3,
    at sampleRate and blockSize) to turn its settings into a state, so a
    faulty plug-in crashing then takes this process with it. Returns false,
    with `error` naming the slot at fault, when a bundle holds no plug-in,
    one cannot be made, or a parameter is unknown. Message thread. */
bool buildChainState (const RigChain& chain, double sampleRate, int blockSize,
                      juce::MemoryBlock& state, juce::String& error);

/** The same for a difference rig: first minus second, aligned in time.
    Unnamed chains are called "Chain 1" and "Chain 2"; an empty rig name
    becomes "<first> − <second>" in the worker. */
bool buildDifferenceState (const RigChain& first, const RigChain& second, const juce::String& name,
                           double sampleRate, int blockSize, juce::MemoryBlock& state, juce::String& error);

} // namespace kestrom
