#include "client/plugin_scan.h"

namespace kestrom
{

juce::OwnedArray<juce::PluginDescription> scanPluginBundle (const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;

    if (format.fileMightContainThisPluginType (bundle.getFullPathName()))
        format.findAllTypesForFile (found, bundle.getFullPathName());

    return found;
}

juce::String describePluginBundle (const juce::File& bundle, juce::String& error)
{
    const auto found = scanPluginBundle (bundle);

    if (found.isEmpty())
    {
        error = "No VST3 plug-in found in " + bundle.getFullPathName() + ".";
        return {};
    }

    return found.getFirst()->createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

} // namespace kestrom
