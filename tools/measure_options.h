#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kestrom
{

/** Exit status of kestrom-measure. */
enum class MeasureExit : int
{
    measured = 0,     // a full report arrived and every stage it started finished
    failed = 1,       // the plug-in did not load, or the worker could not start or died
    usage = 2,        // bad command line or an unreadable file
    timedOut = 3,     // no finished full report within the time-out, or the worker stalled
};

/** One --param as typed: the parameter (a name or an index) and the value
    (a normalised number from 0 to 1, or a text the parameter understands).
    Resolved against the plug-in itself, see parameter_resolution.h. */
struct ParameterAssignment
{
    juce::String parameter;
    juce::String value;
};

/** Everything the command line says. The defaults are the ones --help lists. */
struct MeasureOptions
{
    juce::String pluginPath;                  // empty: the built-in default plug-in
    double sampleRate = 48000.0;
    int blockSize = 512;
    float toneHz = 1000.0f;
    float levelDb = -12.0f;
    std::vector<ParameterAssignment> parameters;
    juce::String statePath;
    juce::String rigPath;                     // a rig file: a chain or difference of plug-ins instead of PLUGIN
    juce::String sweepParameter;              // empty: no setting sweep
    int sweepSteps = 9;
    juce::String audioPath;
    int viewsMask = 0;                        // bit 0 Hammerstein, bit 1 reverb, bit 2 timing
    float hammersteinLevelDb = -12.0f;
    double timeoutSeconds = 600.0;
    double stallTimeoutSeconds = 30.0;        // no progress for this long ends the worker
    juce::String jsonPath;                    // empty: a file named after the plug-in; "-": stdout
    juce::String htmlPath;                    // empty: no HTML page
    bool quiet = false;
    bool help = false;
    bool printWorkerPid = false;              // hidden: tests find the worker to kill it
    bool paramsWherePresent = false;          // hidden, set by --batch: a --param the plug-in lacks is skipped

    // --list and --batch (see batch_run.h)
    juce::String listPath;                    // --list PATH: print what PATH holds and stop
    bool batch = false;                       // --batch: measure every plug-in the paths hold
    juce::StringArray batchPaths;             // the paths after --batch, in order
    int jobs = 0;                             // plug-ins measured at once; 0: the number of cores
    juce::String outDir;                      // empty: the current folder
};

/** Parses the arguments after the program name. Returns false with `error`
    set to one sentence naming the option at fault; `options` then holds
    what was parsed before it. Only the syntax and ranges are checked here:
    files and parameter names are checked once the plug-in is at hand. */
bool parseMeasureOptions (const juce::StringArray& arguments, MeasureOptions& options, juce::String& error);

/** The --help text: usage, every option with its default, and the exit codes. */
juce::String measureUsageText (const juce::String& defaultPluginPath);

} // namespace kestrom
