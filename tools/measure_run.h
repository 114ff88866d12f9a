#pragma once

#include "tools/measure_options.h"

#include <juce_core/juce_core.h>

namespace kestrom
{

/** What the program knows from its build and its place on disk. */
struct MeasureSetup
{
    juce::String defaultPluginPath;     // measured when no PLUGIN is given; may be empty
    juce::File workerExecutable;        // kestrom-bench
};

/** Runs one measurement as the options say and returns its exit status.
    Scans the plug-in, checks the files, resolves --param and --sweep-param
    through an instance of the plug-in in this process (only when they are
    given), starts the worker, sends it the settings and then the load, and
    waits for a finished full report. Writes the JSON report and a summary.
    Progress and errors go to stderr, each error as one sentence. Runs on
    the message thread (plug-in instances are made there). */
MeasureExit runMeasurement (const MeasureOptions& options, const MeasureSetup& setup);

} // namespace kestrom
