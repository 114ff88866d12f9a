#include "client/plugin_scan.h"

#include <ladspa.h>
#include <lilv/lilv.h>

#include <cstdlib>

namespace kestrom
{

namespace
{

const juce::String pickSeparator { "#" };

bool looksLikeUri (const juce::String& text)
{
    // A scheme, then "://" or "urn:"-style text; a plain path has neither.
    const auto colon = text.indexOfChar (':');
    return colon > 1 && text.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.")
        && ! juce::File::isAbsolutePath (text);
}

juce::File fileFor (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

//==============================================================================
/** The URIs of the plug-ins one LV2 bundle declares, read with a world of
    its own that holds nothing else. */
juce::StringArray urisInLv2Bundle (const juce::File& bundle)
{
    juce::StringArray uris;
    auto* world = lilv_world_new();

    if (world == nullptr)
        return uris;

    const auto path = juce::File::addTrailingSeparator (bundle.getFullPathName());
    auto* bundleUri = lilv_new_file_uri (world, nullptr, path.toRawUTF8());
    lilv_world_load_bundle (world, bundleUri);

    const auto* plugins = lilv_world_get_all_plugins (world);

    for (auto* i = lilv_plugins_begin (plugins); ! lilv_plugins_is_end (plugins, i); i = lilv_plugins_next (plugins, i))
        uris.add (juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (lilv_plugins_get (plugins, i)))));

    lilv_node_free (bundleUri);
    lilv_world_free (world);
    return uris;
}

/** Adds a folder to LV2_PATH unless it is there already, so that this
    process's LV2 format and every worker started later search it. */
void addToLv2Path (const juce::File& folder)
{
    const auto current = juce::String (std::getenv ("LV2_PATH") != nullptr ? std::getenv ("LV2_PATH") : "");
    auto folders = juce::StringArray::fromTokens (current, ":", "");
    folders.removeEmptyStrings();

    if (folders.contains (folder.getFullPathName()))
        return;

    folders.add (folder.getFullPathName());
    ::setenv ("LV2_PATH", folders.joinIntoString (":").toRawUTF8(), 1);
}

/** JUCE's LV2 format searches the standard folders when it is made; the
    folders of LV2_PATH are added here. */
std::unique_ptr<juce::LV2PluginFormat> makeLv2Format()
{
    auto format = std::make_unique<juce::LV2PluginFormat>();

    if (const char* extra = std::getenv ("LV2_PATH"); extra != nullptr && *extra != 0)
        format->searchPathsForPlugins (juce::FileSearchPath (juce::String (extra).replace (":", ";")), false, false);

    return format;
}

std::vector<FoundPlugin> findLv2 (const juce::StringArray& uris, juce::String& error)
{
    std::vector<FoundPlugin> found;
    auto format = makeLv2Format();

    for (int i = 0; i < uris.size(); ++i)
    {
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format->findAllTypesForFile (descriptions, uris[i]);

        for (auto* description : descriptions)
            found.push_back ({ *description, description->fileOrIdentifier, description->name, i });
    }

    if (found.empty())
        error = "No LV2 plug-in " + uris.joinIntoString (", ") + " was found (looked in the standard LV2 folders and LV2_PATH).";

    return found;
}

//==============================================================================
/** Reads a LADSPA library's descriptors itself: JUCE's scan gives every
    plug-in of a library the channel counts of the first one, and no label. */
std::vector<FoundPlugin> findLadspa (const juce::File& library, juce::String& error)
{
    std::vector<FoundPlugin> found;
    juce::DynamicLibrary module;

    if (! module.open (library.getFullPathName()))
    {
        error = library.getFullPathName() + " could not be opened as a shared library.";
        return found;
    }

    const auto entry = (LADSPA_Descriptor_Function) module.getFunction ("ladspa_descriptor");

    if (entry == nullptr)
    {
        error = library.getFullPathName() + " is a shared library but not a LADSPA plug-in (it has no ladspa_descriptor).";
        return found;
    }

    for (unsigned long index = 0;; ++index)
    {
        const auto* descriptor = entry (index);

        if (descriptor == nullptr)
            break;

        int inputs = 0, outputs = 0;

        for (unsigned long port = 0; port < descriptor->PortCount; ++port)
        {
            const auto kind = descriptor->PortDescriptors[port];

            if (LADSPA_IS_PORT_AUDIO (kind))
                (LADSPA_IS_PORT_INPUT (kind) ? inputs : outputs) += 1;
        }

        // JUCE's LADSPA format creates the plug-in at this position of the
        // library (not by its LADSPA unique id), reading uniqueId and, when
        // that is 0, deprecatedUid.
        juce::PluginDescription description;
        description.pluginFormatName = "LADSPA";
        description.fileOrIdentifier = library.getFullPathName();
        description.name = descriptor->Name != nullptr ? juce::String::fromUTF8 (descriptor->Name) : juce::String ("Unknown");
        description.descriptiveName = description.name;
        description.manufacturerName = descriptor->Maker != nullptr ? juce::String::fromUTF8 (descriptor->Maker) : juce::String();
        description.category = "Effect";
        description.version = LADSPA_VERSION;
        description.uniqueId = description.deprecatedUid = (int) index;
        description.numInputChannels = inputs;
        description.numOutputChannels = outputs;
        description.lastFileModTime = library.getLastModificationTime();

        const auto label = descriptor->Label != nullptr ? juce::String::fromUTF8 (descriptor->Label) : description.name;
        found.push_back ({ description, library.getFullPathName() + pickSeparator + label, label, (int) index });
    }

    if (found.empty())
        error = library.getFullPathName() + " is a LADSPA library that holds no plug-in.";

    return found;
}

std::vector<FoundPlugin> findVst3 (const juce::File& bundle, juce::String& error)
{
    std::vector<FoundPlugin> found;
    const auto descriptions = scanPluginBundle (bundle);

    for (int i = 0; i < descriptions.size(); ++i)
        found.push_back ({ *descriptions[i], bundle.getFullPathName(), descriptions[i]->name, i });

    if (found.empty())
        error = bundle.getFullPathName() + " is not a VST3 plug-in: JUCE's VST3 format found no plug-in in it.";

    return found;
}

/** Keeps the one plug-in a #LABEL_OR_INDEX names. */
std::vector<FoundPlugin> pick (std::vector<FoundPlugin> all, const juce::String& wanted, const juce::String& path,
                               juce::String& error)
{
    for (auto& plugin : all)
        if (plugin.label == wanted || plugin.description.name.equalsIgnoreCase (wanted)
            || (wanted.containsOnly ("0123456789") && wanted.getIntValue() == plugin.index))
            return { plugin };

    juce::StringArray names;
    for (const auto& plugin : all)
        names.add (juce::String (plugin.index) + " " + plugin.label);

    error = path + " holds no plug-in " + wanted.quoted() + "; it holds " + names.joinIntoString (", ") + ".";
    return {};
}

} // namespace

