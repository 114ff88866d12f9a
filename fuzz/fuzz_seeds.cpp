// Writes seed inputs for the fuzz targets:
// fuzz_seeds <inbound folder> <decode folder> [<xml folder> [<rig folder>]].
// The inbound
// seeds are record streams (see inbound_framing.h) of every message type,
// whole and chunked; the decode seeds are encoded reports; the XML seeds are
// a written plug-in description and a wrapped state, each behind the byte
// that tells the XML target which it is; the rig seeds are rig states (a
// chain, a difference of two chains) naming plug-ins of the fuzz format.

#include "app/chunking.h"
#include "app/coordinator_messages.h"
#include "fuzz/fuzz_plugin.h"
#include "fuzz/inbound_framing.h"
#include "report/codec.h"
#include "rig/rig.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <vector>

namespace
{
using namespace kestrom;

void writeSeed (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
}

/** A plug-in as a coordinator would describe it. */
juce::PluginDescription fuzzPlugin()
{
    juce::PluginDescription d;
    d.name = "Fuzz & Gain";
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.manufacturerName = "Kestrom";
    d.version = "1.0.0";
    d.fileOrIdentifier = "/nonexistent/Fuzz.vst3";
    d.uniqueId = 0x1234abcd;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    return d;
}

/** Its description as the coordinator writes it. */
juce::String describedPlugin()
{
    return fuzzPlugin().createXml()->toString();
}

/** An XML target seed: the byte that picks text (0) or a state block (1). */
juce::MemoryBlock withKind (char kind, const std::string& bytes)
{
    juce::MemoryBlock seed (&kind, 1);
    seed.append (bytes.data(), bytes.size());
    return seed;
}

/** A CHAIN element: one slot per name, the slot's plug-in claiming the
    latency beside it, every second slot bypassed. */
std::unique_ptr<juce::XmlElement> fuzzChain (const juce::String& chainName, const std::vector<std::pair<juce::String, int>>& plugins)
{
    auto chain = std::make_unique<juce::XmlElement> ("CHAIN");
    chain->setAttribute ("name", chainName);
    chain->setAttribute ("autoName", 0);
    bool bypass = false;
    for (const auto& [name, latency] : plugins)
    {
        auto* slot = chain->createNewChildElement ("SLOT");
        slot->setAttribute ("bypass", bypass ? 1 : 0);
        const float gainValue = 0.125f;
        slot->setAttribute ("state", juce::MemoryBlock (&gainValue, sizeof (gainValue)).toBase64Encoding());
        slot->addChildElement (fuzz::fuzzPluginDescription (name, latency).createXml().release());
        bypass = ! bypass;
    }
    return chain;
}

juce::MemoryBlock wrapped (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

/** One record stream holding the message, chunked when long. */
juce::MemoryBlock asRecords (const std::vector<CoordinatorMessage>& messages)
{
    juce::MemoryBlock stream;
    juce::MemoryOutputStream out (stream, false);
    for (const auto& m : messages)
        sendInChunks (writeCoordinatorMessage (m), [&out] (const juce::MemoryBlock& piece)
        {
            fuzz::appendRecord (out, piece);
            return true;
        });
    out.flush();
    return stream;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3 || argc > 5)
    {
        std::fprintf (stderr, "usage: fuzz_seeds <inbound seed folder> <decode seed folder> [<xml seed folder> [<rig seed folder>]]\n");
        return 2;
    }

    const juce::File inbound (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File decode (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    inbound.createDirectory();
    decode.createDirectory();

    juce::MemoryBlock state (6000);
    state.fillWith (0x5a);

    writeSeed (inbound, "load_small", asRecords ({ LoadMessage { "<PLUGIN name=\"x\" format=\"VST3\"/>", {}, 48000.0, 512 } }));
    writeSeed (inbound, "load_description", asRecords ({ LoadMessage { describedPlugin(), {}, 48000.0, 512 } }));
    writeSeed (inbound, "load_chunked", asRecords ({ LoadMessage { "<PLUGIN/>", state, 44100.0, 256 } }));
    juce::PluginDescription rigDescription;
    rigDescription.name = "Chain 1";
    rigDescription.pluginFormatName = rigFormatName;
    writeSeed (inbound, "load_rig", asRecords ({ LoadMessage { rigDescription.createXml()->toString(),
                                                               wrapped (*fuzzChain ("Chain 1", {})), 48000.0, 512 } }));
    writeSeed (inbound, "settings", asRecords ({
        AudioSettingsMessage { 96000.0, 128 }, TestSignalMessage { 440.0f, -6.0f }, SettingSweepMessage { 2, 9 },
        ViewsMessage { 7, -18.0f }, AudioFileMessage { "/tmp/none.wav" }, UnloadMessage {} }));
    writeSeed (inbound, "parameters_state", asRecords ({
        ParametersMessage { { 0.0f, 0.5f, 1.0f } }, StateMessage { state }, ParametersMessage {} }));

    const auto defaults = std::make_unique<InspectionReport>();
    writeSeed (decode, "default_report", codec::encode (*defaults));
    auto named = std::make_unique<InspectionReport>();
    named->programName = juce::CharPointer_UTF8 ("caf\xc3\xa9.wav");
    named->settingLabels[3] = "-12 dB";
    named->sequence = 5;
    writeSeed (decode, "named_report", codec::encode (*named));

    if (argc >= 4)
    {
        const juce::File xml (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
        xml.createDirectory();
        writeSeed (xml, "description", withKind (0, describedPlugin().toStdString()));

        juce::XmlElement chain ("CHAIN");
        chain.setAttribute ("name", "Chain 1");
        auto* slot = chain.createNewChildElement ("SLOT");
        slot->setAttribute ("bypass", 0);
        slot->setAttribute ("state", state.toBase64Encoding());
        slot->addChildElement (fuzzPlugin().createXml().release());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (chain, block);
        writeSeed (xml, "state", withKind (1, std::string (static_cast<const char*> (block.getData()), block.getSize())));
    }

    if (argc == 5)
    {
        const juce::File rig (juce::File::getCurrentWorkingDirectory().getChildFile (argv[4]));
        rig.createDirectory();
        writeSeed (rig, "chain", wrapped (*fuzzChain ("Chain 1", { { "A", 0 }, { "B", 64 }, { "C", 3 } })));
        writeSeed (rig, "empty_chain", wrapped (*fuzzChain ("Chain 2", {})));

        juce::XmlElement difference ("DIFFERENCE");
        difference.setAttribute ("name", "A - B");
        difference.addChildElement (fuzzChain ("Chain 1", { { "A", 10 } }).release());
        difference.addChildElement (fuzzChain ("Chain 2", { { "B", 0 }, { "C", 300 } }).release());
        writeSeed (rig, "difference", wrapped (difference));
    }
    return 0;
}
