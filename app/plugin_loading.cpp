#include "app/plugin_loading.h"
#include "app/bench_worker.h"
#include "app/link_paths.h"
#include "rig/configure_hosted_buses.h"
#include "app/protocol.h"
#include "app/untrusted_xml.h"
#include "report/setting_limits.h"
#include "rig/rig_state.h"

#include <cstdlib>

namespace kestrom
{

namespace
{

/** JUCE's LV2 format searches only the standard folders; a coordinator
    that measures a bundle elsewhere names its folder in LV2_PATH, which
    this process inherits. Searched once, when the first LV2 plug-in that
    the standard folders lack is asked for. */
void findLv2PluginsOnLv2Path (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& plugin)
{
    static bool searched = false;
    const char* path = std::getenv ("LV2_PATH");

    if (searched || path == nullptr || *path == 0)
        return;

    for (auto* format : formats.getFormats())
        if (format->getName() == plugin.pluginFormatName && ! format->doesPluginStillExist (plugin))
        {
            format->searchPathsForPlugins (juce::FileSearchPath (juce::String (path).replace (":", ";")), false, false);
            searched = true;
        }
}

} // namespace

bool loadProcessorUnderTest (Inspector& inspector, juce::AudioPluginFormatManager& formats,
                             const juce::String& description, const juce::MemoryBlock& state,
                             double sampleRate, int blockSize, juce::String& failure)
{
    juce::String error;

    const auto fail = [&]
    {
        failure = error.isNotEmpty() ? error : juce::String (loadFailedText);
        return false;
    };

    // The description comes from the link: parsed only by the parser made
    // for untrusted text, never by JUCE's.
    juce::String parseFailure;
    const auto xml = parseUntrustedXml (description, parseFailure);
    if (xml == nullptr)
        return fail();

    juce::PluginDescription plugin;
    if (! plugin.loadFromXml (*xml) || ! isUsablePath (plugin.fileOrIdentifier))
        return fail();

    // A rate or block size the Inspector would not use never reaches the
    // processor either: it is created with the ones it will be prepared with.
    sampleRate = limits::isUsableSampleRate (sampleRate) ? sampleRate : limits::fallbackSampleRateHz;
    blockSize = limits::clampBlockSize (blockSize);

    if (plugin.pluginFormatName == rigFormatName)
    {
        // The state describes the whole rig and is consumed here only.
        auto rig = createRig (state, formats, sampleRate, blockSize, error);
        if (rig == nullptr)
            return fail();
        inspector.setPlugin (std::move (rig), sampleRate, blockSize);
        return true;
    }

    if (plugin.pluginFormatName == "LV2")
        findLv2PluginsOnLv2Path (formats, plugin);

    auto instance = formats.createPluginInstance (plugin, sampleRate, blockSize, error);
    if (instance == nullptr)
        return fail();

    // JUCE's VST3 format hands the instance over unprepared, which is when
    // its layout answers are truthful.
    configureHostedBuses (*instance);

    if (! state.isEmpty())
        instance->setStateInformation (state.getData(), (int) state.getSize());

    inspector.setPlugin (std::move (instance), sampleRate, blockSize);
    return true;
}

void BenchWorker::loadPlugin (const juce::String& description, const juce::MemoryBlock& state,
                              double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    juce::String failure;
    if (loadProcessorUnderTest (inspector, formatManager, description, state, sampleRate, blockSize, failure))
        return;

    juce::MemoryBlock message;
    juce::MemoryOutputStream out (message, false);
    out.writeInt (protocol::loadFailed);
    out.writeString (failure);
    out.flush();
    send (message);
}

} // namespace kestrom
