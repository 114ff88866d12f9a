#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom
{

/** A plug-in format that this build cannot host: it finds nothing, scans
    nothing and declines every instance with a fixed text. The worker does
    not register it, so a "VST2" description fails there with JUCE's own
    text about a missing format. Any thread. */
class Vst2Format : public juce::AudioPluginFormat
{
public:
    /** The text every creation request is declined with. */
    static constexpr const char* unavailableText = "VST2 isn't available in this build.";

    Vst2Format() = default;

    /** "VST2". */
    juce::String getName() const override;
    /** Adds nothing. */
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier) override;
    /** False. */
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    /** The identifier, unchanged. */
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    /** False. */
    bool pluginNeedsRescanning (const juce::PluginDescription&) override;
    /** False. */
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    /** True. */
    bool canScanForPlugins() const override;
    /** False. */
    bool isTrivialToScan() const override;
    /** An empty list. */
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool recursive, bool allowAsync) override;
    /** An empty search path. */
    juce::FileSearchPath getDefaultLocationsToSearch() override;
    /** False. */
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override;

    /** Never true: nothing of this format ever runs. */
    bool hasCrashed (const juce::AudioPluginInstance&) const;

private:
    /** Calls back at once with no instance and unavailableText. */
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                               PluginCreationCallback callback) override;

    JUCE_DECLARE_NON_COPYABLE (Vst2Format)
};

} // namespace kestrom
