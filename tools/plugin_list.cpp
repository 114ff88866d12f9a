/*
 * Runs the --list command. It checks that the path exists, then scans every candidate the path
 * yields and collects all the plug-ins found. Only after the scan does it build the hosting
 * formats. It then makes one instance of each plug-in, at 48 kHz with 512-sample blocks, to count
 * its parameters, and prints one fixed-width table on stdout. It returns usage for a missing path,
 * failed when no candidate gave a plug-in, and measured otherwise.
 */
#include "tools/plugin_list.h"
#include "client/plugin_scan.h"

#include <cstdio>

namespace kestrom
{

MeasureExit runList (const MeasureOptions& options)
{
    const auto& path = options.listPath;
    if (! pathOrUriExists (path))
    {
        // A relative PATH is resolved against the working directory, so the message shows the full
        // path that was looked for.
        std::fprintf (stderr, "kestrom-measure: --list: %s does not exist.\n",
                      juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName().toRawUTF8());
        return MeasureExit::usage;
    }

    // Scan everything first: an LV2 bundle outside the standard folders is
    // added to LV2_PATH by the scan, before the formats that make the
    // instances are built.
    std::vector<FoundPlugin> found;
    const auto candidates = pluginCandidates (path);

    for (const auto& candidate : candidates)
    {
        juce::String error;
        const auto plugins = findPlugins (candidate, error);

        // A candidate with no plug-ins reports the scan's error and the loop goes on; inserting
        // its empty result adds nothing.
        if (plugins.empty())
            std::fprintf (stderr, "kestrom-measure: %s\n", error.toRawUTF8());

        found.insert (found.end(), plugins.begin(), plugins.end());
    }

    if (found.empty())
        return MeasureExit::failed;

    const auto formats = makeHostingFormats();
    juce::String table;
    // The columns are 7, 28, 8 and 12 characters wide. Names are cut to 27 characters so that at
    // least one space always separates them from the channel column.
    table << juce::String ("format").paddedRight (' ', 7) << juce::String ("name").paddedRight (' ', 28)
          << juce::String ("in/out").paddedRight (' ', 8) << juce::String ("parameters").paddedRight (' ', 12) << "identifier\n";

    for (const auto& plugin : found)
    {
        // The parameter count needs an instance; one that cannot be made says so.
        juce::String reason;
        const auto instance = formats->createPluginInstance (plugin.description, 48000.0, 512, reason);
        // The reason an instance could not be made is not printed; the table shows "-" in the
        // parameter column instead.
        const auto parameters = instance != nullptr ? juce::String (instance->getParameters().size()) : juce::String ("-");

        table << plugin.description.pluginFormatName.paddedRight (' ', 7)
              << plugin.description.name.substring (0, 27).paddedRight (' ', 28)
              << (juce::String (plugin.description.numInputChannels) + "/" + juce::String (plugin.description.numOutputChannels)).paddedRight (' ', 8)
              << parameters.paddedRight (' ', 12) << plugin.identifier << "\n";
    }

    // The flush makes the table appear before any later output.
    std::fputs (table.toRawUTF8(), stdout);
    std::fflush (stdout);
    return MeasureExit::measured;
}

} // namespace kestrom
