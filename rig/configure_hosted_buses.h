#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom
{

/** Sets up the buses of a freshly created plug-in: every bus but the main
    ones disabled, then the first of stereo/stereo, mono/stereo and mono/mono
    (main input/main output) that the plug-in accepts. A plug-in without an
    input or an output bus, or one that accepts none of the three, keeps the
    layout it has once its non-main buses are disabled.

    Call it before the plug-in is prepared: JUCE's VST3 host answers layout
    questions truthfully only then. Message thread. */
void configureHostedBuses (juce::AudioPluginInstance& instance);

} // namespace kestrom
