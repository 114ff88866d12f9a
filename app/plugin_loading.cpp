#include "app/plugin_loading.h"
#include "app/bench_worker.h"
#include "rig/configure_hosted_buses.h"
#include "app/protocol.h"
#include "app/untrusted_xml.h"
#include "report/setting_limits.h"
#include "rig/rig_state.h"

namespace kestrom
{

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
    if (! plugin.loadFromXml (*xml))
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
