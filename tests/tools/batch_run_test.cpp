// kestrom-measure --list and --batch: the verdict rule and the summary's
// forms, then the real program over real plug-ins and a folder that holds
// a crashing one and a file that is none.

#include "tools/batch_run.h"
#include "support/process_state.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace kestrom
{
namespace
{

// verdictFor turns how a process ended, together with the sentence it left, into a verdict. Exit
// status 1 appears with a load failure, a crash and a plain failure, so in those cases the
// sentence alone decides the verdict. The rows pin which wording maps to which one.
TEST (BatchVerdict, EachWayAMeasuringProcessEndsHasItsVerdict)
{
    struct Case
    {
        ChildEnd end;
        const char* sentence;
        const char* expected;
    };

    // Status 3 with a timeout sentence gives hung, and status 2 gives failed. When the process did
    // not exit on its own, the sentence is empty and the verdict follows from the end alone.
    const Case cases[] = {
        { { true, 0, false }, "", verdict::measured },
        { { true, 1, false }, "The plug-in /x/a.so#amp failed to load in the worker: Unable to load LADSPA plug-in file", verdict::loadFailed },
        { { true, 1, false }, "The plug-in /x/a.so failed to load: JUCE gave no reason.", verdict::loadFailed },
        { { true, 1, false }, "The worker died during the test sine (signal 11) while measuring X.", verdict::crashed },
        { { true, 1, false }, "The worker /b/kestrom-bench could not be started.", verdict::failed },
        { { true, 3, false }, "No finished full report within 600.0 s (--timeout); the worker was at \"pink noise\".", verdict::hung },
        { { true, 2, false }, "--param Gain: no such parameter.", verdict::failed },
        { { false, 11, false }, "", verdict::crashed },     // the measuring process itself went down
        { { false, 9, true }, "", verdict::hung },          // killed by the batch after its time
    };

    // The message names the end and the sentence, so a wrong mapping points straight at its case.
    for (const auto& c : cases)
        EXPECT_EQ (verdictFor (c.end, c.sentence), juce::String (c.expected))
            << "exited " << c.end.exited << " status " << c.end.status << ": " << c.sentence;
}

// summaryCsv quotes only fields that need it and writes each number at a fixed precision.
// summaryTable uses its own rounding and ends with a count of measured rows.
TEST (BatchSummary, CsvQuotesTextAndLeavesUnmeasuredNumbersEmpty)
{
    BatchRow good;
    // The comma and the quotes force CSV quoting, so the field comes out as "Amp, ""loud""" with
    // the inner quotes doubled.
    good.name = "Amp, \"loud\"";
    good.format = "LADSPA";
    good.target = "/p/amp.so#amp_mono";
    good.verdict = verdict::measured;
    good.latencyFound = true;
    good.latencySamples = 1875.0;
    good.gainDb = -6.02;
    good.thdPercent = 0.0001;
    good.seconds = 4.25;
    good.jsonFile = "/o/Amp.kestrom.json";

    BatchRow bad;
    bad.name = "notes.txt";
    bad.target = "/p/notes.txt";
    bad.verdict = verdict::notAPlugin;
    bad.reason = "/p/notes.txt is not a plug-in: not a .vst3 bundle, an .lv2 bundle or a LADSPA .so.";
    bad.gainDb = 12.0;      // stale figures of a row that was not measured are not shown

    juce::StringArray lines;
    // trimEnd drops the last newline, so the line count is exactly the header plus two rows.
    lines.addLines (summaryCsv ({ good, bad }).trimEnd());
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0], "name,format,target,latency_samples,gain_db,thd_percent,verdict,seconds,json,reason");
    // Latency is written with two decimals, gain with three, THD with five and seconds with two. A
    // measured row has no reason, which leaves a trailing comma.
    EXPECT_EQ (lines[1], "\"Amp, \"\"loud\"\"\",LADSPA,/p/amp.so#amp_mono,1875.00,-6.020,0.00010,measured,4.25,/o/Amp.kestrom.json,");
    // Latency, gain and THD stay empty, seconds still shows 0.00, and the reason is quoted because
    // it holds commas.
    EXPECT_EQ (lines[2], "notes.txt,,/p/notes.txt,,,,not a plug-in,0.00,,\"" + bad.reason + "\"");

    // The table rounds latency to one decimal and gain to two, so the stale 12.0 would show as
    // 12.00 if it were printed.
    const auto table = summaryTable ({ good, bad });
    EXPECT_TRUE (table.contains ("1875.0")) << table;
    EXPECT_TRUE (table.contains ("-6.02")) << table;
    EXPECT_FALSE (table.contains ("12.00")) << table;
    EXPECT_TRUE (table.endsWith ("1 of 2 measured.\n")) << table;
}

