#pragma once

#include "tools/measure_options.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrom
{

/** One plug-in line of a rig file. */
struct RigFileSlot
{
    juce::File plugin;                              // a .vst3 bundle
    juce::File state;                               // none: the plug-in's defaults
    bool bypassed = false;
    std::vector<ParameterAssignment> parameters;    // applied after the state
};

/** What a rig file describes: a chain, or the difference of two chains. */
struct RigFile
{
    juce::String name;                  // empty: the worker's own name for the rig
    std::vector<RigFileSlot> first;     // the chain (subtracted from, in a difference)
    std::vector<RigFileSlot> second;    // the chain subtracted
    bool difference = false;
};

/** Reads a rig file's text. One entry a line; '#' starts a comment:

        name TEXT                       the rig's name, the rest of the line (optional, once)
        slot PLUGIN [bypass] [state=FILE] [NAME=VALUE]...
        minus                           the slots after it form the chain subtracted

    Words are separated by spaces; double quotes keep spaces in one word
    ("Filter frequency=2 kHz"). Paths are relative to `folder`. Returns false
    with `error` naming the line at fault. Pure. */
bool parseRigFile (const juce::String& text, const juce::File& folder, RigFile& rig, juce::String& error);

/** Builds the load message's description and state for the rig: each slot's
    bundle scanned, its state file read, its NAME=VALUE settings applied to an
    instance made in this process (values as --param takes them). Returns
    false with `error` naming the slot at fault. Message thread. */
bool buildRigFromFile (const RigFile& rig, double sampleRate, int blockSize,
                       juce::String& descriptionXml, juce::MemoryBlock& state, juce::String& error);

} // namespace kestrom
