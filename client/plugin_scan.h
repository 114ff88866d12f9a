#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom
{

/** Scans a plug-in bundle with JUCE's VST3 format and returns the XML text
    of the description of its first plug-in, in the form a load message
    carries. Returns an empty text, with `error` set, when the file holds no
    VST3 plug-in. Loads the bundle to read it (some 15 ms). Message thread. */
juce::String describePluginBundle (const juce::File& bundle, juce::String& error);

/** The same scan, returning every description the bundle holds (a bundle
    may hold several plug-ins). Message thread. */
juce::OwnedArray<juce::PluginDescription> scanPluginBundle (const juce::File& bundle);

} // namespace kestrom