#if defined (KESTROM_MEASURE_EXECUTABLE)

// Five minutes in milliseconds.
constexpr int generousFinishMs = 300000;    // a shared, busy machine

using Run = testing::ProgramRun;

// Runs the built kestrom-measure with the given arguments. By default only stdout is collected, so
// anything written to stderr is missing from output unless wantStdErr is added.
Run runMeasure (const juce::StringArray& arguments, int streams = juce::ChildProcess::wantStdOut)
{
    juce::StringArray command { KESTROM_MEASURE_EXECUTABLE };
    command.addArray (arguments);
    return testing::runProgram (command, generousFinishMs, streams);
}

// --list accepts a LADSPA library, an LV2 bundle, an LV2 URI or a folder. Each case only needs one
// listed line that holds all its parts.
TEST (PluginList, EachFormatShowsFormatNameIdentifierChannelsAndParameters)
{
    struct Case
    {
        const char* path;
        juce::StringArray lineParts;    // each listed plug-in's line holds all of these
    };

    // amp.so appears twice because one library holds two plug-ins, each named path#label. LV2
    // plug-ins are named by URI. The padded "LV2    " matches the width of "LADSPA " in the format
    // column.
    const Case cases[] = {
        { "/usr/lib/ladspa/amp.so", { "LADSPA Mono Amplifier", " 1/1 ", " 1 ", "/usr/lib/ladspa/amp.so#amp_mono" } },
        { "/usr/lib/ladspa/amp.so", { "LADSPA Stereo Amplifier", " 2/2 ", " 1 ", "/usr/lib/ladspa/amp.so#amp_stereo" } },
        { "/usr/lib/ladspa/delay.so", { "LADSPA Simple Delay Line", " 1/1 ", " 2 ", "/usr/lib/ladspa/delay.so#delay_5s" } },
        { "/usr/lib/lv2/eg-amp.lv2", { "LV2    Simple Amplifier", " 1/1 ", " 1 ", "http://lv2plug.in/plugins/eg-amp" } },
        { "http://lv2plug.in/plugins/eg-amp", { "LV2    Simple Amplifier", "http://lv2plug.in/plugins/eg-amp" } },
        { "/usr/lib/ladspa", { "LADSPA Simple Low Pass Filter", "/usr/lib/ladspa/filter.so#lpf" } },
    };

    for (const auto& c : cases)
    {
        const auto run = runMeasure ({ "--list", c.path });
        ASSERT_TRUE (run.finished) << c.path;
        EXPECT_EQ (run.exitCode, 0) << c.path << "\n" << run.output;

        juce::StringArray lines;
        lines.addLines (run.output);
        // Parts are plain substrings. The spaces around " 1 " and " 1/1 " keep them from matching
        // digits inside a path.
        const bool found = std::any_of (lines.begin(), lines.end(), [&] (const juce::String& line)
        {
            return std::all_of (c.lineParts.begin(), c.lineParts.end(), [&] (const juce::String& part) { return line.contains (part); });
        });
        EXPECT_TRUE (found) << c.path << ": no line with " << c.lineParts.joinIntoString (" | ") << " in\n" << run.output;
    }
}

