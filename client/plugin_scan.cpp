/*
 * Turns one argument (a path, a path#pick or an LV2 URI) into the plug-ins it names, choosing a
 * scanner by what the path is: LV2 bundles and URIs go through lilv and one shared JUCE LV2
 * format, .vst3 bundles through JUCE's VST3 format, and .so files through LadspaFormat. LV2_PATH
 * in this process's environment is the state these steps share. findPlugins appends an LV2
 * bundle's parent folder to it before lv2Format reads it, so the shared format also searches that
 * folder.
 */
#include "client/plugin_scan.h"
#include "app/ladspa_format.h"

#include <lilv/lilv.h>

#include <cstdlib>

namespace kestrom
{

namespace
{

// Splits a file or bundle path from the plug-in it picks; an argument is cut at its last one.
const juce::String pickSeparator { "#" };

bool looksLikeUri (const juce::String& text)
{
    // A scheme of two or more letters and a colon ("http:", "urn:"); paths here are absolute or plain.
    const auto colon = text.indexOfChar (':');
    // At least two characters must come before the colon, so "urn:x" (colon at 3) passes while
    // "C:x" (colon at 1) fails, and any slash before the colon fails the character check.
    return colon > 1 && text.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.")
        && ! juce::File::isAbsolutePath (text);
}

juce::File fileFor (const juce::String& path)
{
    // Relative arguments resolve against the working directory, and getChildFile returns an
    // absolute argument as it stands; an empty text resolves to the working directory itself.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

//==============================================================================
/** The URIs of the plug-ins one LV2 bundle declares, read with a world of
    its own that holds nothing else. */
juce::StringArray urisInLv2Bundle (const juce::File& bundle)
{
    juce::StringArray uris;
    // A fresh world loads only this bundle, so lilv_world_get_all_plugins below lists this
    // bundle's plug-ins and nothing from the system folders.
    auto* world = lilv_world_new();

    if (world == nullptr)
        return uris;

    const auto path = juce::File::addTrailingSeparator (bundle.getFullPathName());
    auto* bundleUri = lilv_new_file_uri (world, nullptr, path.toRawUTF8());
    lilv_world_load_bundle (world, bundleUri);

    const auto* plugins = lilv_world_get_all_plugins (world);

    // Each URI is copied into a juce::String here, because the world that owns the plug-in and
    // node objects is freed below.
    for (auto* i = lilv_plugins_begin (plugins); ! lilv_plugins_is_end (plugins, i); i = lilv_plugins_next (plugins, i))
        uris.add (juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (lilv_plugins_get (plugins, i)))));

    lilv_node_free (bundleUri);
    lilv_world_free (world);
    return uris;
}

/** The LV2_PATH folders, in order. */
juce::StringArray lv2PathFolders()
{
    const char* value = std::getenv ("LV2_PATH");
    // An unset LV2_PATH reads as empty and gives no folders; removeEmptyStrings drops the empty
    // pieces that "::" or a trailing ":" leave.
    auto folders = juce::StringArray::fromTokens (value != nullptr ? value : "", ":", "");
    folders.removeEmptyStrings();
    return folders;
}

/** The folders JUCE's LV2 format searches of its own accord. */
bool isStandardLv2Folder (const juce::File& folder)
{
    for (const auto* standard : { "~/.lv2", "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib64/lv2" })
        if (folder == juce::File (standard))
            return true;
    return false;
}

/** One LV2 format for the process's scans: making one loads every bundle
    in the standard folders. LV2_PATH's folders are searched as they come. */
juce::LV2PluginFormat& lv2Format()
{
    // The format is made on the first call and kept for the process. searched records the LV2_PATH
    // folders it has already searched, so a later call searches only folders added since, such as
    // those from addToLv2Path.
    static std::unique_ptr<juce::LV2PluginFormat> format;
    static juce::StringArray searched;

    if (format == nullptr)
        format = std::make_unique<juce::LV2PluginFormat>();

    for (const auto& folder : lv2PathFolders())
        if (! searched.contains (folder))
        {
            searched.add (folder);
            // Each new folder is searched on its own and not recursively (the first false).
            format->searchPathsForPlugins (juce::FileSearchPath (folder), false, false);
        }

    return *format;
}

/** Adds a folder to LV2_PATH unless JUCE searches it anyway or it is there
    already, so that this process's LV2 format and every worker started
    later search it. */
void addToLv2Path (const juce::File& folder)
{
    auto folders = lv2PathFolders();

    // Folders are compared by their full path text, so a standard folder or one already listed is
    // never appended a second time.
    if (isStandardLv2Folder (folder) || folders.contains (folder.getFullPathName()))
        return;

    // Overwrites LV2_PATH (the final 1) with the old folders plus this one, joined by colons: "/a"
    // becomes "/a:/b/plugins". Processes started after this inherit the new value.
    folders.add (folder.getFullPathName());
    ::setenv ("LV2_PATH", folders.joinIntoString (":").toRawUTF8(), 1);
}

/** JUCE's LV2 format searches the standard folders when it is made; the
    folders of LV2_PATH are added here. */
std::unique_ptr<juce::LV2PluginFormat> makeLv2Format()
{
    auto format = std::make_unique<juce::LV2PluginFormat>();
    const auto folders = lv2PathFolders();

    // The colon-separated LV2_PATH folders are re-joined with semicolons, the separator a
    // juce::FileSearchPath text is split on. With no folders the extra search is skipped.
    if (! folders.isEmpty())
        format->searchPathsForPlugins (juce::FileSearchPath (folders.joinIntoString (";")), false, false);

    return format;
}

std::vector<FoundPlugin> findLv2 (const juce::StringArray& uris, juce::String& error)
{
    std::vector<FoundPlugin> found;
    auto& format = lv2Format();

    for (int i = 0; i < uris.size(); ++i)
    {
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, uris[i]);

        // Every description found for a URI gets that URI's position as its index, so several
        // descriptions from one URI share an index.
        for (auto* description : descriptions)
            found.push_back ({ *description, description->fileOrIdentifier, description->name, i });
    }

