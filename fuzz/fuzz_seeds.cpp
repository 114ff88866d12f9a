// Writes seed inputs for the fuzz targets:
// fuzz_seeds <inbound folder> <decode folder> [<xml folder>]. The inbound
// seeds are record streams (see inbound_framing.h) of every message type,
// whole and chunked; the decode seeds are encoded reports; the XML seeds are
// a written plug-in description and a wrapped state, each behind the byte
// that tells the XML target which it is.

#include "app/chunking.h"
#include "app/coordinator_messages.h"
#include "fuzz/inbound_framing.h"
#include "report/codec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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
    if (argc != 3 && argc != 4)
    {
        std::fprintf (stderr, "usage: fuzz_seeds <inbound seed folder> <decode seed folder> [<xml seed folder>]\n");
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

    if (argc == 4)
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
    return 0;
}
