#include "tools/batch_run.h"
#include "tools/measure_options.h"
#include "tools/measure_run.h"
#include "tools/plugin_list.h"

#include <juce_events/juce_events.h>

#include <cstdio>

#ifndef KESTROM_DEFAULT_PLUGIN
 #define KESTROM_DEFAULT_PLUGIN ""
#endif

// kestrom-measure: measures one plug-in (or, with --batch, many) with the kestrom-bench worker
// and leaves the report as JSON; see --help.
int main (int argc, char* argv[])
{
    // This thread becomes JUCE's message thread, where plug-ins are created.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    kestrom::MeasureOptions options;
    juce::String error;

    if (! kestrom::parseMeasureOptions (arguments, options, error))
    {
        std::fprintf (stderr, "kestrom-measure: %s\n", error.toRawUTF8());
        return (int) kestrom::MeasureExit::usage;
    }

    if (options.help)
    {
        std::fputs (kestrom::measureUsageText (KESTROM_DEFAULT_PLUGIN).toRawUTF8(), stdout);
        return (int) kestrom::MeasureExit::measured;
    }

    if (options.listPath.isNotEmpty())
        return (int) kestrom::runList (options);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    kestrom::MeasureSetup setup;
    setup.defaultPluginPath = KESTROM_DEFAULT_PLUGIN;
    setup.workerExecutable = self.getSiblingFile ("kestrom-bench");

    if (options.batch)
        return (int) kestrom::runBatch (options, setup, self);

    return (int) kestrom::runMeasurement (options, setup);
}
