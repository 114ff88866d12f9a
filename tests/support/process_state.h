#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

namespace kestrom::testing
{

/** What /proc/<pid>/stat tells of a process. */
struct ProcessState
{
    bool exists = false;
    juce::juce_wchar state = 0;     // R, S, D, Z (zombie), X (dead), ...
    int parent = 0;                 // 0 when unknown

    /** Gone, or ended and not yet reaped (zombie or dead): it runs no more. */
    bool ended() const noexcept { return ! exists || state == 'Z' || state == 'X'; }

    /** Gone for good: no entry, or dead and being removed. Not a zombie,
        which its parent has yet to reap. */
    bool gone() const noexcept { return ! exists || state == 'X'; }
};

/** Parses the text of a /proc/<pid>/stat file: "pid (name) state ppid ...",
    the name read up to the last ')' because it may hold spaces and
    parentheses. Empty text is a process that does not exist. */
inline ProcessState parseProcessStat (const juce::String& stat)
{
    ProcessState p;
    if (stat.isEmpty() || ! stat.containsChar (')'))
        return p;

    p.exists = true;
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    if (fields.size() > 0)
        p.state = fields[0][0];
    if (fields.size() > 1)
        p.parent = fields[1].getIntValue();
    return p;
}

/** The state of a running (or ended) process, from /proc. */
inline ProcessState processState (int pid)
{
    return parseProcessStat (juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString());
}

/** Waits up to timeoutMs for the process to end; the time it took in ms, or
    -1 when it still runs. */
inline double waitForProcessEnd (int pid, double timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (! processState (pid).ended())
    {
        if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMs)
            return -1.0;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return juce::Time::getMillisecondCounterHiRes() - start;
}

/** Resident memory of a process in KiB (VmRSS in /proc/<pid>/status), -1
    when it cannot be read. */
inline long residentKilobytes (int pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf ("VmRSS:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.isNotEmpty() ? (long) line.trim().getLargeIntValue() : -1;
}

/** Peak resident memory of a process in KiB since it started (VmHWM in
    /proc/<pid>/status), -1 when it cannot be read. */
inline long peakResidentKilobytes (int pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf ("VmHWM:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.isNotEmpty() ? (long) line.trim().getLargeIntValue() : -1;
}

} // namespace kestrom::testing
