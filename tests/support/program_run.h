#pragma once

#include <juce_core/juce_core.h>

namespace kestrom::testing
{

/** How a program run by a test ended and what it printed. */
struct ProgramRun
{
    bool finished = false;   // false: it outlived the wait and was killed
    int exitCode = -1;
    juce::String output;
};

/** Runs command to its end, reading the streams asked for, and kills it when
    it has not finished after finishMs. The tests that use it run on a
    shared, busy machine: give a generous wait. */
inline ProgramRun runProgram (const juce::StringArray& command, int finishMs,
                              int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    juce::ChildProcess process;
    ProgramRun run;

    if (! process.start (command, streams))
        return run;

    run.output = process.readAllProcessOutput();
    run.finished = process.waitForProcessToFinish (finishMs);
    run.exitCode = run.finished ? (int) process.getExitCode() : -1;

    if (! run.finished)
        process.kill();

    return run;
}

} // namespace kestrom::testing
