/*
 * Turns the command-line arguments of kestrom-measure into MeasureOptions and builds its help
 * text. A static table holds one rule per option, with its name, whether it takes a value and a
 * function that checks and stores that value. parseMeasureOptions walks the arguments and takes
 * each option's value from an '=' or from the next argument. It looks up and applies the matching
 * rule, then checks the combinations of options only after the whole line is read, because options
 * and paths may come in any order. Number ranges come from the worker's limits, and
 * measureUsageText prints the defaults of a fresh MeasureOptions.
 */
#include "tools/measure_options.h"
#include "report/setting_limits.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace kestrom
{

namespace
{

// The ranges are the worker's own: a command line it accepts is one the
// worker measures as given, never one it clamps or ignores.
using limits::fewestSweepSteps;
using limits::mostSweepSteps;

/** "from 8000 to 768000", as the range texts spell a limit pair. */
juce::String fromTo (double low, double high)
{
    // The casts to juce::int64 drop any fractional part of a limit, so the text names only whole
    // numbers.
    return "from " + juce::String ((juce::int64) low) + " to " + juce::String ((juce::int64) high);
}

/** Reads the whole text as a finite number; trailing text is an error. */
bool readNumber (const juce::String& text, double& value)
{
    // Trimming first lets " 48000 " through, and toStdString gives the UTF-8 bytes that strtod
    // reads.
    const auto bytes = text.trim().toStdString();

    if (bytes.empty())
        return false;

    char* end = nullptr;
    // strtod sets errno only on a range error, so it is cleared first, and an overflowing text
    // such as "1e999" is then refused through ERANGE.
    errno = 0;
    const double parsed = std::strtod (bytes.c_str(), &end);

    // The end pointer must reach the last byte, so "48k" or "1.5x" is refused. isfinite refuses
    // "inf" and "nan", which strtod would otherwise accept.
    if (errno != 0 || end != bytes.c_str() + bytes.size() || ! std::isfinite (parsed))
        return false;

    value = parsed;
    return true;
}

bool readInteger (const juce::String& text, int& value)
{
    double parsed = 0.0;

    // Any whole value is accepted in any spelling, so "512.0" and "5.12e2" both give 512. The 1e9
    // bound keeps the cast to int from overflowing.
    if (! readNumber (text, parsed) || parsed != std::floor (parsed) || std::abs (parsed) > 1.0e9)
        return false;

    value = (int) parsed;
    return true;
}

juce::String quoted (const juce::String& text)
{
    // The text is wrapped as it is, with no escaping of quotes inside it.
    return "\"" + text + "\"";
}

/** One option: whether it takes a value, and what it does with it. */
struct OptionRule
{
    // Matched exactly and case-sensitively by findRule, so abbreviations are unknown options.
    const char* name;
    // When true, the parser supplies a non-empty value. When false, the option is a flag, and a
    // flag given with '=' is an error.
    bool takesValue;
    // Returns false with error set to a whole sentence when the value is refused. It may already
    // have written options by then, but the whole parse then fails.
    std::function<bool (const juce::String& value, MeasureOptions&, juce::String& error)> apply;
};

bool rangedNumber (const juce::String& option, const juce::String& value, double low, double high,
                   const juce::String& rangeText, double& result, juce::String& error)
{
    // Both bounds are inclusive, and result holds the parsed number even when it is out of range.
    if (! readNumber (value, result) || result < low || result > high)
    {
        error = option + " needs " + rangeText + ", not " + quoted (value) + ".";
        return false;
    }

    return true;
}

// Accepts levels above limits::silentLevelDb and up to limits::fullScaleLevelDb inclusive, then
// narrows the value to float.
bool level (const juce::String& option, const juce::String& value, float& result, juce::String& error)
{
    double parsed = 0.0;

    // Silence itself is refused: it would measure nothing.
    if (! readNumber (value, parsed) || parsed <= limits::silentLevelDb || parsed > limits::fullScaleLevelDb)
    {
        // The limits are cast to int for the message, so any fraction is dropped from the text
        // only, not from the check.
        error = option + " needs a level in dBFS above " + juce::String ((int) limits::silentLevelDb) + " and at most "
                + juce::String ((int) limits::fullScaleLevelDb) + ", not " + quoted (value) + ".";
        return false;
    }

    result = (float) parsed;
    return true;
}

bool parseViews (const juce::String& value, int& mask, juce::String& error)
{
    // mask is cleared first, so a repeated --views replaces the earlier list instead of adding to
    // it.
    mask = 0;
    const auto names = juce::StringArray::fromTokens (value, ",", "");

    for (const auto& raw : names)
    {
        // Names are trimmed and case-insensitive, so " Reverb,TIMING" gives 2 | 4 = 6. A repeated
        // name sets the same bit again and does no harm.
        const auto name = raw.trim().toLowerCase();

        if (name == "hammerstein")
            mask |= 1;
        else if (name == "reverb")
            mask |= 2;
        else if (name == "timing")
            mask |= 4;
        else
        {
            error = "--views takes a comma-separated list of hammerstein, reverb and timing, and "
                    + quoted (raw.trim()) + " is none of them.";
            return false;
        }
    }

    return true;
}

const std::vector<OptionRule>& optionRules()
{
    // The table is a function-local static, built once on the first call. The rule order does not
    // matter, because every name is distinct.
    static const std::vector<OptionRule> rules {
        { "--rate", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              return rangedNumber ("--rate", v, limits::lowestSampleRateHz, limits::highestSampleRateHz,
                                   "a sample rate " + fromTo (limits::lowestSampleRateHz, limits::highestSampleRateHz) + " Hz",
                                   o.sampleRate, e);
          } },
        { "--block", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              // readInteger stores into blockSize before the range check, and a refused value
              // still fails the whole parse.
              if (! readInteger (v, o.blockSize) || o.blockSize < limits::smallestBlockSize || o.blockSize > limits::largestBlockSize)
              {
                  e = "--block needs a whole number of samples " + fromTo (limits::smallestBlockSize, limits::largestBlockSize)
                      + ", not " + quoted (v) + ".";
                  return false;
              }
              return true;
          } },
        { "--tone", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              double hz = 0.0;
              // The range check runs on the double, and only a value that passes is narrowed to
              // float for toneHz.
              if (! rangedNumber ("--tone", v, limits::lowestToneHz, limits::highestToneHz,
                                  "a frequency in Hz " + fromTo (limits::lowestToneHz, limits::highestToneHz), hz, e))
                  return false;
              o.toneHz = (float) hz;
              return true;
          } },
        { "--level", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              return level ("--level", v, o.levelDb, e);
          } },
        { "--param", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              // The split is at the first '=', so "Mix=a=b" gives the name "Mix" and the value
              // "a=b". The option form "--param=Gain=0.5" reaches this lambda as "Gain=0.5".
              const int equals = v.indexOfChar ('=');
              // jmax keeps the substring start and end valid when there is no '=' (equals is -1).
              // The empty name that results is caught just below.
              const auto name = v.substring (0, juce::jmax (0, equals)).trim();
              const auto value = v.substring (equals + 1).trim();

              if (equals < 0 || name.isEmpty() || value.isEmpty())
              {
                  e = "--param needs NAME_OR_INDEX=VALUE, not " + quoted (v) + ".";
                  return false;
              }
              // Every --param is appended in the order given, and duplicates are kept.
              o.parameters.push_back ({ name, value });
              return true;
          } },
        { "--state", true, [] (const juce::String& v, MeasureOptions& o, juce::String&)
          {
              // The path is stored unchecked here, and an empty one never arrives because the
              // parser refuses empty values.
              o.statePath = v;
              return true;
          } },
        { "--rig", true, [] (const juce::String& v, MeasureOptions& o, juce::String&)
          {
              o.rigPath = v;
              return true;
          } },
        { "--sweep-param", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              // The parser already refuses an empty value, but a value of only spaces still
              // reaches this check.
              if (v.trim().isEmpty())
              {
                  e = "--sweep-param needs a parameter name or index.";
                  return false;
              }
              o.sweepParameter = v.trim();
              return true;
          } },
        { "--steps", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              // The same whole-number rules as --block apply, bounded by the worker's own sweep
              // limits.
              if (! readInteger (v, o.sweepSteps) || o.sweepSteps < fewestSweepSteps || o.sweepSteps > mostSweepSteps)
              {
                  e = "--steps needs a whole number " + fromTo (fewestSweepSteps, mostSweepSteps) + ", not " + quoted (v) + ".";
                  return false;
              }
              return true;
          } },
        { "--audio", true, [] (const juce::String& v, MeasureOptions& o, juce::String&)
          {
              o.audioPath = v;
              return true;
          } },
        { "--views", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              return parseViews (v, o.viewsMask, e);
          } },
        { "--hammerstein-level", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              return level ("--hammerstein-level", v, o.hammersteinLevelDb, e);
          } },
        { "--timeout", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              // Any finite positive number of seconds is accepted, with no upper bound, and
              // fractions are allowed.
              if (! readNumber (v, o.timeoutSeconds) || o.timeoutSeconds <= 0.0)
              {
                  e = "--timeout needs a number of seconds above 0, not " + quoted (v) + ".";
                  return false;
              }
              return true;
          } },
        { "--stall-timeout", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              if (! readNumber (v, o.stallTimeoutSeconds) || o.stallTimeoutSeconds <= 0.0)
              {
                  e = "--stall-timeout needs a number of seconds above 0, not " + quoted (v) + ".";
                  return false;
              }
              return true;
          } },
        { "--json", true, [] (const juce::String& v, MeasureOptions& o, juce::String&)
          {
              o.jsonPath = v;
              return true;
          } },
        { "--html", true, [] (const juce::String& v, MeasureOptions& o, juce::String&)
          {
              o.htmlPath = v;
              return true;
          } },
        { "--quiet", false, [] (const juce::String&, MeasureOptions& o, juce::String&)
          {
              o.quiet = true;
              return true;
          } },
        { "--help", false, [] (const juce::String&, MeasureOptions& o, juce::String&)
          {
              o.help = true;
              return true;
          } },
        { "--list", true, [] (const juce::String& v, MeasureOptions& o, juce::String&)
          {
              o.listPath = v;
              return true;
          } },
        { "--batch", false, [] (const juce::String&, MeasureOptions& o, juce::String&)
          {
              o.batch = true;
              return true;
          } },
        { "--jobs", true, [] (const juce::String& v, MeasureOptions& o, juce::String& e)
          {
              // A given --jobs is always at least 1. A nonzero value after parsing therefore means
              // the option was given, which the non-batch check in parseMeasureOptions relies on.
              if (! readInteger (v, o.jobs) || o.jobs < 1 || o.jobs > 256)
              {
                  e = "--jobs needs a whole number from 1 to 256, not " + quoted (v) + ".";
                  return false;
              }
              return true;
          } },
        { "--out-dir", true, [] (const juce::String& v, MeasureOptions& o, juce::String&)
          {
              o.outDir = v;
              return true;
          } },
        { "--params-where-present", false, [] (const juce::String&, MeasureOptions& o, juce::String&)
          {
              o.paramsWherePresent = true;
              return true;
          } },
        { "--print-worker-pid", false, [] (const juce::String&, MeasureOptions& o, juce::String&)
          {
              o.printWorkerPid = true;
              return true;
          } },
    };

    return rules;
}

