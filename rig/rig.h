#pragma once

#include "rig/plain_processor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom
{

/** Format name by which a description marks a rig rather than a plug-in. */
constexpr const char* rigFormatName = "Kestrom chain";

/** A processor made of other hosted plug-ins, measured as if it were one:
    stereo in, stereo out, no MIDI, no editor, one program. Its description
    carries the rig format name, which is how a load message asks for a rig.

    Threads: as for any processor; the derived rigs say which lock guards
    what. `name` is set on the thread that builds or restores the rig. */
class Rig : public PlainProcessor<juce::AudioPluginInstance>
{
public:
    Rig();

    const juce::String getName() const override { return name; }

    /** Main output mono or stereo, and the main input the same set. */
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    /** Name, the rig format and category "Chain", version "1", two channels
        each way; no identifier, manufacturer or unique id. */
    void fillInPluginDescription (juce::PluginDescription& description) const override;

    /** Whether another process, given only this rig's state, could rebuild it. */
    virtual bool loadableElsewhere() const = 0;

    /** The rig's name as its description and the Inspector show it. */
    juce::String name;
};

} // namespace kestrom