//==============================================================================
juce::OwnedArray<juce::PluginDescription> scanPluginBundle (const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;

    if (format.fileMightContainThisPluginType (bundle.getFullPathName()))
        format.findAllTypesForFile (found, bundle.getFullPathName());

    return found;
}

juce::String describePluginBundle (const juce::File& bundle, juce::String& error)
{
    const auto found = scanPluginBundle (bundle);

    if (found.isEmpty())
    {
        error = "No VST3 plug-in found in " + bundle.getFullPathName() + ".";
        return {};
    }

    return descriptionText (*found.getFirst());
}

juce::String descriptionText (const juce::PluginDescription& description)
{
    return description.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

std::vector<FoundPlugin> findPlugins (const juce::String& pathOrUri, juce::String& error)
{
    auto file = fileFor (pathOrUri);
    juce::String wanted;

    if (! file.exists() && pathOrUri.contains (pickSeparator))
    {
        const auto cut = pathOrUri.lastIndexOf (pickSeparator);
        const auto before = fileFor (pathOrUri.substring (0, cut));

        if (before.exists())
        {
            file = before;
            wanted = pathOrUri.substring (cut + 1);
        }
    }

    std::vector<FoundPlugin> all;

    if (! file.exists())
    {
        if (! looksLikeUri (pathOrUri))
        {
            error = file.getFullPathName() + " does not exist.";
            return {};
        }

        return findLv2 ({ pathOrUri }, error);
    }

    if (file.isDirectory() && file.hasFileExtension (".lv2"))
    {
        const auto uris = urisInLv2Bundle (file);

        if (uris.isEmpty())
        {
            error = file.getFullPathName() + " is not an LV2 bundle: its manifest names no plug-in.";
            return {};
        }

        addToLv2Path (file.getParentDirectory());
        all = findLv2 (uris, error);
    }
    else if (file.hasFileExtension (".vst3"))
    {
        all = findVst3 (file, error);
    }
    else if (file.existsAsFile() && file.hasFileExtension (".so"))
    {
        all = findLadspa (file, error);
    }
    else
    {
        error = file.getFullPathName() + " is not a plug-in: not a .vst3 bundle, an .lv2 bundle or a LADSPA .so.";
        return {};
    }

    if (all.empty() || wanted.isEmpty())
        return all;

    return pick (std::move (all), wanted, file.getFullPathName(), error);
}

bool pathOrUriExists (const juce::String& pathOrUri)
{
    const auto cut = pathOrUri.lastIndexOf (pickSeparator);
    return fileFor (pathOrUri).exists() || (cut > 0 && fileFor (pathOrUri.substring (0, cut)).exists())
        || looksLikeUri (pathOrUri);
}

juce::StringArray pluginCandidates (const juce::String& argument)
{
    const auto folder = fileFor (argument);

    if (! folder.isDirectory() || folder.hasFileExtension (".vst3;.lv2"))
        return { argument };

    juce::StringArray found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();

        if (file.getFileName().startsWithChar ('.'))
            continue;

        if (file.isDirectory() && ! file.hasFileExtension (".vst3;.lv2"))
            found.addArray (pluginCandidates (file.getFullPathName()));
        else
            found.add (file.getFullPathName());
    }

    found.sort (false);
    return found;
}

std::unique_ptr<juce::AudioPluginFormatManager> makeHostingFormats()
{
    auto formats = std::make_unique<juce::AudioPluginFormatManager>();
    formats->addFormat (new juce::VST3PluginFormat());
    formats->addFormat (makeLv2Format().release());
    formats->addFormat (new juce::LADSPAPluginFormat());
    return formats;
}

} // namespace kestrom
