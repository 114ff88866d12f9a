/*
 * Runs kestrom-measure as a separate process for each plug-in found under the batch paths, up to a
 * chosen number at once, and writes the outcomes to a table on stdout and to summary.csv in the
 * output folder. runBatch expands every path into candidates and plug-ins and gives each its own
 * JSON and log file. It then loops: it starts processes while slots are free, polls them with
 * waitpid, kills any that run past the timeout plus a grace period, and passes ended ones to
 * verdictFor and readFigures. A non-empty verdict in a Job's row marks that job as finished, and
 * BatchProgress reports on stderr meanwhile.
 */
#include "tools/batch_run.h"
#include "client/plugin_scan.h"

#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so each child inherits this process's environment.
extern char** environ;

namespace kestrom
{

namespace
{

constexpr int pollMs = 50;                       // how often running processes are looked at
constexpr double killGraceSeconds = 30.0;        // beyond --timeout before a process is killed: it ends its own worker first
constexpr double redrawIntervalMs = 500.0;       // the live progress line's clock moves this often
const juce::String csvName { "summary.csv" };

/** One plug-in to measure, and then how it went. */
struct Job
{
    // An empty verdict means the job has not started or is still running. Once set, the polling
    // loop skips the job.
    BatchRow row;
    juce::File json;
    juce::File log;
    // Stays 0 until a spawn succeeds, so 0 also marks a spawn that failed.
    pid_t pid = 0;
    double startMs = 0.0;
    // Set once SIGKILL is sent, so it is sent only once and the end is reported as killed by the
    // batch.
    bool killed = false;
};

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::String number (double value, int decimals)
{
    return juce::String (value, decimals);
}

/** The options every measuring process gets, as they were given. */
juce::StringArray usualOptions (const MeasureOptions& o)
{
    juce::StringArray a;
    // Numbers go out with three decimal places, so finer digits of a value never reach the child.
    a.addArray ({ "--rate", number (o.sampleRate, 3), "--block", juce::String (o.blockSize), "--tone", number (o.toneHz, 3),
                  "--level", number (o.levelDb, 3), "--timeout", number (o.timeoutSeconds, 3),
                  "--stall-timeout", number (o.stallTimeoutSeconds, 3) });

    for (const auto& p : o.parameters)
        a.addArray ({ "--param", p.parameter + "=" + p.value });

    if (o.sweepParameter.isNotEmpty())
        a.addArray ({ "--sweep-param", o.sweepParameter, "--steps", juce::String (o.sweepSteps) });

    // The audio path is made absolute against this process's working directory.
    if (o.audioPath.isNotEmpty())
        a.addArray ({ "--audio", juce::File::getCurrentWorkingDirectory().getChildFile (o.audioPath).getFullPathName() });

    // Mask bits: 1 hammerstein, 2 reverb, 4 timing. The Hammerstein level is passed whenever any
    // view is asked for.
    if (o.viewsMask != 0)
    {
        juce::StringArray views;
        if ((o.viewsMask & 1) != 0) views.add ("hammerstein");
        if ((o.viewsMask & 2) != 0) views.add ("reverb");
        if ((o.viewsMask & 4) != 0) views.add ("timing");
        a.addArray ({ "--views", views.joinIntoString (","), "--hammerstein-level", number (o.hammersteinLevelDb, 3) });
    }

    a.addArray ({ "--quiet", "--params-where-present" });
    return a;
}

/** Starts one measuring process with its output going to its log file. */
pid_t spawn (const juce::File& executable, const juce::StringArray& arguments, const juce::File& log)
{
    // texts owns the strings, so the pointers in argv stay valid through posix_spawn. argv[0] is
    // the executable path and the list ends with nullptr, as exec requires.
    std::vector<std::string> texts { executable.getFullPathName().toStdString() };
    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // stdin reads /dev/null and stdout goes to the log, created or truncated with mode 0644.
    // stderr is duplicated onto stdout, so both streams land in the same file.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    pid_t pid = 0;
    const int result = posix_spawn (&pid, texts.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // 0 stands for failure, and callers treat a pid of 0 as never started.
    return result == 0 ? pid : 0;
}

/** The last "kestrom-measure: ..." sentence of a log, without the prefix. */
juce::String lastSentence (const juce::File& log)
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());

    // Scanned from the end so the last matching line wins. An empty or missing log yields no lines
    // and so an empty result.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].startsWith ("kestrom-measure: "))
            return lines[i].fromFirstOccurrenceOf ("kestrom-measure: ", false, false).trim();

