// End to end: the real kestrom-measure program, run as a child process,
// running the real worker on the fixture plug-ins.

#include "support/process_state.h"
#include "support/program_run.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#if defined (KESTROM_MEASURE_EXECUTABLE) && defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{

namespace
{

constexpr int generousFinishMs = 120000;    // a shared, busy machine; the runs themselves take seconds

using Run = testing::ProgramRun;

/** Runs kestrom-measure with these arguments to its end. `streams` picks
    what is read: stdout and stderr together, or stdout alone. */
Run runMeasure (const juce::StringArray& arguments,
                int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::StringArray command { KESTROM_MEASURE_EXECUTABLE };
    command.addArray (arguments);
    return testing::runProgram (command, generousFinishMs, streams);
}

/** Reads one line of the child's output, byte by byte (JUCE's read waits
    until it has as many bytes as asked for). */
juce::String readLine (juce::ChildProcess& process)
{
    juce::MemoryOutputStream line;
    char c = 0;

    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line.writeByte (c);

    return line.toString();
}

class MeasureCli : public ::testing::Test
{
protected:
    juce::TemporaryFile jsonFile { ".json" };
};

TEST_F (MeasureCli, UsageErrorsExitWithTwoAndOneSentenceNamingTheCulprit)
{
    const auto bundle = juce::File (KESTROM_FIXTURE_EFFECT);
    const auto notAPlugin = bundle.getParentDirectory().getFullPathName();
    const juce::TemporaryFile notAudio (".wav");
    ASSERT_TRUE (notAudio.getFile().replaceWithText ("plain text, not a wave file"));
    const auto textFile = notAudio.getFile().getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        juce::String named;         // must appear in the sentence
    };

    const Case cases[] = {
        { { "/nonexistent/Gone.vst3" }, "/nonexistent/Gone.vst3" },
        { { notAPlugin }, notAPlugin },
        { { "--frobnicate" }, "--frobnicate" },
        { { "--rate", "fast" }, "--rate" },
        { { "--param", "Gain=100" }, "Gain=100" },
        { { "--param", "Loudness=0.5" }, "Loudness" },
        { { "--sweep-param", "Nope" }, "--sweep-param Nope" },
        { { "--state", "/nonexistent/state.bin" }, "/nonexistent/state.bin" },
        { { "--audio", textFile }, textFile },
        { { "--json", "/nonexistent/folder/r.json" }, "/nonexistent/folder" },
        { { "--html", "/nonexistent/folder/r.html" }, "/nonexistent/folder" },
        { { "--html", bundle.getParentDirectory().getFullPathName() }, "is a folder" },
    };

    for (const auto& c : cases)
    {
        const auto line = c.arguments.joinIntoString (" ");
        const auto run = runMeasure (c.arguments);
        ASSERT_TRUE (run.finished) << line;
        EXPECT_EQ (run.exitCode, 2) << line << "\n" << run.output;

        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        ASSERT_EQ (lines.size(), 1) << line << "\n" << run.output;
        EXPECT_TRUE (lines[0].startsWith ("kestrom-measure: ")) << lines[0];
        EXPECT_TRUE (lines[0].endsWithChar ('.')) << lines[0];
        EXPECT_TRUE (lines[0].contains (c.named)) << line << "\n" << lines[0];
    }
}

TEST_F (MeasureCli, DefaultRunLeavesAFullReportOfTheWire)
{
    const auto path = jsonFile.getFile().getFullPathName();
    const auto run = runMeasure ({ "--json", path, "--timeout", "300" });
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("JSON report: " + path)) << run.output;
    EXPECT_TRUE (run.output.contains ("Loudness gain")) << run.output;

    const auto json = juce::JSON::parse (jsonFile.getFile());
    ASSERT_TRUE (json.isObject()) << "no JSON object in " << path;
    EXPECT_TRUE ((bool) json["measured"]);
    EXPECT_FALSE ((bool) json["preview"]);
    EXPECT_EQ ((double) json["testFrequencyHz"], 1000.0);

    // With every parameter at its default the effect is a wire: 0 dB, no delay.
    EXPECT_NEAR ((double) json["loudnessGainDb"], 0.0, 0.05);
    EXPECT_TRUE ((bool) json["analysis"]["latencyFound"]);
    EXPECT_NEAR ((double) json["analysis"]["latencySamples"], 0.0, 0.05);
    EXPECT_FALSE ((bool) json["analysis"]["polarityInverted"]);
    EXPECT_NEAR ((double) json["analysis"]["magnitudeDb"][119], 0.0, 0.05) << "at 1 kHz";
}

