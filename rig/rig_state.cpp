/*
 * Turns a state block into a live rig. The bytes are parsed by the bounded reader, the root tag
 * picks a chain or a difference of two chains, and each chain is restored through the format
 * manager. Every failure leaves its text in error for the caller.
 */
#include "rig/rig_state.h"
#include "app/untrusted_xml.h"
#include "rig/chain_instance.h"
#include "rig/difference_instance.h"

#include <limits>

namespace kestrom
{

std::unique_ptr<juce::XmlElement> readRigStateXml (const void* data, int sizeInBytes)
{
    // State bytes come from the link: JUCE's own parser over-reads and takes
    // quadratic time on hostile text, so the bounded reader parses them.
    if (data == nullptr || sizeInBytes <= 0)
        return {};
    juce::String reason;
    return readUntrustedXmlFromBinary (data, (std::size_t) sizeInBytes, reason);
}

juce::PluginDescription withBundlePath (juce::PluginDescription description)
{
    const auto& path = description.fileOrIdentifier;
    if (description.pluginFormatName != "VST3" || ! juce::File::isAbsolutePath (path)
        || path.endsWithIgnoreCase (".vst3"))
        return description;

    // Walks up from the file's folder, so /p/A.vst3/Contents/x86_64-linux/A.so becomes /p/A.vst3.
    // The walk stops at the root, or where a folder is its own parent, and leaves the path as it
    // was when no folder ends in .vst3.
    for (auto folder = juce::File (path).getParentDirectory(); ; folder = folder.getParentDirectory())
    {
        if (folder.hasFileExtension ("vst3"))
        {
            description.fileOrIdentifier = folder.getFullPathName();
            break;
        }
        if (folder.isRoot() || folder == folder.getParentDirectory())
            break;
    }
    return description;
}

juce::String pluginDidNotStart (const juce::String& pluginName, const juce::String& reason)
{
    return (pluginName.isNotEmpty() ? pluginName : juce::String (rigErrors::unnamedPlugin))
         + rigErrors::didNotStart + (reason.isNotEmpty() ? ": " + reason : juce::String ("."));
}

std::unique_ptr<Rig> createRig (const juce::MemoryBlock& state, juce::AudioPluginFormatManager& formats,
                                double sampleRate, int blockSize, juce::String& error)
{
    // Blocks larger than int range are clamped, not wrapped to a negative size.
    const auto root = readRigStateXml (state.getData(), (int) juce::jmin (state.getSize(), (size_t) std::numeric_limits<int>::max()));
    if (root == nullptr)
    {
        error = rigErrors::notWhole;
        return {};
    }

    if (root->hasTagName ("CHAIN"))
    {
        auto chain = std::make_unique<ChainInstance> (&formats);
        if (chain->restore (*root, sampleRate, blockSize, error))
        {
            chain->prepareToPlay (sampleRate, blockSize);
            return chain;
        }
    }
    else if (root->hasTagName ("DIFFERENCE"))
    {
        std::vector<std::unique_ptr<ChainInstance>> chains;
        bool restored = true;
        for (auto* element : root->getChildWithTagNameIterator ("CHAIN"))
        {
            if (chains.size() == 2)
                break;      // further chains are ignored
            chains.push_back (std::make_unique<ChainInstance> (&formats));
            // restore is called before the &&, so the second chain is still attempted after the
            // first fails; restored stays false once either fails.
            restored = chains.back()->restore (*element, sampleRate, blockSize, error) && restored;
        }

        if (chains.size() == 2 && restored)
        {
            auto difference = std::make_unique<DifferenceInstance> (std::move (chains[0]), std::move (chains[1]));
            difference->name = root->getStringAttribute ("name", difference->name);
            difference->prepareToPlay (sampleRate, blockSize);
            return difference;
        }
    }

    // A message set by a failing restore is kept. Fewer than two CHAIN children, or an unknown
    // root tag, get the generic text.
    if (error.isEmpty())
        error = rigErrors::unknown;
    return {};
}

} // namespace kestrom
