/*
 * Builds the binary states the worker reads as rigs. Each chain becomes a CHAIN element whose SLOT
 * children carry a bypass flag, the first plug-in of the slot's VST3 bundle as description XML,
 * and its state in base64. copyXmlToBinary wraps that element, or a DIFFERENCE element holding two
 * chains, into the state block. A slot with parameter values or an adjust function is made once
 * here so that its settings can be read back as a state. The first failure stops the build, with
 * error saying why.
 */
#include "client/rig_state_builder.h"
#include "client/plugin_scan.h"

namespace kestrom
{
namespace
{
// Texts of the rig state format, as the worker reads them.
constexpr const char* rigFormat = "Kestrom chain";

/** The parameter named (case ignored) or numbered by key, or null. */
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& key)
{
    const auto& all = plugin.getParameters();
    // A trimmed all-digit key is an index. juce::Array's operator[] gives null out of range, so
    // "99" on a plug-in with 10 parameters is reported as unknown. Any other key is matched by
    // name, case ignored, and the first match wins.
    if (key.trim().containsOnly ("0123456789") && key.trim().isNotEmpty())
        return all[key.trim().getIntValue()];

    for (auto* p : all)
        if (p->getName (1024).equalsIgnoreCase (key.trim()))
            return p;
    return nullptr;
}

/** The slot's plug-in state with its values and adjustments applied. */
bool settledState (const RigSlot& slot, const juce::PluginDescription& description, double sampleRate, int blockSize,
                   juce::MemoryBlock& state, juce::String& error)
{
    state = slot.state;
    // When there is nothing to apply, the slot's state passes through unchanged and no instance is
    // made.
    if (slot.parameterValues.empty() && ! slot.adjust)
        return true;

    juce::VST3PluginFormat format;
    juce::String reason;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, reason);
    if (instance == nullptr)
    {
        error = description.name + " could not be made to apply its settings: "
              + (reason.isNotEmpty() ? reason : juce::String ("JUCE gave no reason")) + ".";
        return false;
    }

    // The state is restored before the values, so the values override it; an empty state leaves
    // the plug-in's defaults.
    if (! slot.state.isEmpty())
        instance->setStateInformation (slot.state.getData(), (int) slot.state.getSize());

    for (const auto& [key, value] : slot.parameterValues)
    {
        auto* parameter = findParameter (*instance, key);
        if (parameter == nullptr)
        {
            error = description.name + " has no parameter " + key + ".";
            return false;
        }
        // Values are clamped to the normalised range: 1.5 becomes 1.0 and -0.2 becomes 0.0.
        parameter->setValue (juce::jlimit (0.0f, 1.0f, value));
    }

    if (slot.adjust && ! slot.adjust (*instance, error))
        return false;

    // The block is emptied and refilled from the instance, so it holds the settled state rather
    // than slot.state.
    state.reset();
    instance->getStateInformation (state);
    return true;
}

std::unique_ptr<juce::XmlElement> chainElement (const RigChain& chain, double sampleRate, int blockSize, juce::String& error)
{
    auto element = std::make_unique<juce::XmlElement> ("CHAIN");
    element->setAttribute ("name", chain.name.isNotEmpty() ? chain.name : juce::String ("Chain"));
    // autoName 1 marks a chain that had no name of its own and is shown as "Chain".
    element->setAttribute ("autoName", chain.name.isEmpty() ? 1 : 0);

    for (size_t i = 0; i < chain.slots.size(); ++i)
    {
        const auto& slot = chain.slots[i];
        const auto found = scanPluginBundle (slot.bundle);
        if (found.isEmpty())
        {
            // Slots are numbered from 1 in the message, so the third slot of an unnamed chain
            // reads "Slot 3 of Chain". Returning null discards the part of the element already
            // built.
            error = "Slot " + juce::String ((int) i + 1) + " of " + element->getStringAttribute ("name") + ": no VST3 plug-in found in "
                  + slot.bundle.getFullPathName() + ".";
            return {};
        }

        juce::MemoryBlock state;
        if (! settledState (slot, *found.getFirst(), sampleRate, blockSize, state, error))
            return {};

        auto* slotElement = element->createNewChildElement ("SLOT");
        slotElement->setAttribute ("bypass", slot.bypassed ? 1 : 0);
        slotElement->addChildElement (found.getFirst()->createXml().release());
        slotElement->setAttribute ("state", state.toBase64Encoding());
    }
    return element;
}
} // namespace

juce::String rigDescriptionXml (const juce::String& rigName)
{
    juce::PluginDescription description;
    description.name = rigName;
    description.descriptiveName = rigName;
    description.pluginFormatName = rigFormat;
    description.category = "Chain";
    description.version = "1";
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
    return description.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

bool buildChainState (const RigChain& chain, double sampleRate, int blockSize, juce::MemoryBlock& state, juce::String& error)
{
    const auto element = chainElement (chain, sampleRate, blockSize, error);
    if (element == nullptr)
        return false;
    // The caller's block is cleared only once the element is built, so a failed build leaves it as
    // it was.
    state.reset();
    juce::AudioProcessor::copyXmlToBinary (*element, state);
    return true;
}

bool buildDifferenceState (const RigChain& first, const RigChain& second, const juce::String& name,
                           double sampleRate, int blockSize, juce::MemoryBlock& state, juce::String& error)
{
    // Unnamed chains get names that tell their parameters apart.
    auto named = [] (RigChain chain, const char* fallback)
    {
        // The lambda works on a copy, so the caller's chains keep their names. A filled-in name
        // also makes chainElement write autoName 0.
        if (chain.name.isEmpty())
            chain.name = fallback;
        return chain;
    };
    auto a = chainElement (named (first, "Chain 1"), sampleRate, blockSize, error);
    if (a == nullptr)
        return false;
    auto b = chainElement (named (second, "Chain 2"), sampleRate, blockSize, error);
    if (b == nullptr)
        return false;

    juce::XmlElement root ("DIFFERENCE");
    // The name attribute is written only when non-empty. The first chain always precedes the
    // second, because the children keep the order in which they are added.
    if (name.isNotEmpty())
        root.setAttribute ("name", name);
    root.addChildElement (a.release());
    root.addChildElement (b.release());
    state.reset();
    juce::AudioProcessor::copyXmlToBinary (root, state);
    return true;
}

} // namespace kestrom
