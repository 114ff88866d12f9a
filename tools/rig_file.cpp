/*
 * Reads a rig file's text into slot lists and turns them into a built plug-in state. parseRigFile
 * strips comments, splits each line into words with splitWords and acts on the first word; slot
 * lines before "minus" go to the first chain and those after it to the second. buildRigFromFile
 * converts each list with chainFor, which loads state files and wraps the NAME=VALUE settings in
 * an adjust callback, then hands both chains to the single-chain or the difference builder.
 */
#include "tools/rig_file.h"
#include "client/rig_state_builder.h"
#include "tools/parameter_resolution.h"

namespace kestrom
{
namespace
{
/** The words of a line: spaces separate, double quotes group and are dropped. */
bool splitWords (const juce::String& line, juce::StringArray& words)
{
    words.clear();
    juce::String word;
    bool inQuotes = false, inWord = false;
    for (auto c : line)
    {
        if (c == '"')
        {
            // A quote toggles quoting and marks a word as started even if nothing follows, so a
            // pair of adjacent quotes yields an empty word.
            inQuotes = ! inQuotes;
            inWord = true;
        }
        else if (! inQuotes && juce::CharacterFunctions::isWhitespace (c))
        {
            if (inWord)
                words.add (word);
            word.clear();
            inWord = false;
        }
        else
        {
            word += juce::String::charToString (c);
            inWord = true;
        }
    }
    if (inWord)
        words.add (word);
    // Returns false when a quote is left open; the words collected so far are still in the array.
    return ! inQuotes;
}

bool readSlot (const juce::StringArray& words, const juce::File& folder, RigFileSlot& slot, juce::String& error)
{
    if (words.size() < 2)
    {
        error = "slot needs a plug-in bundle after it.";
        return false;
    }
    slot.plugin = folder.getChildFile (words[1]);

    for (int i = 2; i < words.size(); ++i)
    {
        const auto& word = words[i];
        const int equals = word.indexOfChar ('=');
        // Without '=' equals is -1, so the key is empty and the value is the whole word; such a
        // word is only accepted if it is "bypass". A word that starts with '=' fails too, because
        // equals is then 0.
        const auto key = word.substring (0, juce::jmax (0, equals)).trim();
        const auto value = word.substring (equals + 1).trim();

        // "bypass" is checked first, and the key "state" is read as a path relative to the folder,
        // not as a parameter.
        if (word == "bypass")
            slot.bypassed = true;
        else if (equals > 0 && key == "state" && value.isNotEmpty())
            slot.state = folder.getChildFile (value);
        else if (equals > 0 && key.isNotEmpty() && value.isNotEmpty())
            slot.parameters.push_back ({ key, value });
        else
        {
            error = "\"" + word + "\" is neither bypass, state=FILE nor NAME=VALUE.";
            return false;
        }
    }
    return true;
}

/** A chain for the builder: the slots' state files read, their settings
    applied by adjust. */
bool chainFor (const std::vector<RigFileSlot>& slots, RigChain& chain, juce::String& error)
{
    for (const auto& s : slots)
    {
        RigSlot slot;
        slot.bundle = s.plugin;
        slot.bypassed = s.bypassed;
        // A default-constructed File means no state file; an unreadable one stops the whole
        // conversion.
        if (s.state != juce::File() && ! s.state.loadFileAsData (slot.state))
        {
            error = "cannot read the state file " + s.state.getFullPathName() + ".";
            return false;
        }
        if (! s.parameters.empty())
        {
            // The init-capture copies the assignments, so the callback does not depend on the slot
            // list staying alive.
            slot.adjust = [assignments = s.parameters] (juce::AudioPluginInstance& instance, juce::String& reason)
            {
                std::vector<float> values;
                if (! resolveParameterValues (instance, assignments, values, reason))
                    return false;
                const auto& parameters = instance.getParameters();
                // Values are applied by parameter index, and only where they differ from the
                // current value; extra values or extra parameters are left alone.
                for (int i = 0; i < parameters.size() && i < (int) values.size(); ++i)
                    if (parameters[i]->getValue() != values[(size_t) i])
                        parameters[i]->setValue (values[(size_t) i]);
                return true;
            };
        }
        chain.slots.push_back (std::move (slot));
    }
    return true;
}
} // namespace

bool parseRigFile (const juce::String& text, const juce::File& folder, RigFile& rig, juce::String& error)
{
    rig = {};
    const auto lines = juce::StringArray::fromLines (text);
    for (int n = 0; n < lines.size(); ++n)
    {
        // Everything after the first '#' is dropped before splitting, even a '#' inside quotes.
        const auto line = lines[n].upToFirstOccurrenceOf ("#", false, false).trim();
        juce::StringArray words;
        juce::String problem;
        if (! splitWords (line, words))
            problem = "a double quote is not closed.";
        else if (words.isEmpty())
            continue;
        else if (words[0] == "name" && words.size() >= 2 && rig.name.isEmpty())
            rig.name = juce::StringArray (words.strings.begin() + 1, words.size() - 1).joinIntoString (" ");
        else if (words[0] == "minus" && words.size() == 1 && ! rig.difference)
            rig.difference = true;
        else if (words[0] == "slot")
        {
            RigFileSlot slot;
            if (readSlot (words, folder, slot, problem))
                (rig.difference ? rig.second : rig.first).push_back (std::move (slot));
        }
        else
            problem = "expected slot PLUGIN ..., minus, or name TEXT (once each for name and minus).";

        if (problem.isNotEmpty())
        {
            // Line numbers are counted from 1 for the message.
            error = "line " + juce::String (n + 1) + ": " + problem;
            return false;
        }
    }

    // A difference with no slots at all passes, but a plain chain needs at least one slot line.
    if (rig.first.empty() && ! rig.difference)
    {
        error = "the rig has no slot line.";
        return false;
    }
    return true;
}

bool buildRigFromFile (const RigFile& rig, double sampleRate, int blockSize,
                       juce::String& descriptionXml, juce::MemoryBlock& state, juce::String& error)
{
    RigChain first, second;
    if (! chainFor (rig.first, first, error) || ! chainFor (rig.second, second, error))
        return false;

    const bool built = rig.difference ? buildDifferenceState (first, second, rig.name, sampleRate, blockSize, state, error)
                                      : buildChainState ({ rig.name, first.slots }, sampleRate, blockSize, state, error);
    if (! built)
        return false;

    // Without a name, the description falls back to "Difference" or "Chain".
    descriptionXml = rigDescriptionXml (rig.name.isNotEmpty() ? rig.name : juce::String (rig.difference ? "Difference" : "Chain"));
    return true;
}

} // namespace kestrom