const OptionRule* findRule (const juce::String& name)
{
    // A linear search over the table, returning a pointer into the static table that stays valid
    // for the life of the program.
    for (const auto& rule : optionRules())
        if (name == rule.name)
            return &rule;

    return nullptr;
}

} // namespace

bool parseMeasureOptions (const juce::StringArray& arguments, MeasureOptions& options, juce::String& error)
{
    // Needed because sweepSteps already holds a default, so its value cannot show whether --steps
    // was given.
    bool sawSteps = false;
    bool pluginGiven = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // "-h" is a short alias kept out of the table and takes no value.
        if (argument == "-h")
        {
            options.help = true;
            continue;
        }

        // Anything not starting with '-', or a lone "-", is a path. A text such as "-5" counts as
        // an option and is refused as unknown.
        if (! argument.startsWith ("-") || argument == "-")
        {
            // Several only with --batch, which may come after them.
            options.batchPaths.add (argument);

            // Only the first path becomes pluginPath, while every path is gathered for --batch.
            // Whether several are allowed is decided after the loop.
            if (! pluginGiven)
                options.pluginPath = argument;

            pluginGiven = true;
            continue;
        }

        // The option name ends at the first '=', so "--rate=48000" looks up "--rate" with the
        // value "48000".
        const int equals = argument.indexOfChar ('=');
        const auto name = equals < 0 ? argument : argument.substring (0, equals);
        const auto* rule = findRule (name);

        if (rule == nullptr)
        {
            error = "Unknown option " + quoted (name) + "; kestrom-measure --help lists the options.";
            return false;
        }

        juce::String value;

        if (! rule->takesValue)
        {
            // A flag written with a value, such as "--quiet=1", is refused rather than silently
            // ignored.
            if (equals >= 0)
            {
                error = juce::String (rule->name) + " takes no value, but was given " + quoted (argument) + ".";
                return false;
            }
        }
        else if (equals >= 0)
        {
            value = argument.substring (equals + 1);
        }
        else if (i + 1 < arguments.size())
        {
            // The next argument is taken whatever it looks like, so "--json -" gives the value "-"
            // (stdout), and "--rate --quiet" fails the number check.
            value = arguments[++i];
        }
        else
        {
            error = juce::String (rule->name) + " needs a value after it.";
            return false;
        }

        // Refuses "--rate=" or an empty next argument, so no apply function ever sees an empty
        // value.
        if (rule->takesValue && value.isEmpty())
        {
            error = juce::String (rule->name) + " needs a value, but was given an empty one.";
            return false;
        }

        if (! rule->apply (value, options, error))
            return false;

        // name excludes any '=value', so "--steps=5" counts too.
        sawSteps = sawSteps || name == "--steps";
    }

    // A rig names its own plug-ins, so a PLUGIN path or a --state beside it is refused.
    if (options.rigPath.isNotEmpty() && (pluginGiven || options.statePath.isNotEmpty()))
    {
        error = "--rig names its plug-ins and their states itself; give no PLUGIN and no --state with it.";
        return false;
    }

    if (! options.batch && options.batchPaths.size() > 1)
    {
        // Only the first two paths are named in the message, however many were given.
        error = "Only one plug-in can be measured at a time, but both " + quoted (options.batchPaths[0])
                + " and " + quoted (options.batchPaths[1]) + " were given; --batch measures several.";
        return false;
    }

    if (options.batch && options.batchPaths.isEmpty())
    {
        error = "--batch needs at least one file, bundle, URI or folder after it.";
        return false;
    }

    if (options.batch && (options.listPath.isNotEmpty() || options.jsonPath.isNotEmpty() || options.htmlPath.isNotEmpty()
                          || options.statePath.isNotEmpty()))
    {
        error = "--batch writes one JSON per plug-in into --out-dir and takes no --list, --json, --html or --state.";
        return false;
    }

    // jobs is nonzero only when --jobs was given, so the message can tell which option caused the
    // error. When both were given, it names --jobs.
    if (! options.batch && (options.jobs != 0 || options.outDir.isNotEmpty()))
    {
        error = juce::String (options.jobs != 0 ? "--jobs" : "--out-dir") + " only applies to --batch.";
        return false;
    }

    // The check reads the final sweepParameter, so --sweep-param may come before or after --steps.
    if (sawSteps && options.sweepParameter.isEmpty())
    {
        error = "--steps only applies to a setting sweep, so it needs --sweep-param too.";
        return false;
    }

    // Runs on the final values, including defaults, so a tone at or above half the rate is
    // refused. For example, "--rate 44100 --tone 22050" fails because 22050 >= 44100 × 0.5.
    if (options.toneHz >= options.sampleRate * 0.5)
    {
        error = "--tone " + juce::String (options.toneHz) + " Hz lies at or above half the sample rate ("
                + juce::String (options.sampleRate * 0.5) + " Hz).";
        return false;
    }

    return true;
}

