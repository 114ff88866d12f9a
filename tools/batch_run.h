#pragma once

#include "tools/measure_options.h"
#include "tools/measure_run.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kestrom
{

/** One row of a batch: one plug-in, or one path that held none. */
struct BatchRow
{
    juce::String name;              // the plug-in's name, or the file's name when it is none
    juce::String format;            // VST3, LV2, LADSPA, or empty
    juce::String target;            // what the measuring process was given: path, URI or path#label
    juce::String verdict;           // one of the verdict texts below
    juce::String reason;            // the measuring process's last sentence, empty when measured
    bool latencyFound = false;
    double latencySamples = 0.0;
    double gainDb = 0.0;            // loudness gain
    double thdPercent = 0.0;
    double seconds = 0.0;           // wall-clock time of its measurement
    juce::String jsonFile;          // empty unless measured
};

/** The verdict texts of a row. */
namespace verdict
{
constexpr const char* measured = "measured";
constexpr const char* loadFailed = "load failed";
constexpr const char* crashed = "crashed";
constexpr const char* hung = "hung";
constexpr const char* notAPlugin = "not a plug-in";
constexpr const char* failed = "failed";
} // namespace verdict

/** How a measuring process ended, as waitpid told it. */
struct ChildEnd
{
    bool exited = false;            // exited by itself: status is its exit status
    int status = 0;
    bool killedByBatch = false;     // the batch ended it after its time ran out
};

/** The verdict for a measuring process that ended so, given the last
    sentence it printed: an exit with status 3 or a kill by the batch is a
    hang, a signal or a worker that died is a crash, a plug-in the worker
    refused is a load failure. */
juce::String verdictFor (const ChildEnd& end, const juce::String& lastSentence);

/** The summary as a fixed-width text table, one line per row, a header
    and a closing count. */
juce::String summaryTable (const std::vector<BatchRow>& rows);

/** The summary as CSV (RFC 4180 quoting), with a header line. Numbers
    that were not measured are empty. */
juce::String summaryCsv (const std::vector<BatchRow>& rows);

/** Runs --batch: finds every plug-in the paths hold, measures each with
    its own kestrom-measure process (and so its own worker), `--jobs` at a
    time, with the other options, writes one JSON per plug-in and
    summary.csv into --out-dir, prints the table on stdout and a progress
    line on stderr. A process that outlives its --timeout by a grace is
    killed. Returns measured when every plug-in was measured, failed when
    any was not, usage for a path that does not exist or a missing
    --out-dir. Message thread (plug-ins are scanned there). */
MeasureExit runBatch (const MeasureOptions& options, const MeasureSetup& setup, const juce::File& measureExecutable);

} // namespace kestrom
