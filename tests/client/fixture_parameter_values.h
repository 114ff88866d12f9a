#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace kestrom::testing
{

/** Every parameter's normalised value for the plug-in a description names:
    its defaults, except where values name a parameter (by its name) and the
    text to set it to, resolved by an instance in this process as a
    coordinator would. Empty when the plug-in does not load. */
inline std::vector<float> parameterValuesFor (const juce::String& descriptionXml,
                                              const std::vector<std::pair<const char*, const char*>>& values)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::PluginDescription description;
    const auto xml = juce::parseXML (descriptionXml);   // our own scan's text, not the link's
    juce::String error;
    if (xml == nullptr || ! description.loadFromXml (*xml))
        return {};
    const auto instance = formats.createPluginInstance (description, 48000.0, 512, error);
    if (instance == nullptr)
        return {};

    std::vector<float> normalised;
    for (auto* parameter : instance->getParameters())
    {
        float v = parameter->getValue();
        for (const auto& [name, text] : values)
            if (parameter->getName (64) == name)
                v = parameter->getValueForText (text);
        normalised.push_back (v);
    }
    return normalised;
}

} // namespace kestrom::testing