    return {};
}

/** Fills the row's figures from the JSON report a measuring process wrote. */
void readFigures (BatchRow& row, const juce::File& json)
{
    // A missing or unparsable file gives a void var, so every property falls back to the default
    // given here: false or zero.
    const auto report = juce::JSON::parse (json);
    const auto analysis = report.getProperty ("analysis", {});
    row.latencyFound = (bool) analysis.getProperty ("latencyFound", false);
    row.latencySamples = (double) analysis.getProperty ("latencySamples", 0.0);
    row.thdPercent = (double) analysis.getProperty ("thdPercent", 0.0);
    row.gainDb = (double) report.getProperty ("loudnessGainDb", 0.0);
}

/** A file name for a plug-in's JSON that no other row of this batch uses. */
juce::File uniqueJson (const juce::File& folder, const juce::String& name, juce::StringArray& used)
{
    // An empty name becomes "plugin". Repeats are compared ignoring case and get " (2)", " (3)"
    // and so on, so a second "Comp" becomes "Comp (2).kestrom.json".
    const auto base = juce::File::createLegalFileName (name.isNotEmpty() ? name : juce::String ("plugin"));
    auto candidate = base;

    for (int n = 2; used.contains (candidate, true); ++n)
        candidate = base + " (" + juce::String (n) + ")";

    used.add (candidate);
    return folder.getChildFile (candidate + ".kestrom.json");
}

/** stderr: one line redrawn in place on a terminal, a line per finished
    plug-in elsewhere. */
class BatchProgress
{
public:
    // live is true when stderr is a terminal.
    explicit BatchProgress (int totalJobs) : total (totalJobs), live (isatty (STDERR_FILENO) != 0) {}

    void show (double elapsedMs, int done, int notMeasured, const juce::StringArray& running, bool changed)
    {
        // On a terminal an unchanged state is redrawn at most every redrawIntervalMs so the clock
        // moves. Elsewhere only changes are printed, one line each.
        if (live && ! changed && elapsedMs - lastDrawMs < redrawIntervalMs)
            return;

        if (! live && ! changed)
            return;

        juce::String text;
        text << "[" << juce::String (elapsedMs / 1000.0, 1).paddedLeft (' ', 6) << " s] " << done << " of " << total
             << " done";
        if (notMeasured > 0)
            text << " (" << notMeasured << " not measured)";
        if (! running.isEmpty())
            text << ", measuring " << running.joinIntoString (", ");

        // "\r\033[K" returns to the start of the line and clears it before the new text is drawn.
        if (live)
            std::fprintf (stderr, "\r\033[K%s", text.toRawUTF8());
        else
            std::fprintf (stderr, "%s\n", text.toRawUTF8());

        std::fflush (stderr);
        lastDrawMs = elapsedMs;
    }

    void end()
    {
        // Clears the live line so later output starts on an empty line.
        if (live)
            std::fprintf (stderr, "\r\033[K");
        std::fflush (stderr);
    }

private:
    const int total;
    const bool live;
    // Starts far in the past, so the first unchanged call on a terminal draws at once.
    double lastDrawMs = -1.0e9;
};

juce::String csvField (const juce::String& text)
{
    // A field is quoted only when it holds a comma, a quote or a line break. Inner quotes are
    // doubled, so a"b becomes "a""b".
    if (! text.containsAnyOf (",\"\n\r"))
        return text;

    return "\"" + text.replace ("\"", "\"\"") + "\"";
}

} // namespace

//==============================================================================
juce::String verdictFor (const ChildEnd& end, const juce::String& lastSentence)
{
    // A kill by the batch counts as hung before anything else is considered, since the process
    // then ends on a signal without exiting.
    if (end.killedByBatch)
        return verdict::hung;

    if (! end.exited)
        return verdict::crashed;   // the measuring process itself went down with the plug-in

    // For a failed exit the last sentence decides: "died" means crashed, and "failed to load"
    // means a load failure. Any exit code not listed counts as failed.
    switch (end.status)
    {
        case (int) MeasureExit::measured: return verdict::measured;
        case (int) MeasureExit::timedOut: return verdict::hung;
        case (int) MeasureExit::failed:
            if (lastSentence.contains ("died"))
                return verdict::crashed;
            if (lastSentence.contains ("failed to load"))
                return verdict::loadFailed;
            return verdict::failed;
        default:
            return verdict::failed;
    }
}