TEST_F (MeasureCli, ParametersAndTheToneReachTheWorker)
{
    const auto run = runMeasure ({ "--param", "Gain=-6 dB", "--param", "Polarity=Inverted", "--param", "Latency=100",
                                   "--tone", "440", "--json", "-", "--timeout", "300" },
                                 juce::ChildProcess::wantStdOut);
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0);

    // With --json - stdout holds the JSON alone; the summary went to stderr.
    const auto json = juce::JSON::fromString (run.output);
    ASSERT_TRUE (json.isObject()) << run.output.substring (0, 500);
    EXPECT_TRUE ((bool) json["measured"]);
    EXPECT_FALSE ((bool) json["preview"]);
    EXPECT_NEAR ((double) json["testFrequencyHz"], 440.0, 1e-3);
    EXPECT_NEAR ((double) json["loudnessGainDb"], -6.0, 0.05);
    EXPECT_TRUE ((bool) json["analysis"]["polarityInverted"]);
    EXPECT_NEAR ((double) json["analysis"]["latencySamples"], 100.0, 0.05);
    EXPECT_EQ ((int) json["reportedLatency"], 100);
}

TEST_F (MeasureCli, APageIsTakenBackWhenTheJsonCannotBeWritten)
{
    // /proc is a folder where no file can be made, not even by root.
    const juce::File page = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestrom-page", ".html");
    const auto run = runMeasure ({ "--html", page.getFullPathName(), "--json", "/proc/kestrom-report.json", "--timeout", "300" });
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_TRUE (run.output.contains ("--json: cannot write /proc/kestrom-report.json.")) << run.output;
    EXPECT_FALSE (page.exists()) << "the page of a run that did not end measured stays behind";
    page.deleteFile();
}

TEST_F (MeasureCli, ARigFileIsMeasuredAndItsParametersAnswerToTheirIdentifiers)
{
    // Two slots of the effect at -6 and +6 dB are a wire; --param then sets
    // the second slot (s1p0, its Gain) to 0 dB, leaving -6 dB. A bypassed
    // third slot at -20 dB changes nothing.
    const juce::TemporaryFile rigFile (".rig");
    const auto bundle = juce::File (KESTROM_FIXTURE_EFFECT);
    ASSERT_TRUE (rigFile.getFile().replaceWithText (
        "# two settings of one plug-in\n"
        "name Down and up\n"
        "slot \"" + bundle.getFullPathName() + "\" Gain=-6 \"Latency=40\"\n"
        "slot " + bundle.getFullPathName() + " Gain=6\n"
        "slot " + bundle.getFullPathName() + " bypass Gain=-20\n"));

    const auto run = runMeasure ({ "--rig", rigFile.getFile().getFullPathName(), "--param", "s1p0=0 dB",
                                   "--json", "-", "--timeout", "300" }, juce::ChildProcess::wantStdOut);
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto json = juce::JSON::fromString (run.output);
    ASSERT_TRUE (json.isObject()) << run.output.substring (0, 500);
    EXPECT_NEAR ((double) json["loudnessGainDb"], -6.0, 0.05);
    EXPECT_NEAR ((double) json["analysis"]["latencySamples"], 40.0, 0.05);
    EXPECT_EQ ((int) json["reportedLatency"], 40);
}