    // The error is set only when no URI yielded anything; a partial result returns without one.
    if (found.empty())
        error = "No LV2 plug-in " + uris.joinIntoString (", ") + " was found (looked in the standard LV2 folders and LV2_PATH).";

    return found;
}

//==============================================================================
/** Every plug-in of a LADSPA library, each with its own channel counts
    and label (JUCE's own scan gives them the first one's channels). */
std::vector<FoundPlugin> findLadspa (const juce::File& library, juce::String& error)
{
    std::vector<FoundPlugin> found;
    int index = 0;

    // Indices count the library's plug-ins from 0 in scan order. The identifier is path#label, so
    // it can be passed back through the pick syntax.
    for (auto& plugin : LadspaFormat::scanLibrary (library, error))
        found.push_back ({ plugin.description, library.getFullPathName() + pickSeparator + plugin.label, plugin.label, index++ });

    return found;
}

std::vector<FoundPlugin> findVst3 (const juce::File& bundle, juce::String& error)
{
    std::vector<FoundPlugin> found;
    const auto descriptions = scanPluginBundle (bundle);

    // Every plug-in of the bundle gets the bundle path as its identifier; only the index and the
    // name tell them apart.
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
    // The first match wins: an exact label, a name with case ignored, or an index for an all-digit
    // pick. "2" therefore picks index 2 unless an earlier plug-in is labelled or named "2".
    for (auto& plugin : all)
        if (plugin.label == wanted || plugin.description.name.equalsIgnoreCase (wanted)
            || (wanted.containsOnly ("0123456789") && wanted.getIntValue() == plugin.index))
            return { plugin };

    // With no match, the error lists what the file holds as "index label", e.g. "0 amp, 1 delay".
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

    // When the VST3 format rules the file out, it is not loaded and the result stays empty.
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

    // Only the bundle's first plug-in is described, even when the bundle holds several.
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

    // The whole argument is tried as a file first, so a file whose name really contains '#' is
    // taken as it stands. Only when that does not exist is the text after the last '#' split off:
    // with /p/amps.so present, "/p/amps.so#2" gives that file and wanted "2".
    if (! file.exists() && pathOrUri.contains (pickSeparator))
    {
        const auto cut = pathOrUri.lastIndexOf (pickSeparator);
        const auto before = fileFor (pathOrUri.substring (0, cut));

        // When the part before '#' does not exist either, nothing is split off, so a URI with a
        // fragment stays whole.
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

        // The parent folder goes onto LV2_PATH before findLv2 runs, and lv2Format searches newly
        // added folders. Without this step, a bundle outside the standard folders would yield no
        // description.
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

    // With no pick, or with an empty result, the list is returned as it is.
    if (all.empty() || wanted.isEmpty())
        return all;

    return pick (std::move (all), wanted, file.getFullPathName(), error);
}

bool pathOrUriExists (const juce::String& pathOrUri)
{
    const auto cut = pathOrUri.lastIndexOf (pickSeparator);
    // cut > 0 keeps an argument that starts with '#' from counting as existing, because its empty
    // prefix would resolve to the working directory.
    return fileFor (pathOrUri).exists() || (cut > 0 && fileFor (pathOrUri.substring (0, cut)).exists())
        || looksLikeUri (pathOrUri);
}

juce::StringArray pluginCandidates (const juce::String& argument)
{
    const auto folder = fileFor (argument);

    // A file, a URI, a missing path or a bundle (either extension in the ';' list) stands for
    // itself.
    if (! folder.isDirectory() || folder.hasFileExtension (".vst3;.lv2"))
        return { argument };

    juce::StringArray found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();

        if (file.getFileName().startsWithChar ('.'))
            continue;

        // Plain folders are recursed into; bundles and all other files are added whole, and
        // bundles are never opened.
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
    // The manager takes ownership of each format added. The LV2 format is a fresh one built from
    // LV2_PATH, separate from the one lv2Format keeps for scanning.
    formats->addFormat (new juce::VST3PluginFormat());
    formats->addFormat (makeLv2Format().release());
    formats->addFormat (new LadspaFormat());
    return formats;
}

} // namespace kestrom