juce::String summaryTable (const std::vector<BatchRow>& rows)
{
    juce::String text;
    text << juce::String ("name").paddedRight (' ', 28) << juce::String ("format").paddedRight (' ', 8)
         << juce::String ("latency").paddedLeft (' ', 9) << juce::String ("gain dB").paddedLeft (' ', 9)
         << juce::String ("THD %").paddedLeft (' ', 10) << "  " << juce::String ("verdict").paddedRight (' ', 14)
         << juce::String ("seconds").paddedLeft (' ', 8) << "\n";

    int measured = 0;

    for (const auto& row : rows)
    {
        const bool ok = row.verdict == verdict::measured;
        measured += ok ? 1 : 0;
        // Names are cut to 27 characters so a space always separates them from the format column.
        // Figures appear only for measured rows and "-" otherwise, and latency reads none when it
        // was not found.
        text << row.name.substring (0, 27).paddedRight (' ', 28) << row.format.paddedRight (' ', 8)
             << (ok ? (row.latencyFound ? number (row.latencySamples, 1) : juce::String ("none")) : juce::String ("-")).paddedLeft (' ', 9)
             << (ok ? number (row.gainDb, 2) : juce::String ("-")).paddedLeft (' ', 9)
             << (ok ? number (row.thdPercent, 4) : juce::String ("-")).paddedLeft (' ', 10) << "  "
             << row.verdict.paddedRight (' ', 14) << number (row.seconds, 1).paddedLeft (' ', 8) << "\n";
    }

    text << measured << " of " << (int) rows.size() << " measured.\n";
    return text;
}

juce::String summaryCsv (const std::vector<BatchRow>& rows)
{
    juce::String text ("name,format,target,latency_samples,gain_db,thd_percent,verdict,seconds,json,reason\n");

    for (const auto& row : rows)
    {
        const bool ok = row.verdict == verdict::measured;
        // For rows not measured the figure columns stay empty, so numeric columns never hold
        // placeholder text.
        text << csvField (row.name) << "," << csvField (row.format) << "," << csvField (row.target) << ","
             << (ok && row.latencyFound ? number (row.latencySamples, 2) : juce::String()) << ","
             << (ok ? number (row.gainDb, 3) : juce::String()) << "," << (ok ? number (row.thdPercent, 5) : juce::String()) << ","
             << csvField (row.verdict) << "," << number (row.seconds, 2) << "," << csvField (row.jsonFile) << ","
             << csvField (row.reason) << "\n";
    }

    return text;
}

