#pragma once

#include "inspector/inspector.h"
#include "rig/rig.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom
{

/** The reason a load reports when nothing more precise is known. */
constexpr const char* loadFailedText = "The plugin didn't start in the bench's process.";

/** Builds the processor that a load message describes and hands it to the
    Inspector: parses the description XML, creates the plug-in through
    `formats`, configures its buses, restores `state` when it is not empty,
    then calls the Inspector's setPlugin with the rate and block size. A
    description in the rig format builds the rig its state describes instead.
    Returns false, with `failure` set to the reason for the coordinator
    (never empty), when any step fails; the Inspector then keeps the
    processor it had. Message thread. */
bool loadProcessorUnderTest (Inspector& inspector, juce::AudioPluginFormatManager& formats,
                             const juce::String& description, const juce::MemoryBlock& state,
                             double sampleRate, int blockSize, juce::String& failure);

} // namespace kestrom