juce::String measureUsageText (const juce::String& defaultPluginPath)
{
    // Taking the defaults from a fresh MeasureOptions keeps the help text in step with the real
    // defaults.
    const MeasureOptions defaults;
    juce::String text;
    // juce::String (value, 0) prints with no decimal places. An empty defaultPluginPath is shown
    // as "(none built in)".
    text << "Usage: kestrom-measure [PLUGIN] [options]\n"
         << "       kestrom-measure --list PATH\n"
         << "       kestrom-measure --batch PATH... [--jobs N] [--out-dir DIR] [options]\n"
         << "\n"
         << "Measures one plug-in with the kestrom-bench worker and writes the whole report as JSON.\n"
         << "PLUGIN is a .vst3 bundle, an .lv2 bundle folder, an LV2 plug-in URI or a LADSPA .so;\n"
         << "PATH#LABEL_OR_INDEX picks one plug-in of several in a file or bundle.\n"
         << "Without PLUGIN the built-in effect fixture is measured:\n"
         << "  " << (defaultPluginPath.isEmpty() ? juce::String ("(none built in)") : defaultPluginPath) << "\n"
         << "\n"
         << "Options (a value follows the option or an '='):\n"
         << "  --rate HZ               sample rate (default " << juce::String (defaults.sampleRate, 0) << ")\n"
         << "  --block SAMPLES         block size, " << limits::smallestBlockSize << " to " << limits::largestBlockSize
         << " (default " << defaults.blockSize << ")\n"
         << "  --tone HZ               test-tone frequency (default " << juce::String (defaults.toneHz, 0) << ")\n"
         << "  --level DB              test level in dBFS (default " << juce::String (defaults.levelDb, 0) << ")\n"
         << "  --param NAME_OR_INDEX=VALUE\n"
         << "                          set a parameter before measuring; VALUE is normalised (0 to 1)\n"
         << "                          or a text the parameter understands (\"-6 dB\", \"Inverted\");\n"
         << "                          repeatable (default: the plug-in's own values)\n"
         << "  --state FILE            restore this state block before measuring (default none)\n"
         << "  --rig FILE              measure a rig instead of PLUGIN: a chain of plug-ins, or the\n"
         << "                          difference of two chains (see below); --param and --sweep-param\n"
         << "                          then name the rig's parameters (\"s1p0\", \"Chain: Gain\", index)\n"
         << "  --sweep-param NAME_OR_INDEX\n"
         << "                          step this parameter across its range (default no setting sweep)\n"
         << "  --steps N               settings of the setting sweep, " << fewestSweepSteps << " to " << mostSweepSteps
         << " (default " << defaults.sweepSteps << ")\n"
         << "  --audio FILE            pass this audio file through the plug-in (default none)\n"
         << "  --views LIST            extra views, comma-separated: hammerstein,reverb,timing (default none)\n"
         << "  --hammerstein-level DB  sweep level of the Hammerstein view (default "
         << juce::String (defaults.hammersteinLevelDb, 0) << ")\n"
         << "  --timeout SECONDS       give up after this long (default " << juce::String (defaults.timeoutSeconds, 0) << ")\n"
         << "  --stall-timeout SECONDS end the worker when it makes no progress for this long\n"
         << "                          (default " << juce::String (defaults.stallTimeoutSeconds, 0) << ")\n"
         << "  --json FILE             where the JSON report goes; - for stdout, which moves the summary\n"
         << "                          to stderr (default <plug-in name>.kestrom.json in the current folder)\n"
         << "  --html FILE             also write the report as one self-contained HTML page with plots\n"
         << "                          (default none)\n"
         << "  --quiet                 no progress line and no summary\n"
         << "  --list PATH             print the plug-ins a file, bundle, URI or folder holds and stop\n"
         << "  --batch                 measure every plug-in the PATHs (files, bundles, URIs, folders) hold,\n"
         << "                          one worker each; a summary table on stdout and summary.csv\n"
         << "  --jobs N                with --batch: plug-ins measured at once (default: the number of cores)\n"
         << "  --out-dir DIR           with --batch: where the JSON per plug-in and summary.csv go\n"
         << "                          (default the current folder); --param is applied where it exists\n"
         << "  --help                  this text\n"
         << "\n"
         << "A rig file has one entry a line ('#' starts a comment; double quotes keep spaces):\n"
         << "  name TEXT                               the rig's name (optional)\n"
         << "  slot PLUGIN [bypass] [state=FILE] [NAME=VALUE]...\n"
         << "                                          one plug-in, in processing order, with its\n"
         << "                                          state and settings (values as for --param)\n"
         << "  minus                                   the slots after it form a second chain whose\n"
         << "                                          output is subtracted, latency aligned (a null test)\n"
         << "Paths in the file are relative to its folder; the same plug-in may appear in several slots.\n"
         << "\n"
         << "Exit status: 0 measured; 1 the plug-in failed to load or the worker died;\n"
         << "2 bad usage or an unreadable file; 3 time-out or a stalled worker.\n"
         << "With --batch: 0 every plug-in was measured; 1 any was not; 2 bad usage.\n";
    return text;
}

} // namespace kestrom
