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

/** One plug-in a path holds, as the tools show it. */
struct FoundPlugin
{
    juce::PluginDescription description;   // what a load message carries
    juce::String identifier;               // VST3: bundle path; LV2: URI; LADSPA: path#label
    juce::String label;                    // LADSPA label, or the name elsewhere
    int index = 0;                         // position in its file or bundle, from 0
};

/** Every plug-in that one argument names, in the three forms the worker
    hosts besides rigs:
    - a `.vst3` bundle;
    - an LV2 bundle folder (`.lv2`) or an LV2 plug-in URI;
    - a LADSPA shared object (`.so`).
    A `#LABEL_OR_INDEX` after a file or bundle path picks one plug-in of
    several (a LADSPA label or name, or the index from 0 that --list shows);
    a URI is always taken whole. Returns nothing, with `error` set to one
    sentence, when the argument names no plug-in or the pick matches none.

    An LV2 bundle outside the standard folders is found by adding its
    parent folder to `LV2_PATH` in this process's environment, which
    workers started afterwards inherit and search. Loads the plug-ins'
    libraries to read them. Message thread. */
std::vector<FoundPlugin> findPlugins (const juce::String& pathOrUri, juce::String& error);

/** The arguments a folder stands for: every `.vst3` and `.lv2` bundle and
    every other file that is not hidden, found in it and in its sub-folders
    (bundles are not looked into), sorted by path. Anything that is not such
    a folder (a file, a bundle, a URI, a path#pick) stands for itself. */
juce::StringArray pluginCandidates (const juce::String& argument);

/** False when the argument is neither a URI nor an existing file or folder
    (a #LABEL_OR_INDEX after it aside): a mistyped path rather than a file
    that holds no plug-in. */
bool pathOrUriExists (const juce::String& pathOrUri);

/** The XML text of a description, in the form a load message carries. */
juce::String descriptionText (const juce::PluginDescription& description);

/** A format manager holding every format the worker hosts (VST3, LV2,
    LADSPA), for making plug-ins in this process. */
std::unique_ptr<juce::AudioPluginFormatManager> makeHostingFormats();

} // namespace kestrom