TEST_F (MeasureCli, ABadRigFileIsAUsageErrorNamingTheLine)
{
    const juce::TemporaryFile rigFile (".rig");
    ASSERT_TRUE (rigFile.getFile().replaceWithText ("slot " + juce::String (KESTROM_FIXTURE_EFFECT) + "\nslit A.vst3\n"));
    const auto run = runMeasure ({ "--rig", rigFile.getFile().getFullPathName() });
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_TRUE (run.output.contains ("line 2")) << run.output;

    ASSERT_TRUE (rigFile.getFile().replaceWithText ("slot " + juce::String (KESTROM_FIXTURE_EFFECT) + " Warmth=3\n"));
    const auto unknown = runMeasure ({ "--rig", rigFile.getFile().getFullPathName() });
    ASSERT_TRUE (unknown.finished);
    EXPECT_EQ (unknown.exitCode, 2) << unknown.output;
    EXPECT_TRUE (unknown.output.contains ("Warmth")) << unknown.output;
}

TEST_F (MeasureCli, AKilledWorkerEndsTheRunWithOne)
{
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { KESTROM_MEASURE_EXECUTABLE, "--print-worker-pid", "--rate", "192000",
                                                    "--json", jsonFile.getFile().getFullPathName(), "--timeout", "300" }));

    // The run cannot finish within a second of the worker's hello: it waits
    // for the worker's once-a-second repeat of a finished report.
    int workerPid = 0;

    for (int lines = 0; lines < 50 && workerPid == 0; ++lines)
    {
        const auto line = readLine (process);
        if (line.startsWith ("kestrom-measure: worker process "))
            workerPid = line.fromLastOccurrenceOf (" ", false, false).getIntValue();
        else if (line.isEmpty() && ! process.isRunning())
            break;
    }

    ASSERT_GT (workerPid, 0) << "no worker process id printed";
    ASSERT_EQ (::kill ((pid_t) workerPid, SIGKILL), 0);

    const auto rest = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (generousFinishMs)) << "kestrom-measure hung after its worker died";
    EXPECT_EQ (process.getExitCode(), 1u) << rest;
    EXPECT_TRUE (rest.contains ("kestrom-measure: The worker died ")) << rest; // during a stage, or before the first
    EXPECT_TRUE (rest.contains (" (signal " + juce::String (SIGKILL) + ") while measuring KestromFixtureEffect.")) << rest;
    EXPECT_EQ (jsonFile.getFile().getSize(), 0) << "no report is written for a failed run";
}

TEST_F (MeasureCli, ALongMeasurementTimesOutWithThreeAndLeavesNoWorker)
{
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { KESTROM_MEASURE_EXECUTABLE, "--print-worker-pid", "--timeout", "1",
                                                    "--rate", "768000", "--views", "hammerstein,reverb,timing",
                                                    "--json", jsonFile.getFile().getFullPathName() }));

    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (generousFinishMs));
    EXPECT_EQ (process.getExitCode(), 3u) << output;
    EXPECT_TRUE (output.contains ("within 1.0 s (--timeout)")) << output;

    const int workerPid = output.fromFirstOccurrenceOf ("worker process ", false, false).getIntValue();
    ASSERT_GT (workerPid, 0) << output;
    EXPECT_GE (testing::waitForProcessEnd (workerPid, 10000.0), 0.0) << "worker " << workerPid << " still runs";
}

#if defined (KESTROM_FIXTURE_FAULT)

/** Runs of the fault fixture: in each the tool must end, with the right
    status and sentence, and leave no worker behind, neither running nor a
    zombie. This process becomes the child subreaper for the runs, so that
    a worker the tool failed to reap would be handed to it as a zombie
    instead of vanishing into init. */
class MeasureFaults : public MeasureCli
{
protected:
    void SetUp() override { ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { ::prctl (PR_SET_CHILD_SUBREAPER, 0); }

    /** The stage lines the tool printed (stderr is no terminal here). */
    static juce::StringArray stagesIn (const juce::String& output)
    {
        juce::StringArray stages;
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("[") && line.contains (" s] "))
                stages.add (line.fromFirstOccurrenceOf (" s] ", false, false));
        return stages;
    }
};