// Exit status 1 means the path exists but yields no plug-in, including a label missing from a real
// library. Status 2 means the path is not there. Both streams are read, so the reason is found
// whichever stream carries it.
TEST (PluginList, ExitStatusTellsNothingFoundFromAMistypedPath)
{
    // A fresh temporary name, used here as a folder.
    const auto folder = juce::File::createTempFile ("list");
    ASSERT_TRUE (folder.createDirectory());
    folder.getChildFile ("notes.txt").replaceWithText ("no plug-in");

    const struct { juce::String path; int exitCode; } cases[] {
        { folder.getFullPathName(), 1 },                          // a folder holding no plug-in
        { folder.getChildFile ("notes.txt").getFullPathName(), 1 },
        { folder.getChildFile ("gone.so").getFullPathName(), 2 },
        { "/usr/lib/ladspa/amp.so#amp_quad", 1 },
    };

    for (const auto& c : cases)
    {
        const auto run = runMeasure ({ "--list", c.path }, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.path << "\n" << run.output;
        EXPECT_TRUE (run.output.contains ("kestrom-measure: ")) << c.path << ": the reason is said\n" << run.output;
    }

    // Reached even when an EXPECT fails, since only the ASSERT above returns early.
    folder.deleteRecursively();
}

#if defined (KESTROM_FIXTURE_EFFECT)

/** Processes, other than this one, whose environment holds this text. */
juce::Array<int> processesTagged (const juce::String& tag)
{
    juce::Array<int> found;
    // Each numeric subfolder of /proc is a process. Names such as "self" give 0 and are skipped
    // below.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        // The test set the tag in its own environment, so it excludes itself.
        if (pid <= 0 || pid == (int) getpid())
            continue;
        juce::MemoryBlock environment;
        // Entries that cannot be read, or that vanish mid-scan, are passed over.
        if (! entry.getFile().getChildFile ("environ").loadFileAsData (environment))
            continue;
        auto* bytes = static_cast<char*> (environment.getData());
        // Without this the text would end at the first entry's NUL, hiding the tag.
        std::replace (bytes, bytes + environment.getSize(), '\0', '\n');   // entries end in NUL
        // A process whose state says it has ended is not counted, even while its /proc entry
        // remains.
        if (juce::String::fromUTF8 (bytes, (int) environment.getSize()).contains (tag) && ! testing::processState (pid).ended())
            found.add (pid);
    }
    return found;
}

