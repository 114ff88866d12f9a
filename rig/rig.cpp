/*
 * Gives every rig the outside of one effect: stereo buses by default, only matching mono or stereo
 * layouts, and a description marked with the rig format name so that a load message can tell a rig
 * from a plug-in.
 */
#include "rig/rig.h"

namespace kestrom
{

Rig::Rig()
    : PlainProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                  .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

bool Rig::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto output = layout.getMainOutputChannelSet();
    // Any pairing of different input and output sets, such as mono in and stereo out, is refused.
    return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
        && layout.getMainInputChannelSet() == output;
}

void Rig::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = name;
    description.descriptiveName = name;
    description.pluginFormatName = rigFormatName;
    description.category = "Chain";
    description.manufacturerName = {};
    description.version = "1";
    description.fileOrIdentifier = {};
    description.uniqueId = 0;
    description.deprecatedUid = 0;
    description.isInstrument = false;
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
}

} // namespace kestrom
