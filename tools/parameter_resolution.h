#pragma once

#include "tools/measure_options.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrom
{

/** Finds a parameter by its index ("3"), its name (case ignored) or, failing
    those, its identifier (a rig's "s1p0", "a3"). Returns
    -1, with `error` set to a sentence that lists the parameters, when
    there is none. */
int findParameterIndex (juce::AudioProcessor& plugin, const juce::String& nameOrIndex, juce::String& error);

/** The normalised value a --param value stands for: a number from 0 to 1 is
    taken as it is; any other text must be one of a discrete parameter's
    choices or a number in the parameter's own unit and range ("-6", "-6 dB"),
    converted by the parameter itself. Returns false with `error` set. */
bool normalisedValueFor (juce::AudioProcessorParameter& parameter, const juce::String& value,
                         float& normalised, juce::String& error);

/** Every parameter's normalised value, in parameter order, as the worker's
    parameter message carries them: the plug-in's current values (its
    defaults, or what a restored state set) with each assignment applied.
    Returns false with `error` naming the --param at fault. Message thread,
    since hosted plug-ins convert texts there. */
bool resolveParameterValues (juce::AudioProcessor& plugin, const std::vector<ParameterAssignment>& assignments,
                             std::vector<float>& values, juce::String& error);

} // namespace kestrom
