/*
 * Runs one measurement from start to end. checkInputs scans the plug-in or builds the rig and
 * checks every file path before anything starts. resolveWithInstance turns --param and
 * --sweep-param into indices through a local instance, but only when they are given. A
 * kestrom-bench worker is then started, sent the settings, and polled for events until a
 * CompletionWatch reports the full report finished. A Prepared value carries what each step learns
 * to the next, and Console clears its live progress line before any error or note. The HTML page
 * and the JSON are written last, and a failed JSON write removes the page.
 */
#include "tools/measure_run.h"
#include "client/bench_client.h"
#include "client/plugin_scan.h"
#include "tools/completion_watch.h"
#include "tools/parameter_resolution.h"
#include "tools/report_html.h"
#include "tools/rig_file.h"
#include "rig/rig_state.h"
#include "tools/report_json.h"
#include "tools/report_summary.h"
#include "tools/response_eq.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace kestrom
{

namespace
{

// Each wait for a worker event lasts at most this long, so the deadline check and the clock redraw
// still come round about ten times a second while the worker is silent.
constexpr int eventWaitMs = 100;              // how often the progress line and the clock are looked at
// With the 100 ms wait, a silent worker's clock is redrawn on about every fifth empty wait.
constexpr double redrawIntervalMs = 500.0;    // the live line's clock moves this often without news
// Passed unchanged to setSettingSweep when no --sweep-param was given.
constexpr int noSweep = -1;
// Grace given to client.stop when the overall --timeout runs out; a stalled worker is stopped with
// 0 instead.
constexpr int timedOutStopGraceMs = 1000;    // a worker that is still measuring ends at once when told
// Stage text shown until the worker sends its first status; duringStage compares against it to
// word error messages.
const juce::String noStageYet { "starting the worker" };

/** "during the test sine", or what is known before the first stage. */
juce::String duringStage (const juce::String& stage)
{
    // Example: "the test sine" gives "during the test sine", while noStageYet gives "before it
    // reported a stage".
    return stage == noStageYet ? juce::String ("before it reported a stage") : "during " + stage;
}

/** stderr, where progress and errors go; the progress line is redrawn in
    place on a terminal and written as plain lines elsewhere. */
class Console
{
public:
    // Whether stderr is a terminal is decided once; only then is the progress line redrawn in
    // place with escape codes.
    explicit Console (bool quietMode) : quiet (quietMode), live (isatty (STDERR_FILENO) != 0) {}

    // An unfinished live line is wiped on every return path of runMeasurement, since the Console
    // lives on its stack.
    ~Console() { endLine(); }

    void error (const juce::String& sentence)
    {
        // Clearing the live line first keeps the message from being appended to the progress text.
        endLine();
        std::fprintf (stderr, "kestrom-measure: %s\n", sentence.toRawUTF8());
        std::fflush (stderr);
    }

    void note (const juce::String& text)
    {
        endLine();
        std::fprintf (stderr, "%s\n", text.toRawUTF8());
        std::fflush (stderr);
    }

    /** Shows the current stage; on a terminal also called to move the clock. */
    void progress (const juce::String& stage, double elapsedMs, bool stageChanged)
    {
        if (quiet)
            return;

        // Example: 12345 ms and stage "the test sine" give "[  12.3 s] the test sine"; the seconds
        // are padded to six characters so the stage text does not shift.
        const auto text = "[" + juce::String (elapsedMs / 1000.0, 1).paddedLeft (' ', 6) + " s] " + stage;

        if (live)
        {
            // An unchanged stage is redrawn only after 500 ms since the last draw: last drawn at
            // 1000 ms, a call at 1400 is skipped and one at 1500 draws.
            if (! stageChanged && elapsedMs - lastDrawMs < redrawIntervalMs)
                return;

            // The carriage return goes back to column 0 and the erase-to-end code removes any tail
            // left by a longer earlier line.
            std::fprintf (stderr, "\r\033[K%s", text.toRawUTF8());
            lineOpen = true;
            lastDrawMs = elapsedMs;
        }
        else if (stageChanged)
        {
            // Off a terminal only stage changes are written, one line each, so a log gets no clock
            // ticks.
            std::fprintf (stderr, "%s\n", text.toRawUTF8());
        }

        std::fflush (stderr);
    }

    /** Clears the live line so that what follows starts on a clean line. */
    void endLine()
    {
        if (lineOpen)
            std::fprintf (stderr, "\r\033[K");
        lineOpen = false;
        std::fflush (stderr);
    }

private:
    const bool quiet;
    const bool live;
    bool lineOpen = false;
    double lastDrawMs = 0.0;
};

double nowMs()
{
    // Only differences of this counter are used, for the elapsed clock and the deadline.
    return juce::Time::getMillisecondCounterHiRes();
}

juce::File fileFromArgument (const juce::String& path)
{
    // A relative path is taken from the current folder; an absolute one stands as given.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** Everything about the plug-in and its settings that must be known before
    the worker starts. */
struct Prepared
{
    // The plug-in or rig description as XML text; the worker gets it through client.load, and
    // resolveWithInstance parses it back.
    juce::String descriptionXml;
    juce::String pluginName;
    juce::String identifier;                // the bundle path, URI, path#label or rig file
    juce::File plugin;                      // the rig file (unused for a plug-in)
    // From the --state file or built from the rig; empty leaves the plug-in's default state.
    juce::MemoryBlock state;
    std::vector<float> parameterValues;     // empty: leave the plug-in's own values
    int sweepIndex = noSweep;
    juce::File audio;
    juce::File json;                        // unused when the JSON goes to stdout
    juce::File html;                        // unused without --html
};

/** Reads the rig file and builds the rig's description and state. */
bool prepareRig (const MeasureOptions& options, Prepared& prepared, juce::String& error)
{
    prepared.plugin = fileFromArgument (options.rigPath);
    RigFile rig;
    // The rig text is parsed with the rig file's folder at hand; a missing file skips parsing and
    // gets its own message below.
    if (! prepared.plugin.existsAsFile()
        || ! parseRigFile (prepared.plugin.loadFileAsString(), prepared.plugin.getParentDirectory(), rig, error))
    {
        // Whatever the parser put in error is kept behind the option and path, except for a
        // missing file, whose message replaces it.
        error = "--rig " + prepared.plugin.getFullPathName() + ": "
              + (prepared.plugin.existsAsFile() ? error : juce::String ("the file does not exist."));
        return false;
    }

    // The rig is built at the requested rate and block size, giving both the description the
    // worker loads and the state it receives.
    if (! buildRigFromFile (rig, options.sampleRate, options.blockSize, prepared.descriptionXml, prepared.state, error))
    {
        error = "--rig " + prepared.plugin.getFullPathName() + ": " + error;
        return false;
    }

    // Example: a rig file "chain.rig" with no name of its own is reported as "chain".
    prepared.pluginName = rig.name.isNotEmpty() ? rig.name : prepared.plugin.getFileNameWithoutExtension();
    prepared.identifier = prepared.plugin.getFullPathName();
    return true;
}

/** Scans the plug-in bundle and reads its state file. */
bool preparePlugin (const MeasureOptions& options, const MeasureSetup& setup, Prepared& prepared, juce::String& error)
{
    // An explicit PLUGIN always wins over the build's default.
    const auto pluginPath = options.pluginPath.isNotEmpty() ? options.pluginPath : setup.defaultPluginPath;

    if (pluginPath.isEmpty())
    {
        error = "No PLUGIN was given and this build has no default plug-in; name a .vst3, an .lv2, a URI or a LADSPA .so.";
        return false;
    }

    // A bundle or library can hold several plug-ins, and exactly one is needed; with none found,
    // error is left as findPlugins set it.
    const auto found = findPlugins (pluginPath, error);

    if (found.size() > 1)
    {
        juce::StringArray choices;
        for (const auto& plugin : found)
            choices.add (juce::String (plugin.index) + " " + plugin.label);

        // Example: "fx.so holds 2 plug-ins (0 Delay, 1 Echo); name one as PATH#LABEL_OR_INDEX."
        error = pluginPath + " holds " + juce::String ((int) found.size()) + " plug-ins (" + choices.joinIntoString (", ")
                + "); name one as PATH#LABEL_OR_INDEX.";
    }

    // Covers both none found and several found.
    if (found.size() != 1)
        return false;

    prepared.pluginName = found.front().description.name;
    prepared.identifier = found.front().identifier;
    prepared.descriptionXml = descriptionText (found.front().description);

    if (options.statePath.isNotEmpty())
    {
        const auto stateFile = fileFromArgument (options.statePath);

        // The state is read as raw bytes and handed on unchanged to the worker and to the local
        // instance.
        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (prepared.state))
        {
            error = "--state: cannot read the file " + stateFile.getFullPathName() + ".";
            return false;
        }
    }

    return true;
}

bool checkInputs (const MeasureOptions& options, const MeasureSetup& setup, Prepared& prepared, juce::String& error)
{
    // A rig and a plug-in are never both prepared; --rig wins when given.
    if (options.rigPath.isNotEmpty() ? ! prepareRig (options, prepared, error) : ! preparePlugin (options, setup, prepared, error))
        return false;

    if (options.audioPath.isNotEmpty())
    {
        prepared.audio = fileFromArgument (options.audioPath);
        // The audio file is opened here only to prove it reads as audio; the reader is dropped at
        // the end of the block, and the worker gets the path.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader;

        if (prepared.audio.existsAsFile())
            reader.reset (formats.createReaderFor (prepared.audio));

        if (reader == nullptr)
        {
            error = "--audio: cannot read " + prepared.audio.getFullPathName()
                    + (prepared.audio.existsAsFile() ? " as audio (WAV, AIFF, FLAC or Ogg Vorbis)." : ", it does not exist.");
            return false;
        }
    }

    // "-" sends the JSON to stdout, so there is no file to check.
    if (options.jsonPath != "-")
    {
        prepared.json = options.jsonPath.isNotEmpty()
                            ? fileFromArgument (options.jsonPath)
                            : fileFromArgument (juce::File::createLegalFileName (prepared.pluginName) + ".kestrom.json");

        // Paths are checked before measuring so that a long run does not end on a missing folder;
        // whether the file can actually be written is only found out at the end.
        if (! prepared.json.getParentDirectory().isDirectory())
        {
            error = "--json: the folder " + prepared.json.getParentDirectory().getFullPathName() + " does not exist.";
            return false;
        }

        if (prepared.json.isDirectory())
        {
            error = "--json: " + prepared.json.getFullPathName() + " is a folder, not a file.";
            return false;
        }
    }

    if (options.htmlPath.isNotEmpty())
    {
        prepared.html = fileFromArgument (options.htmlPath);

        if (! prepared.html.getParentDirectory().isDirectory() || prepared.html.isDirectory())
        {
            error = "--html: " + (prepared.html.isDirectory() ? prepared.html.getFullPathName() + " is a folder, not a file."
                                                              : "the folder " + prepared.html.getParentDirectory().getFullPathName()
                                                                    + " does not exist.");
            return false;
        }
    }

    return true;
}

// Declared ahead because resolveWithInstance calls it for both a rig and a plug-in.
MeasureExit resolveAgainst (juce::AudioProcessor& instance, const MeasureOptions& options, Prepared& prepared, juce::String& error);

/** Turns --param and --sweep-param into indices and values with an
    instance of the plug-in in this process. Only made when needed, since a
    faulty plug-in crashing here takes the tool with it. Returns the exit
    status to stop with, or measured to go on. */
MeasureExit resolveWithInstance (const MeasureOptions& options, Prepared& prepared, juce::String& error)
{
    // No instance is made, and nothing can crash here, when nothing needs resolving.
    if (options.parameters.empty() && options.sweepParameter.isEmpty())
        return MeasureExit::measured;

    // The local rig is built from the same state the worker gets, so the resolved indices refer to
    // the same flattened parameter list.
    if (options.rigPath.isNotEmpty())
    {
        // The rig's own flattened parameter list, from the rig built here.
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        juce::String reason;
        auto rig = createRig (prepared.state, formats, options.sampleRate, options.blockSize, reason);
        if (rig == nullptr)
        {
            error = "The rig " + prepared.plugin.getFullPathName() + " could not be built: " + reason;
            return MeasureExit::failed;
        }
        return resolveAgainst (*rig, options, prepared, error);
    }

    juce::PluginDescription description;
    // The description is read back from the same XML the worker will load, so both sides host the
    // same plug-in.
    const auto xml = juce::parseXML (prepared.descriptionXml);

    if (xml == nullptr || ! description.loadFromXml (*xml))
    {
        error = "The description of " + prepared.identifier + " could not be read back.";
        return MeasureExit::failed;
    }

    juce::String reason;
    auto instance = makeHostingFormats()->createPluginInstance (description, options.sampleRate, options.blockSize, reason);

    if (instance == nullptr)
    {
        error = "The plug-in " + prepared.identifier + " failed to load: "
                + (reason.isNotEmpty() ? reason : juce::String ("JUCE gave no reason")) + ".";
        return MeasureExit::failed;
    }

    // The state is applied first, so the values resolveParameterValues copies for unassigned
    // parameters are the ones that state sets.
    if (prepared.state.getSize() > 0)
        instance->setStateInformation (prepared.state.getData(), (int) prepared.state.getSize());

    return resolveAgainst (*instance, options, prepared, error);
}

MeasureExit resolveAgainst (juce::AudioProcessor& instance, const MeasureOptions& options, Prepared& prepared, juce::String& error)
{
    juce::String reason;
    // A copy, so that batch filtering leaves the options untouched.
    auto assignments = options.parameters;

    if (options.paramsWherePresent)
    {
        // A batch gives every plug-in the same --param; each takes the ones it has.
        juce::String absent;
        // Example: --param Mix=0.5 --param Drive=1 on a plug-in that has only Mix keeps just Mix;
        // the lookup's error text is thrown away.
        assignments.erase (std::remove_if (assignments.begin(), assignments.end(),
                                           [&] (const ParameterAssignment& a) { return findParameterIndex (instance, a.parameter, absent) < 0; }),
                           assignments.end());
    }

    // A bad name or value counts as a command-line fault, hence usage; if filtering left nothing,
    // parameterValues stays empty and the plug-in keeps its own values.
    if (! assignments.empty() && ! resolveParameterValues (instance, assignments, prepared.parameterValues, error))
        return MeasureExit::usage;

    if (options.sweepParameter.isNotEmpty())
    {
        prepared.sweepIndex = findParameterIndex (instance, options.sweepParameter, reason);

        if (prepared.sweepIndex < 0)
        {
            error = "--sweep-param " + options.sweepParameter + ": " + reason;
            return MeasureExit::usage;
        }
    }

    return MeasureExit::measured;
}

bool sendSettings (BenchClient& client, const MeasureOptions& options, const Prepared& prepared)
{
    // The settings go before the load, and the chain stops at the first send that fails, which
    // runMeasurement reports as the worker having stopped; the audio file and parameter values are
    // sent only when present.
    return client.setAudioSettings (options.sampleRate, options.blockSize)
        && client.setTestSignal (options.toneHz, options.levelDb)
        && client.setSettingSweep (prepared.sweepIndex, options.sweepSteps)
        && (prepared.audio == juce::File() || client.setAudioFile (prepared.audio))
        && client.setViews (options.viewsMask, options.hammersteinLevelDb)
        && (prepared.parameterValues.empty() || client.setParameters (prepared.parameterValues))
        && client.load (prepared.descriptionXml, prepared.state, options.sampleRate, options.blockSize);
}

void writeText (std::FILE* stream, const juce::String& text)
{
    // Flushed at once so that stdout and stderr text appear in order when both go to one terminal.
    std::fputs (text.toRawUTF8(), stream);
    std::fflush (stream);
}

} // namespace

MeasureExit runMeasurement (const MeasureOptions& options, const MeasureSetup& setup)
{
    Console console (options.quiet);
    Prepared prepared;
    juce::String error;

    if (! checkInputs (options, setup, prepared, error))
    {
        console.error (error);
        return MeasureExit::usage;
    }

    if (const auto status = resolveWithInstance (options, prepared, error); status != MeasureExit::measured)
    {
        console.error (error);
        return status;
    }

    if (! setup.workerExecutable.existsAsFile())
    {
        console.error ("The worker " + setup.workerExecutable.getFullPathName() + " is missing; build kestrom-bench beside kestrom-measure.");
        return MeasureExit::failed;
    }

    BenchClient client;
    // Seconds are rounded up to whole milliseconds, e.g. 0.0004 s gives 1 ms, so a small positive
    // time-out never becomes 0.
    client.setStallTimeout ((int) std::ceil (options.stallTimeoutSeconds * 1000.0));
    const double startMs = nowMs();
    // The deadline counts from before the worker is started, so its start-up and the settings
    // count against --timeout.
    const double deadlineMs = startMs + options.timeoutSeconds * 1000.0;

    if (! client.start (setup.workerExecutable))
    {
        console.error ("The worker " + setup.workerExecutable.getFullPathName() + " could not be started.");
        return MeasureExit::failed;
    }

    if (! sendSettings (client, options, prepared))
    {
        console.error ("The worker stopped before it could be given the plug-in.");
        return MeasureExit::failed;
    }

    CompletionWatch watch;
    std::shared_ptr<const InspectionReport> lastReport;
    juce::String stage = noStageYet;
    console.progress (stage, 0.0, true);

    while (! watch.finished())
    {
        // The deadline is checked before each wait, so a run overshoots it by at most about one
        // wait and the handling of one event.
        if (nowMs() >= deadlineMs)
        {
            console.error ("No finished full report within " + juce::String (options.timeoutSeconds, 1)
                           + " s (--timeout); the worker was at \"" + stage + "\".");
            client.stop (timedOutStopGraceMs);
            return MeasureExit::timedOut;
        }

        const auto event = client.nextEvent (eventWaitMs);

        // With no event within the wait, only the clock moves.
        if (! event.has_value())
        {
            console.progress (stage, nowMs() - startMs, false);
            continue;
        }

        switch (event->kind)
        {
            case BenchEvent::Kind::hello:
                if (options.printWorkerPid)
                    console.note ("kestrom-measure: worker process " + juce::String (event->processId));
                break;

            case BenchEvent::Kind::status:
                stage = event->text;
                console.progress (stage, nowMs() - startMs, true);
                break;

            case BenchEvent::Kind::report:
                // The watch decides when the report counts as finished; the newest report is kept
                // either way, and that is the one written out.
                watch.reportArrived (event->busy, *event->report);
                lastReport = event->report;
                break;

            case BenchEvent::Kind::loadFailed:
                console.error ("The plug-in " + prepared.identifier + " failed to load in the worker: "
                               + event->text);
                return MeasureExit::failed;

            case BenchEvent::Kind::connectionLost:
            {
                // How the worker ended; when this is empty, no parentheses are added to the
                // message.
                const auto how = event->ended.describe();
                console.error ("The worker died " + duringStage (stage) + (how.isNotEmpty() ? " (" + how + ")" : juce::String())
                               + " while measuring " + prepared.pluginName + ".");
                return MeasureExit::failed;
            }

            case BenchEvent::Kind::stalled:
                // A stalled worker gets no grace before it is ended.
                client.stop (0);
                console.error ("The worker made no progress for " + juce::String (options.stallTimeoutSeconds, 1)
                               + " s (--stall-timeout) " + duringStage (stage) + " while measuring " + prepared.pluginName
                               + "; it was ended.");
                return MeasureExit::timedOut;
        }
    }

    // The worker is stopped before anything is written, since the report is already in hand.
    client.stop();
    console.endLine();
    const auto& report = *lastReport;
    // The one EQ fit of the main response is shared by the JSON, the HTML page and the summary.
    const auto eqFit = fitMainResponse (report, options.sampleRate);
    const auto json = reportJsonText (report, &eqFit) + "\n";
    const bool jsonToStdout = options.jsonPath == "-";

    // The page goes first, so that a JSON that cannot be written takes it
    // back: nothing is left behind unless the run ends measured.
    if (options.htmlPath.isNotEmpty())
    {
        HtmlPageFacts facts { prepared.pluginName, prepared.identifier, options.sampleRate, options.blockSize,
                              eqFit, juce::Time::getCurrentTime().toString (true, true, false, true) };

        if (! prepared.html.replaceWithText (reportHtmlPage (report, facts)))
        {
            console.error ("--html: cannot write " + prepared.html.getFullPathName() + ".");
            return MeasureExit::usage;
        }
    }

    if (jsonToStdout)
        writeText (stdout, json);
    else if (! prepared.json.replaceWithText (json))
    {
        // The page written just before is removed, so a failed run leaves no report behind.
        if (options.htmlPath.isNotEmpty())
            prepared.html.deleteFile();

        console.error ("--json: cannot write " + prepared.json.getFullPathName() + ".");
        return MeasureExit::usage;
    }

    if (! options.quiet)
    {
        juce::String summary;
        summary << prepared.pluginName << " at " << juce::String (options.sampleRate, 0) << " Hz, block "
                << options.blockSize << ": full pass in " << juce::String (report.passMs / 1000.0, 1) << " s, all stages in "
                << juce::String ((nowMs() - startMs) / 1000.0, 1) << " s\n"
                << summariseReport (report, &eqFit);

        if (! jsonToStdout)
            summary << "JSON report: " << prepared.json.getFullPathName() << "\n";

        if (options.htmlPath.isNotEmpty())
            summary << "HTML report: " << prepared.html.getFullPathName() << "\n";

        // With the JSON on stdout the summary goes to stderr, so a piped JSON holds nothing else.
        writeText (jsonToStdout ? stderr : stdout, summary);
    }

    return MeasureExit::measured;
}

} // namespace kestrom
