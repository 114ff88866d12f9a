// A chain's state: its CHAIN element, restoring and applying it, copying the
// chain and its plug-ins, and whether another process could rebuild it.

#include "app/link_paths.h"
#include "rig/chain_instance.h"
#include "rig/configure_hosted_buses.h"
#include "rig/rig_state.h"

namespace kestrom
{
namespace
{
/** Whether a chain's name looks generated: "Chain " and digits only. */
bool looksGenerated (const juce::String& chainName)
{
    // For example "Chain 12" passes: the wildcard needs the space, and the text after the first
    // space, "12", holds only digits. "Chain 1 2" and "Chain 1a" fail on the second test.
    return chainName.matchesWildcard ("Chain *", false)
        && chainName.fromFirstOccurrenceOf (" ", false, false).containsOnly ("0123456789");
}

/** The plug-in state a SLOT carries, decoded; empty when it has none. */
juce::MemoryBlock slotState (const juce::XmlElement& slot)
{
    juce::MemoryBlock state;
    // A failed decode may leave part of a block behind, so it is reset; callers see either an
    // empty block or a fully decoded state.
    if (! state.fromBase64Encoding (slot.getStringAttribute ("state")))
        state.reset();
    return state;
}

/** A fresh instance of source in its current state: made by recreate when
    set, else from its description through formats. Empty when none can be
    made. */
std::unique_ptr<juce::AudioPluginInstance> copyOf (juce::AudioPluginInstance& source, const ChainInstance::Recreate& recreate,
                                                   juce::AudioPluginFormatManager* formats, double rate, int samplesPerBlock)
{
    std::unique_ptr<juce::AudioPluginInstance> copy;
    // recreate is used before the format manager; with neither, the result is empty and the caller
    // must handle that.
    if (recreate)
        copy = recreate();
    else if (formats != nullptr)
    {
        juce::String ignored;
        // The reason a creation failed is dropped; failure shows only as a null copy.
        copy = formats->createPluginInstance (withBundlePath (source.getPluginDescription()), rate, samplesPerBlock, ignored);
    }

    if (copy != nullptr)
    {
        // Buses are set before the state is loaded, matching the order restore uses.
        configureHostedBuses (*copy);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        // An empty state from the source is not passed on, so the copy keeps its defaults.
        if (! state.isEmpty())
            copy->setStateInformation (state.getData(), (int) state.getSize());
    }
    return copy;
}
} // namespace

std::unique_ptr<juce::XmlElement> ChainInstance::toXml() const
{
    auto chain = std::make_unique<juce::XmlElement> ("CHAIN");
    chain->setAttribute ("name", name);
    chain->setAttribute ("autoName", autoName ? 1 : 0);

    // view() reads the slots under the lock, and the plug-ins are then called without it.
    for (const auto& s : view())
    {
        auto* slot = chain->createNewChildElement ("SLOT");
        slot->setAttribute ("bypass", s.bypassed ? 1 : 0);
        // The description is written with the bundle rule, so applyToSamePlugins and restore
        // compare and load the same path.
        slot->addChildElement (withBundlePath (s.plugin->getPluginDescription()).createXml().release());
        juce::MemoryBlock state;
        s.plugin->getStateInformation (state);
        slot->setAttribute ("state", state.toBase64Encoding());
    }
    return chain;
}

void ChainInstance::getStateInformation (juce::MemoryBlock& destination)
{
    copyXmlToBinary (*toXml(), destination);
}

bool ChainInstance::restore (const juce::XmlElement& element, double rate, int samplesPerBlock, juce::String& error)
{
    // Clearing first means a failed restore leaves only the slots that did start.
    clear();
    sampleRate = rate;
    blockSize = samplesPerBlock;
    name = element.getStringAttribute ("name", name);
    // An explicit autoName attribute wins; without one, the flag is guessed from the name.
    autoName = element.hasAttribute ("autoName") ? element.getBoolAttribute ("autoName") : looksGenerated (name);

    int slotCount = 0;
    // Slots are counted before anything is created. Over maxRestoredSlots, the chain stays empty
    // and the call fails.
    for (auto* slot : element.getChildWithTagNameIterator ("SLOT"))
        slotCount += slot != nullptr ? 1 : 0;
    if (slotCount > maxRestoredSlots)
    {
        error = rigErrors::unknown;
        return false;
    }

    bool restored = true;
    for (auto* slot : element.getChildWithTagNameIterator ("SLOT"))
    {
        juce::PluginDescription description;
        juce::String reason;
        std::unique_ptr<juce::AudioPluginInstance> p;
        const auto* pluginElement = slot->getChildByName ("PLUGIN");
        // A missing PLUGIN element, an unparsable description, an unusable path or a missing
        // format manager all leave p null, possibly with an empty reason.
        if (pluginElement != nullptr && description.loadFromXml (*pluginElement)
            && isUsablePath (description.fileOrIdentifier) && formatManager != nullptr)
            p = formatManager->createPluginInstance (description, rate, samplesPerBlock, reason);

        if (p == nullptr)
        {
            // error keeps only the last failure. A failed slot is left out, so the later slots
            // move up one index.
            error = pluginDidNotStart (description.name, reason);
            restored = false;
            continue;
        }

        configureHostedBuses (*p);
        const auto state = slotState (*slot);
        if (! state.isEmpty())
            p->setStateInformation (state.getData(), (int) state.getSize());

        // Index -1 appends the slot, so the bypass flag below goes to size() - 1, the slot just
        // added.
        insert (std::move (p), -1);
        setBypassed (size() - 1, slot->getBoolAttribute ("bypass", false));
    }
    return restored;
}

bool ChainInstance::applyToSamePlugins (const juce::XmlElement& element)
{
    std::vector<const juce::XmlElement*> given;
    for (auto* slot : element.getChildWithTagNameIterator ("SLOT"))
        given.push_back (slot);

    const auto current = view();
    // A different slot count is rejected before any plug-in is touched.
    if (given.size() != current.size())
        return false;

    // The first pass checks every slot before the second pass changes any. A mismatch at slot 3
    // leaves slots 0 to 2 as they were, which keeps the "nothing changed" promise.
    for (size_t s = 0; s < current.size(); ++s)
    {
        juce::PluginDescription description;
        const auto* pluginElement = given[s]->getChildByName ("PLUGIN");
        // Both sides with the bundle rule: a state this chain wrote names
        // the bundle even where the plug-in reports a path inside it.
        if (pluginElement == nullptr || ! description.loadFromXml (*pluginElement)
            || ! isUsablePath (description.fileOrIdentifier)
            || ! withBundlePath (description).isDuplicateOf (withBundlePath (current[s].plugin->getPluginDescription())))
            return false;
    }

    for (size_t s = 0; s < current.size(); ++s)
    {
        const auto state = slotState (*given[s]);
        // An empty state keeps the plug-in's present state, but the bypass flag is still applied.
        if (! state.isEmpty())
            current[s].plugin->setStateInformation (state.getData(), (int) state.getSize());
        setBypassed ((int) s, given[s]->getBoolAttribute ("bypass", false));
    }
    return true;
}

void ChainInstance::applyState (const juce::XmlElement& element)
{
    if (! element.hasTagName ("CHAIN"))
        return;

    if (applyToSamePlugins (element))
    {
        // Only the latency needs refreshing here: new states or bypass flags may change it, but
        // the slots and parameters stay the same.
        refreshLatency();
        return;
    }

    juce::String ignored;
    // The failure text is dropped; the rebuild uses the rate and block size stored by the last
    // prepare or restore.
    restore (element, sampleRate, blockSize, ignored);
}

void ChainInstance::setStateInformation (const void* data, int sizeInBytes)
{
    // Data that cannot be read as XML changes nothing.
    if (const auto root = readRigStateXml (data, sizeInBytes))
        applyState (*root);
}

//==============================================================================
std::unique_ptr<juce::AudioPluginInstance> ChainInstance::copyPlugin (int index, double rate, int samplesPerBlock) const
{
    const auto current = view();
    if (index < 0 || index >= (int) current.size())
        return {};
    const auto& slot = current[(size_t) index];
    return copyOf (*slot.plugin, slot.recreate, formatManager, rate, samplesPerBlock);
}

std::unique_ptr<ChainInstance> ChainInstance::makeCopy (double rate, int samplesPerBlock) const
{
    auto copy = std::make_unique<ChainInstance> (formatManager);
    copy->name = name;
    copy->sampleRate = rate;
    copy->blockSize = samplesPerBlock;

    for (const auto& slot : view())
    {
        auto p = copyOf (*slot.plugin, slot.recreate, formatManager, rate, samplesPerBlock);
        // One plug-in that cannot be copied discards the whole partial copy.
        if (p == nullptr)
            return {};
        // recreate is carried over so the copy can itself be copied.
        copy->insert (std::move (p), -1, slot.recreate);
        copy->setBypassed (copy->size() - 1, slot.bypassed);
    }
    return copy;
}

bool ChainInstance::loadableElsewhere() const
{
    // An empty chain counts as loadable. Each slot must pass one of the checks below; any other
    // format fails.
    for (const auto& slot : view())
    {
        if (slot.recreate)
            return false;   // only this process can make that plug-in

        const auto description = withBundlePath (slot.plugin->getPluginDescription());
        const auto& format = description.pluginFormatName;
        // AudioUnit slots are accepted without checking for a file.
        if (format == "AudioUnit")
            continue;

        // An LV2 plug-in is named by its URI: another worker finds it where
        // this one did (the standard folders and LV2_PATH, which it inherits).
        if (format == "LV2")
        {
            bool found = false;
            if (formatManager != nullptr)
                for (auto* f : formatManager->getFormats())
                    found = found || (f->getName() == format && f->doesPluginStillExist (description));
            if (! found)
                return false;
            continue;
        }

        const bool onDisk = juce::File::isAbsolutePath (description.fileOrIdentifier)
                         && juce::File (description.fileOrIdentifier).exists();
        // Other plug-ins must be VST3, VST2 or LADSPA with an absolute path that exists here.
        if ((format != "VST3" && format != "VST2" && format != "LADSPA") || ! onDisk)
            return false;
    }
    return true;
}

} // namespace kestrom
