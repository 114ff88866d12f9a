#pragma once

#include "rig/rig.h"

#include <memory>

namespace kestrom
{

/** The texts a rig gives when its state cannot be turned into a rig. */
namespace rigErrors
{
    /** The state block holds no XML in JUCE's binary wrapping. */
    constexpr const char* notWhole = "The chain's description didn't arrive whole.";
    /** The XML is neither a chain nor a difference of two chains. */
    constexpr const char* unknown = "The chain's description wasn't one Kestrom knows.";
    /** Put after a plug-in's name when it could not be made. */
    constexpr const char* didNotStart = " didn't start";
    /** Stands for the name of a plug-in whose description has none. */
    constexpr const char* unnamedPlugin = "A plugin";
}

/** Most slots a chain restored from a state may have: far more than anyone
    chains, far fewer than would exhaust the process loading plug-ins. */
constexpr int maxRestoredSlots = 256;

/** Builds the rig a state block describes (a CHAIN or a DIFFERENCE of two
    CHAINs in JUCE's binary XML wrapping), every plug-in created through
    formats and the rig prepared with sampleRate and blockSize. Returns
    nothing, with `error` set for the coordinator, when the state is not a
    rig's or any plug-in of it could not be made. The block may come from
    another process: it is read as untrusted input. Message thread (JUCE's
    VST3 host creates plug-ins there). */
std::unique_ptr<Rig> createRig (const juce::MemoryBlock& state, juce::AudioPluginFormatManager& formats,
                                double sampleRate, int blockSize, juce::String& error);

/** The XML element of a rig state block, or nothing when the block holds
    none. Every rig reads its state through here. Any thread. */
std::unique_ptr<juce::XmlElement> readRigStateXml (const void* data, int sizeInBytes);

/** The description with a VST3 path inside a bundle replaced by the bundle's
    folder (the nearest enclosing directory ending in ".vst3"); any other
    description unchanged. */
juce::PluginDescription withBundlePath (juce::PluginDescription description);

/** The text a slot's plug-in that could not be made gives: its name (or
    "A plugin") and " didn't start", then ": " and JUCE's reason, or ".". */
juce::String pluginDidNotStart (const juce::String& pluginName, const juce::String& reason);

} // namespace kestrom