TEST_F (MeasureFaults, EachFaultEndsTheRunWithItsStatusAndSentenceAndLeavesNoWorker)
{
    const auto bundle = juce::String (KESTROM_FIXTURE_FAULT);
    const auto json = jsonFile.getFile().getFullPathName();
    const auto sig = [] (int n) { return " (signal " + juce::String (n) + ")"; };

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        int exitCode;
        juce::String sentence;      // "" for a run that measures
    };

    const Case cases[] = {
        { "crash in the first block", { "--param", "Fault=Crash" }, 1,
          "kestrom-measure: The worker died during pink noise" + sig (SIGSEGV) + " while measuring KestromFixtureFault." },
        { "crash later on", { "--param", "Fault=Crash", "--param", "Fault after=600" }, 1,
          "kestrom-measure: The worker died during {last stage}" + sig (SIGSEGV) + " while measuring KestromFixtureFault." },
        { "hang", { "--param", "Fault=Hang", "--stall-timeout", "2" }, 3,
          "kestrom-measure: The worker made no progress for 2.0 s (--stall-timeout) during pink noise while measuring "
          "KestromFixtureFault; it was ended." },
        { "slow but moving", { "--param", "Fault=Slow", "--param", "Slow delay=30", "--stall-timeout", "3", "--timeout", "8" }, 3,
          "kestrom-measure: No finished full report within 8.0 s (--timeout); the worker was at \"{last stage}\"." },
        { "NaN output", { "--param", "Fault=NaN" }, 0, {} },
        { "infinite output", { "--param", "Fault=Inf" }, 0, {} },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (jsonFile.getFile().deleteFile());
        juce::StringArray arguments { bundle, "--print-worker-pid", "--json", json, "--timeout", "120" };
        arguments.addArray (c.arguments);
        const auto run = runMeasure (arguments);

        ASSERT_TRUE (run.finished) << c.what;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.what << "\n" << run.output;

        const int workerPid = run.output.fromFirstOccurrenceOf ("worker process ", false, false).getIntValue();
        ASSERT_GT (workerPid, 0) << c.what << "\n" << run.output;
        const auto worker = testing::processState (workerPid);
        EXPECT_TRUE (worker.gone()) << c.what << ": the worker was left " << (worker.ended() ? "a zombie" : "running");
        if (! worker.gone())
        {
            ::kill (workerPid, SIGKILL);
            ::waitpid (workerPid, nullptr, 0);
        }

        if (c.sentence.isEmpty())
        {
            // The run survives and ends as usual; the report's content for
            // such output is checked where it is made.
            const auto report = juce::JSON::parse (jsonFile.getFile());
            EXPECT_TRUE ((bool) report["measured"]) << c.what << "\n" << run.output;
            continue;
        }

        const auto stages = stagesIn (run.output);
        ASSERT_FALSE (stages.isEmpty()) << c.what << "\n" << run.output;
        const auto expected = c.sentence.replace ("{last stage}", stages[stages.size() - 1]);
        EXPECT_TRUE (run.output.contains (expected + "\n")) << c.what << ": expected\n" << expected << "\nin\n" << run.output;
        EXPECT_EQ (run.output.retainCharacters ("\n").length(),
                   stages.size() + 2) << c.what << ": one line per stage, the pid, one sentence\n" << run.output;
        EXPECT_FALSE (jsonFile.getFile().exists()) << c.what << ": no report is written for a failed run";
    }
}

TEST_F (MeasureCli, AWireClaiming2To30SamplesOfLatencyIsMeasuredAndTheClaimShown)
{
    // The fault fixture with no fault is a wire; here it claims six hours of
    // latency. Every view runs, and the summary and the report keep the
    // claim beside the latency measured.
    const auto run = runMeasure ({ KESTROM_FIXTURE_FAULT, "--param", "Reported latency=1073741824",
                                   "--views", "hammerstein,reverb,timing", "--json", jsonFile.getFile().getFullPathName() });
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Latency       0.00 samples measured, 1073741824 reported, polarity normal")) << run.output;

    const auto json = juce::JSON::parse (jsonFile.getFile());
    EXPECT_EQ ((juce::int64) json["reportedLatency"], (juce::int64) 1 << 30);
    EXPECT_TRUE ((bool) json["reverb"]["measured"]) << run.output;
    EXPECT_TRUE ((bool) json["hammerstein"]["measured"]) << run.output;
}

#endif

} // namespace
} // namespace kestrom

#endif