// The folder mixes links to real plug-ins, a text file and a stray shared object in a subfolder.
// The batch must give every one a row with its own verdict.
TEST (Batch, AFolderWithGoodPluginsACrashAndStrayFilesGivesEveryRowItsVerdict)
{
    const auto folder = juce::File::createTempFile ("batch-in");
    const auto out = juce::File::createTempFile ("batch-out");
    ASSERT_TRUE (folder.createDirectory() && out.createDirectory());

    // A link keeps the bundle whole, and true lets it replace an existing file.
    ASSERT_TRUE (juce::File (KESTROM_FIXTURE_EFFECT).createSymbolicLink (folder.getChildFile ("KestromFixtureEffect.vst3"), true));
    ASSERT_TRUE (juce::File ("/usr/lib/ladspa/amp.so").createSymbolicLink (folder.getChildFile ("amp.so"), true));
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not a plug-in"));
    // A shared object, but an LV2 plug-in's binary rather than a LADSPA library.
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    // Copied into a subfolder, so the batch has to look into nested folders and still reject a .so
    // that is no LADSPA library.
    ASSERT_TRUE (juce::File ("/usr/lib/lv2/eg-amp.lv2/amp.so").copyFileTo (folder.getChildFile ("sub").getChildFile ("lv2-binary.so")));

    // Each name must start its CSV row. The one amp.so library gives two rows.
    std::vector<std::pair<const char*, const char*>> expected {
        { "KestromFixtureEffect", verdict::measured },
        { "Mono Amplifier", verdict::measured },
        { "Stereo Amplifier", verdict::measured },
        { "notes.txt", verdict::notAPlugin },
        { "lv2-binary.so", verdict::notAPlugin },
    };
#if defined (KESTROM_FIXTURE_FAULT)
    // Only when the fault fixture is built. Its row expects crashed, and the expected row count
    // grows by one.
    ASSERT_TRUE (juce::File (KESTROM_FIXTURE_FAULT).createSymbolicLink (folder.getChildFile ("KestromFixtureFault.vst3"), true));
    expected.push_back ({ "KestromFixtureFault", verdict::crashed });
#endif

    // Every process the batch starts inherits this tag, so that any left
    // behind can be found.
    const auto tag = "KESTROM_BATCH_TEST=" + juce::Uuid().toString();
    ::setenv ("KESTROM_BATCH_TEST", tag.fromFirstOccurrenceOf ("=", false, false).toRawUTF8(), 1);

    // Only the fault fixture has a "Fault" parameter: it crashes, the others
    // are measured as they are.
    const auto run = runMeasure ({ "--batch", folder.getFullPathName(), "--jobs", "2", "--out-dir", out.getFullPathName(),
                                   "--param", "Fault=Crash", "--timeout", "240" });
    ::unsetenv ("KESTROM_BATCH_TEST");

    ASSERT_TRUE (run.finished);
    // notes.txt is never measured, so status 1 is expected with or without the fault fixture.
    EXPECT_EQ (run.exitCode, 1) << run.output;

    juce::StringArray csv;
    csv.addLines (out.getChildFile ("summary.csv").loadFileAsString().trimEnd());
    // One header plus one row per expected entry. An extra or missing row fails here, before any
    // name is looked up.
    ASSERT_EQ (csv.size(), (int) expected.size() + 1) << "a header and a row each:\n" << csv.joinIntoString ("\n");

    for (const auto& [name, verdictText] : expected)
    {
        // Matching the name with a trailing comma keeps one name from matching another that starts
        // with it. The name is copied into n because a structured binding cannot be captured in
        // C++17.
        const auto row = std::find_if (csv.begin(), csv.end(), [n = name] (const juce::String& line) { return line.startsWith (juce::String (n) + ","); });
        ASSERT_NE (row, csv.end()) << name << " has no row";
        // Quote characters keep a quoted reason's commas inside one field. Fields 4, 6 and 8 are
        // gain_db, verdict and json, per the header.
        const auto fields = juce::StringArray::fromTokens (*row, ",", "\"");
        EXPECT_EQ (fields[6], verdictText) << *row;
        EXPECT_TRUE (run.output.contains (name)) << "the table on stdout names " << name;

        if (juce::String (verdictText) == verdict::measured)
        {
            EXPECT_NEAR (fields[4].getDoubleValue(), 0.0, 0.1) << "every good plug-in here is a wire at its defaults: " << *row;
            // The json field must name a file the batch actually wrote.
            EXPECT_TRUE (juce::File (fields[8]).existsAsFile()) << *row;
        }
    }

    // Nothing the batch started is still running: its measuring processes
    // and their workers. A worker learns its parent is gone within half a
    // second; give a loaded machine a few.
    auto left = processesTagged (tag);
    // Polls every 200 ms for up to 10 s until no tagged process is left.
    for (int waited = 0; ! left.isEmpty() && waited < 10000; waited += 200)
    {
        juce::Thread::sleep (200);
        left = processesTagged (tag);
    }
    // Lists the remaining process ids so a leak can be traced.
    EXPECT_TRUE (left.isEmpty()) << "still running: " << juce::StringArray ([&] { juce::StringArray s; for (int p : left) s.add (juce::String (p)); return s; }()).joinIntoString (" ");

    folder.deleteRecursively();
    out.deleteRecursively();
}

#endif
#endif

} // namespace
} // namespace kestrom
