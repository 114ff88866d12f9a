/*
 * Implements a plug-in format that can host nothing: every query returns a fixed empty or negative
 * answer, and createPluginInstance calls its callback at once with no instance and
 * unavailableText, so a caller learns of the format's absence through the usual creation path.
 */
#include "app/vst2_format.h"

namespace kestrom
{

juce::String Vst2Format::getName() const { return "VST2"; }

void Vst2Format::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) {}

bool Vst2Format::fileMightContainThisPluginType (const juce::String&) { return false; }

// With no scanned file to read a name from, the identifier itself is returned as the name.
juce::String Vst2Format::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) { return fileOrIdentifier; }

bool Vst2Format::pluginNeedsRescanning (const juce::PluginDescription&) { return false; }

bool Vst2Format::doesPluginStillExist (const juce::PluginDescription&) { return false; }

bool Vst2Format::canScanForPlugins() const { return true; }

bool Vst2Format::isTrivialToScan() const { return false; }

juce::StringArray Vst2Format::searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) { return {}; }

juce::FileSearchPath Vst2Format::getDefaultLocationsToSearch() { return {}; }

bool Vst2Format::requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const { return false; }

bool Vst2Format::hasCrashed (const juce::AudioPluginInstance&) const { return false; }

void Vst2Format::createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback)
{
    callback (nullptr, unavailableText);
}

} // namespace kestrom
