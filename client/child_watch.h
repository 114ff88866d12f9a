#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

namespace kestrom
{

/** How a child process ended, once it has been reaped. */
struct ChildEnd
{
    bool known = false;     // reaped, with its status read
    int exitCode = -1;      // the status it exited with, -1 when a signal ended it
    int signalNumber = 0;   // the signal that ended it, 0 when it exited

    /** "exit status 1", "signal 11", or "" when not known. */
    juce::String describe() const;
};

/** Reaps one child process of this process, so that no zombie is left of
    it, and tells how it ended. JUCE's launcher keeps the process id to
    itself and never waits for the child, so the id comes from outside
    (childrenOfThisThread around the launch, or the worker's own hello).

    Threads: any; lock guards every member, so the watcher thread polling
    and the owner ending it never both wait for the child. */
class ChildWatch
{
public:
    /** Starts watching processId, unless a process is watched already.
        Until then every other call does nothing. */
    void watch (int processId);

    /** The process id watched (0: none yet). */
    int getProcessId() const;

    /** Reaps the child if it has ended; true when it is gone (now or
        before), false while it runs or no process is watched. */
    bool poll();

    /** Waits up to graceMs for the child to end by itself, then kills it
        (SIGKILL) and reaps it. Returns at once for a child already reaped
        or when no process is watched. */
    void end (int graceMs);

    /** How the child ended; known is false until it was reaped. */
    ChildEnd getEnd() const;

private:
    bool pollLocked();
    void record (int status);

    mutable std::mutex lock;
    int pid = 0;
    bool reaped = false;
    ChildEnd ended;
};

/** The ids of the children the calling thread has started that are not yet
    reaped, from /proc/self/task/<thread id>/children. Empty when there are
    none or the kernel does not offer the list. */
std::vector<int> childrenOfThisThread();

} // namespace kestrom