MeasureExit runBatch (const MeasureOptions& options, const MeasureSetup&, const juce::File& measureExecutable)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto outDir = options.outDir.isNotEmpty() ? here.getChildFile (options.outDir) : here;

    // Both checks run before any process starts, and either one ends the batch with usage.
    if (! outDir.isDirectory())
    {
        std::fprintf (stderr, "kestrom-measure: --out-dir: the folder %s does not exist.\n", outDir.getFullPathName().toRawUTF8());
        return MeasureExit::usage;
    }

    for (const auto& path : options.batchPaths)
        if (! pathOrUriExists (path))
        {
            std::fprintf (stderr, "kestrom-measure: --batch: %s does not exist.\n", here.getChildFile (path).getFullPathName().toRawUTF8());
            return MeasureExit::usage;
        }

    // Every path the arguments stand for, each plug-in it holds a job;
    // a path that holds none is a row of its own.
    std::vector<Job> jobs;
    juce::StringArray usedNames;

    // pluginCandidates expands an argument into candidates, and findPlugins lists the plug-ins
    // each candidate holds.
    for (const auto& argument : options.batchPaths)
        for (const auto& candidate : pluginCandidates (argument))
        {
            juce::String error;
            const auto found = findPlugins (candidate, error);

            if (found.empty())
            {
                Job job;
                // An absolute path is shown by its file name only.
                job.row.name = juce::File::isAbsolutePath (candidate) ? juce::File (candidate).getFileName() : candidate;
                job.row.target = candidate;
                job.row.verdict = verdict::notAPlugin;
                job.row.reason = error;
                jobs.push_back (job);
                continue;
            }

            for (const auto& plugin : found)
            {
                Job job;
                job.row.name = plugin.description.name;
                job.row.format = plugin.description.pluginFormatName;
                // A VST3 that holds several plug-ins gets "#index" on its target, so each child
                // loads its own one.
                job.row.target = plugin.description.pluginFormatName == "VST3" && found.size() > 1
                                     ? plugin.identifier + "#" + juce::String (plugin.index)
                                     : plugin.identifier;
                job.json = uniqueJson (outDir, plugin.description.name, usedNames);
                // The first call strips ".json" and the second replaces ".kestrom", so
                // "Comp.kestrom.json" gets the log "Comp.log" beside it.
                job.log = job.json.withFileExtension ("").withFileExtension (".log");
                jobs.push_back (job);
            }
        }

    // Without --jobs, one process per CPU, and at least one.
    const int width = options.jobs > 0 ? options.jobs : juce::jmax (1, juce::SystemStats::getNumCpus());
    const auto common = usualOptions (options);
    const double batchStartMs = nowMs();
    // A child is killed only after its own --timeout plus killGraceSeconds, so 600 s becomes 630
    // s.
    const double killAfterMs = (options.timeoutSeconds + killGraceSeconds) * 1000.0;
    BatchProgress progress ((int) jobs.size());

    std::size_t next = 0;
    int running = 0, done = 0, notMeasured = 0;

    // Reads the log first. On success the figures come from the JSON and the log is deleted.
    // Otherwise the reason is the log's last sentence or, when there is none, a note on the kill
    // or the signal.
    const auto finish = [&] (Job& job, const ChildEnd& end)
    {
        const auto sentence = lastSentence (job.log);
        job.row.seconds = (nowMs() - job.startMs) / 1000.0;
        job.row.verdict = verdictFor (end, sentence);

        if (job.row.verdict == verdict::measured)
        {
            readFigures (job.row, job.json);
            job.row.jsonFile = job.json.getFullPathName();
            job.log.deleteFile();
        }
        else
        {
            job.row.reason = sentence.isNotEmpty() ? sentence
                             : end.killedByBatch  ? juce::String ("Killed after " + number (options.timeoutSeconds + killGraceSeconds, 0) + " s.")
                             : ! end.exited        ? "The measuring process ended on signal " + juce::String (end.status) + "."
                                                   : juce::String();
        }
    };

    // Rows that are no plug-in are done before anything runs.
    for (auto& job : jobs)
        if (job.row.verdict == verdict::notAPlugin)
        {
            // Counted as done up front so the loop's end condition can reach the job count.
            ++done;
            ++notMeasured;
        }

    progress.show (0.0, done, notMeasured, {}, true);

    while (done < (int) jobs.size())
    {
        bool changed = false;

        // Free slots are filled in job order, and jobs that already have a verdict are skipped
        // without taking a slot.
        while (running < width && next < jobs.size())
        {
            auto& job = jobs[next++];

            if (job.row.verdict.isNotEmpty())
                continue;

            auto arguments = juce::StringArray { job.row.target, "--json", job.json.getFullPathName() };
            arguments.addArray (common);
            job.startMs = nowMs();
            job.pid = spawn (measureExecutable, arguments, job.log);

            // A failed spawn ends the job at once. running is not touched because no slot was
            // taken.
            if (job.pid == 0)
            {
                job.row.verdict = verdict::failed;
                job.row.reason = "kestrom-measure could not be started for it.";
                ++done;
                ++notMeasured;
            }
            else
            {
                ++running;
            }

            changed = true;
        }

        juce::StringArray names;

        for (auto& job : jobs)
        {
            // Jobs never started and jobs already finished are skipped, so waitpid is called only
            // on live children.
            if (job.pid == 0 || job.row.verdict.isNotEmpty())
                continue;

            int status = 0;
            // WNOHANG returns 0 while the child still runs, so one slow process never blocks the
            // loop.
            const auto ended = waitpid (job.pid, &status, WNOHANG);

            if (ended == job.pid)
            {
                ChildEnd end;
                end.exited = WIFEXITED (status);
                // status holds the exit code after a normal exit and the signal number otherwise,
                // and verdictFor and the reason text read it that way.
                end.status = end.exited ? WEXITSTATUS (status) : WTERMSIG (status);
                end.killedByBatch = job.killed;
                finish (job, end);
                --running;
                ++done;
                notMeasured += job.row.verdict == verdict::measured ? 0 : 1;
                changed = true;
                continue;
            }

            // Only the first overdue check sends SIGKILL. The job stays in the running list until
            // waitpid collects it.
            if (! job.killed && nowMs() - job.startMs > killAfterMs)
            {
                // Its worker notices that its parent is gone and ends too.
                ::kill (job.pid, SIGKILL);
                job.killed = true;
            }

            // Names of children still running feed the progress line.
            names.add (job.row.name);
        }

        progress.show (nowMs() - batchStartMs, done, notMeasured, names, changed);

        // No sleep once the last job has ended.
        if (done < (int) jobs.size())
            juce::Thread::sleep (pollMs);
    }

    progress.end();

    std::vector<BatchRow> rows;
    for (const auto& job : jobs)
        rows.push_back (job.row);

    const auto csv = outDir.getChildFile (csvName);
    // The CSV is written even when some rows failed. If the write fails, this is reported and the
    // exit becomes failed.
    const bool csvWritten = csv.replaceWithText (summaryCsv (rows));

    std::fputs (summaryTable (rows).toRawUTF8(), stdout);

    // Each row that has a reason gets its own line after the table.
    for (const auto& row : rows)
        if (row.reason.isNotEmpty())
            std::fprintf (stdout, "%s: %s\n", row.name.toRawUTF8(), row.reason.toRawUTF8());

    if (csvWritten)
        std::fprintf (stdout, "CSV summary: %s\n", csv.getFullPathName().toRawUTF8());
    else
        std::fprintf (stderr, "kestrom-measure: --out-dir: cannot write %s.\n", csv.getFullPathName().toRawUTF8());

    std::fflush (stdout);
    // Success only when every row was measured and the CSV was written.
    return notMeasured == 0 && csvWritten ? MeasureExit::measured : MeasureExit::failed;
}

} // namespace kestrom
