/*
 * Checks that parseMeasureOptions turns command-line tokens into a MeasureOptions, and that
 * measureUsageText documents them. The tests cover the defaults, the field each option sets,
 * repeated --param in order, and refusals given as one sentence that names the offending option.
 * They also check that the accepted ranges match the limits functions the worker uses, and that
 * the help text lists each option with its default. Each check parses into a fresh MeasureOptions,
 * so no state is shared between cases.
 */
#include "tools/measure_options.h"
#include "report/setting_limits.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrom
{

namespace
{

// Splits a line on spaces, with double quotes grouping a spaced argument into one token, and
// expects the parse to succeed. On failure it reports the line and the error sentence, but still
// returns the options so the caller's own check runs too.
MeasureOptions parse (const juce::String& line)
{
    MeasureOptions options;
    juce::String error;
    EXPECT_TRUE (parseMeasureOptions (juce::StringArray::fromTokens (line, " ", "\""), options, error))
        << line << ": " << error;
    return options;
}

// An empty line yields no tokens, so every field here shows its default.
TEST (MeasureOptions, DefaultsWithoutArguments)
{
    const auto o = parse ("");
    EXPECT_TRUE (o.pluginPath.isEmpty());
    EXPECT_EQ (o.sampleRate, 48000.0);
    EXPECT_EQ (o.blockSize, 512);
    EXPECT_EQ (o.toneHz, 1000.0f);
    EXPECT_EQ (o.levelDb, -12.0f);
    EXPECT_TRUE (o.parameters.empty());
    EXPECT_TRUE (o.sweepParameter.isEmpty());
    // The step count defaults to 9 even when no sweep parameter is named.
    EXPECT_EQ (o.sweepSteps, 9);
    // No view bits are set unless --views is given.
    EXPECT_EQ (o.viewsMask, 0);
    EXPECT_EQ (o.hammersteinLevelDb, -12.0f);
    EXPECT_EQ (o.timeoutSeconds, 600.0);
    EXPECT_EQ (o.stallTimeoutSeconds, 30.0);
    EXPECT_TRUE (o.jsonPath.isEmpty());
    EXPECT_TRUE (o.htmlPath.isEmpty());
    EXPECT_FALSE (o.quiet);
    EXPECT_FALSE (o.help);
    EXPECT_FALSE (o.printWorkerPid);
}

// Each case pairs a command line with a predicate that checks only the fields that line should
// change.
TEST (MeasureOptions, EachOptionSetsItsField)
{
    struct Case
    {
        // Both the "--option value" and "--option=value" forms appear below.
        const char* line;
        std::function<bool (const MeasureOptions&)> holds;
    };

    // Case notes: "--views" names are case-insensitive, and their bits combine by OR (hammerstein
    // gives 1, reverb and timing together give 6, all three give 7). "--sweep-param 3" leaves
    // steps at 9, and "--stall-timeout" leaves timeoutSeconds at 600. "--rate 8000 --tone 3999"
    // passes just under half the rate. Batch paths may stand before or after --batch, "b.so#lpf"
    // is kept as written, and jobs stays 0 when not given.
    const Case cases[] = {
        { "/x/Some.vst3", [] (auto& o) { return o.pluginPath == "/x/Some.vst3"; } },
        { "--rate 96000", [] (auto& o) { return o.sampleRate == 96000.0; } },
        { "--rate=44100", [] (auto& o) { return o.sampleRate == 44100.0; } },
        { "--block 64", [] (auto& o) { return o.blockSize == 64; } },
        { "--tone 440.5", [] (auto& o) { return o.toneHz == 440.5f; } },
        { "--level -6", [] (auto& o) { return o.levelDb == -6.0f; } },
        { "--level=0", [] (auto& o) { return o.levelDb == 0.0f; } },
        { "--state s.bin", [] (auto& o) { return o.statePath == "s.bin"; } },
        { "--sweep-param Gain --steps 5", [] (auto& o) { return o.sweepParameter == "Gain" && o.sweepSteps == 5; } },
        { "--sweep-param 3", [] (auto& o) { return o.sweepParameter == "3" && o.sweepSteps == 9; } },
        { "--audio take.wav", [] (auto& o) { return o.audioPath == "take.wav"; } },
        { "--views hammerstein", [] (auto& o) { return o.viewsMask == 1; } },
        { "--views reverb,timing", [] (auto& o) { return o.viewsMask == 6; } },
        { "--views Timing,hammerstein,reverb", [] (auto& o) { return o.viewsMask == 7; } },
        { "--hammerstein-level -20", [] (auto& o) { return o.hammersteinLevelDb == -20.0f; } },
        { "--timeout 2.5", [] (auto& o) { return o.timeoutSeconds == 2.5; } },
        { "--stall-timeout 4", [] (auto& o) { return o.stallTimeoutSeconds == 4.0 && o.timeoutSeconds == 600.0; } },
        { "--json -", [] (auto& o) { return o.jsonPath == "-"; } },
        { "--json out/r.json", [] (auto& o) { return o.jsonPath == "out/r.json"; } },
        { "--html out/r.html", [] (auto& o) { return o.htmlPath == "out/r.html" && o.jsonPath.isEmpty(); } },
        { "--html=page.html --json -", [] (auto& o) { return o.htmlPath == "page.html" && o.jsonPath == "-"; } },
        { "--quiet", [] (auto& o) { return o.quiet; } },
        { "--help", [] (auto& o) { return o.help; } },
        { "-h", [] (auto& o) { return o.help; } },
        { "--print-worker-pid", [] (auto& o) { return o.printWorkerPid; } },
        { "--rig null.rig --param s1p0=0.5", [] (auto& o) { return o.rigPath == "null.rig" && o.parameters.size() == 1; } },
        { "--rate 8000 --tone 3999", [] (auto& o) { return o.toneHz == 3999.0f; } },
        { "--quiet A.vst3 --level -3", [] (auto& o) { return o.pluginPath == "A.vst3" && o.quiet && o.levelDb == -3.0f; } },
        { "--list /usr/lib/ladspa", [] (auto& o) { return o.listPath == "/usr/lib/ladspa" && ! o.batch; } },
        { "--batch A.vst3 b.so#lpf --jobs 3 --out-dir out",
          [] (auto& o) { return o.batch && o.batchPaths == juce::StringArray { "A.vst3", "b.so#lpf" } && o.jobs == 3 && o.outDir == "out"; } },
        { "A.vst3 dir --batch", [] (auto& o) { return o.batch && o.batchPaths == juce::StringArray { "A.vst3", "dir" } && o.jobs == 0; } },
        { "--batch --rate 96000 folder", [] (auto& o) { return o.batchPaths == juce::StringArray { "folder" } && o.sampleRate == 96000.0; } },
    };

    // Every case parses from scratch, so one line's options never leak into the next.
    for (const auto& c : cases)
        EXPECT_TRUE (c.holds (parse (c.line))) << c.line;
}

TEST (MeasureOptions, ParamIsRepeatableAndKeepsItsOrder)
{
    MeasureOptions options;
    juce::String error;
    // "--param=3=0.25" splits at the first '=' after the option's own one, giving parameter "3"
    // and value "0.25". In "Polarity = Inverted" the spaces around name and value are trimmed,
    // while "-6 dB" keeps its inner space.
    const juce::StringArray arguments { "--param", "Gain=-6 dB", "--param=3=0.25", "--param", "Polarity = Inverted" };
    ASSERT_TRUE (parseMeasureOptions (arguments, options, error)) << error;

    // Assignments are kept in command-line order and not merged, even for the same parameter.
    ASSERT_EQ (options.parameters.size(), 3u);
    EXPECT_EQ (options.parameters[0].parameter, "Gain");
    EXPECT_EQ (options.parameters[0].value, "-6 dB");
    EXPECT_EQ (options.parameters[1].parameter, "3");
    EXPECT_EQ (options.parameters[1].value, "0.25");
    EXPECT_EQ (options.parameters[2].parameter, "Polarity");
    EXPECT_EQ (options.parameters[2].value, "Inverted");
}

// Every refusal must return false with a single sentence: it contains the named text, ends with a
// full stop and has no line break.
TEST (MeasureOptions, BadValuesGiveOneSentenceNamingTheOption)
{
    struct Case
    {
        juce::StringArray arguments;
        // Usually the option itself, but for an unknown view it is the view name, and for --steps
        // without a sweep it is --sweep-param.
        const char* named;          // must appear in the sentence
    };

    // Cases cover unknown options (with or without "=value"), missing or empty values, and
    // trailing units such as "48000Hz". They include a tone at half of 44100 Hz, a non-number
    // level, and flags given "=value". Also covered: a second plugin path, --rig combined with a
    // plugin path or with --state, and batch combined with --json or --state. The rest are --jobs
    // and --out-dir without --batch, and --list without a path.
    const Case cases[] = {
        { { "--frobnicate" }, "--frobnicate" },
        { { "--frobnicate=3" }, "--frobnicate" },
        { { "--rate", "fast" }, "--rate" },
        { { "--rate", "0" }, "--rate" },
        { { "--rate", "48000Hz" }, "--rate" },
        { { "--rate" }, "--rate" },
        { { "--rate=" }, "--rate" },
        { { "--block", "100.5" }, "--block" },
        { { "--block", "16" }, "--block" },
        { { "--tone", "5" }, "--tone" },
        { { "--tone", "30000" }, "--tone" },
        { { "--rate", "44100", "--tone", "22050" }, "--tone" },
        { { "--level", "3" }, "--level" },
        { { "--level", "-100" }, "--level" },
        { { "--level", "nan" }, "--level" },
        { { "--param", "Gain" }, "--param" },
        { { "--param", "=0.5" }, "--param" },
        { { "--param", "Gain=" }, "--param" },
        { { "--steps", "5" }, "--sweep-param" },
        { { "--sweep-param", "Gain", "--steps", "1" }, "--steps" },
        { { "--sweep-param", "Gain", "--steps", "18" }, "--steps" },
        { { "--views", "hammerstein,echo" }, "echo" },
        { { "--views", "reverb," }, "--views" },
        { { "--hammerstein-level", "1" }, "--hammerstein-level" },
        { { "--timeout", "0" }, "--timeout" },
        { { "--timeout", "-5" }, "--timeout" },
        { { "--stall-timeout", "0" }, "--stall-timeout" },
        { { "--stall-timeout", "soon" }, "--stall-timeout" },
        { { "--quiet=yes" }, "--quiet" },
        { { "--html" }, "--html" },
        { { "--html=" }, "--html" },
        { { "A.vst3", "B.vst3" }, "B.vst3" },
        { { "A.vst3", "--rig", "r.rig" }, "--rig" },
        { { "--rig", "r.rig", "--state", "s.bin" }, "--rig" },
        { { "--batch" }, "--batch" },
        { { "--batch", "d", "--json", "r.json" }, "--batch" },
        { { "--batch", "d", "--state", "s.bin" }, "--batch" },
        { { "--batch", "d", "--jobs", "0" }, "--jobs" },
        { { "--batch", "d", "--jobs", "two" }, "--jobs" },
        { { "A.vst3", "--jobs", "2" }, "--jobs" },
        { { "A.vst3", "--out-dir", "o" }, "--out-dir" },
        { { "--list" }, "--list" },
    };

    for (const auto& c : cases)
    {
        MeasureOptions options;
        juce::String error;
        // The joined line only labels failure messages; the parser receives the tokens as they
        // are.
        const auto line = c.arguments.joinIntoString (" ");
        EXPECT_FALSE (parseMeasureOptions (c.arguments, options, error)) << line;
        EXPECT_TRUE (error.contains (c.named)) << line << ": " << error;
        EXPECT_TRUE (error.endsWithChar ('.')) << line << ": " << error;
        EXPECT_FALSE (error.containsChar ('\n')) << line << ": " << error;
    }
}

// The expected verdict comes from the same limits functions as the worker, so a change in
// setting_limits that the parser does not follow fails here.
TEST (MeasureOptions, RangesAreTheWorkersOwn)
{
    // At and just beyond every edge: the command line accepts exactly what
    // the worker would measure unchanged, and its sentence names the range.
    struct Case
    {
        juce::StringArray arguments;
        bool workerKeepsIt;
        const char* rangeText;      // in the sentence when refused
    };

    // A rate is kept exactly when the worker's own check says it is usable.
    const auto rateKept = [] (double hz) { return limits::isUsableSampleRate (hz); };
    // A block size or step count is kept when clamping leaves it unchanged, so a value one past
    // either end fails.
    const auto blockKept = [] (int n) { return limits::clampBlockSize (n) == n; };
    const auto stepsKept = [] (int n) { return limits::clampSweepSteps (n) == n; };
    // The clamp's fallback must not change the level, and the level must also lie above
    // silentLevelDb. So -100 is refused while -99.5 and 0 pass.
    const auto levelKept = [] (float db) { return limits::clampLevelDb (db, -12.0f) == db && db > limits::silentLevelDb; };

    // The tone edges are written out by hand, since no limits helper is used for them here.
    const Case cases[] = {
        { { "--rate", "7999.5" }, rateKept (7999.5), "from 8000 to 768000" },
        { { "--rate", "8000" }, rateKept (8000.0), "" },
        { { "--rate", "768000" }, rateKept (768000.0), "" },
        { { "--rate", "768000.5" }, rateKept (768000.5), "from 8000 to 768000" },
        { { "--block", "31" }, blockKept (31), "from 32 to 65536" },
        { { "--block", "32" }, blockKept (32), "" },
        { { "--block", "65536" }, blockKept (65536), "" },
        { { "--block", "65537" }, blockKept (65537), "from 32 to 65536" },
        { { "--sweep-param", "Gain", "--steps", "1" }, stepsKept (1), "from 2 to 17" },
        { { "--sweep-param", "Gain", "--steps", "2" }, stepsKept (2), "" },
        { { "--sweep-param", "Gain", "--steps", "17" }, stepsKept (17), "" },
        { { "--sweep-param", "Gain", "--steps", "18" }, stepsKept (18), "from 2 to 17" },
        { { "--level", "-100" }, levelKept (-100.0f), "above -100 and at most 0" },
        { { "--level", "-99.5" }, levelKept (-99.5f), "" },
        { { "--level", "0" }, levelKept (0.0f), "" },
        { { "--level", "0.5" }, levelKept (0.5f), "above -100 and at most 0" },
        { { "--tone", "9.5" }, false, "from 10 to 384000" },
        { { "--tone", "10" }, true, "" },
    };

    for (const auto& c : cases)
    {
        MeasureOptions options;
        juce::String error;
        const auto line = c.arguments.joinIntoString (" ");
        // Acceptance must agree exactly with the worker's verdict, both for the in-range values
        // and the ones just outside.
        EXPECT_EQ (parseMeasureOptions (c.arguments, options, error), c.workerKeepsIt) << line << ": " << error;
        EXPECT_TRUE (error.contains (c.rangeText)) << line << ": " << error;
    }
}

// The help must name every user-facing option and print each default as "default N".
TEST (MeasureOptions, HelpListsEveryOptionWithItsDefault)
{
    // The path passed in is shown as the built-in plugin, so the text must contain it.
    const auto text = measureUsageText ("/built/in/Effect.vst3");

    for (const char* option : { "--rate", "--block", "--tone", "--level", "--param", "--state", "--sweep-param",
                                "--steps", "--audio", "--views", "--hammerstein-level", "--timeout", "--stall-timeout", "--json", "--html",
                                "--quiet" })
        EXPECT_TRUE (text.contains (option)) << option;

    for (const char* defaultText : { "default 48000", "default 512", "default 1000", "default -12", "default 9",
                                     "default 600", "default 30", "/built/in/Effect.vst3" })
        EXPECT_TRUE (text.contains (defaultText)) << defaultText;

    // --print-worker-pid is parsed, but the help never shows it.
    EXPECT_FALSE (text.contains ("--print-worker-pid"));
}

} // namespace
} // namespace kestrom
