/*
 * Tracks one child process by id, reaps it with waitpid and keeps how it ended (exit status or
 * signal) in a ChildEnd. A mutex guards the id, the reaped flag and the record, so the watcher,
 * connection and destroying threads may all poll it. end waits a grace time, then sends SIGKILL
 * and reaps with a blocking wait. childrenOfThisThread lists the calling thread's children from
 * /proc, sorted, so a caller can diff the lists taken before and after a launch.
 */
#include "client/child_watch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrom
{

namespace
{
constexpr int endPollMs = 5;    // how often a child given time to end is looked at
}

juce::String ChildEnd::describe() const
{
    if (! known)
        return {};

    return signalNumber != 0 ? "signal " + juce::String (signalNumber)
                             : "exit status " + juce::String (exitCode);
}

void ChildWatch::watch (int processId)
{
    const std::lock_guard<std::mutex> guard (lock);
    // The first positive id wins; later calls, such as one with the hello's id, change nothing.
    if (pid == 0 && processId > 0)
        pid = processId;
}

int ChildWatch::getProcessId() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return pid;
}

void ChildWatch::record (int status)
{
    ended.known = true;
    // Exit(3) gives exitCode 3 and signalNumber 0; death by SIGKILL gives exitCode -1 and
    // signalNumber 9.
    ended.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    ended.signalNumber = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
}

// Caller holds lock. After the reap it answers true without calling waitpid again.
bool ChildWatch::pollLocked()
{
    if (pid <= 0)
        return false;

    if (reaped)
        return true;

    int status = 0;
    const auto result = ::waitpid ((pid_t) pid, &status, WNOHANG);

    if (result == 0)
        return false;

    // An interrupted wait counts as still running; the next poll retries.
    if (result == -1 && errno == EINTR)
        return false;

    reaped = true;

    if (result == (pid_t) pid)
        record (status);
    // else: not our child, or reaped elsewhere (ECHILD): gone, status unknown

    return true;
}

bool ChildWatch::poll()
{
    const std::lock_guard<std::mutex> guard (lock);
    return pollLocked();
}

void ChildWatch::end (int graceMs)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (pid <= 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, graceMs);

    // The lock is held throughout, so poll and getEnd on other threads wait until end returns;
    // with graceMs 5000 that is about 1000 looks at 5 ms each.
    while (! pollLocked())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            ::kill ((pid_t) pid, SIGKILL);
            int status = 0;
            pid_t result;
            while ((result = ::waitpid ((pid_t) pid, &status, 0)) == -1 && errno == EINTR) {}
            reaped = true;
            if (result == (pid_t) pid)
                record (status);
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (endPollMs));
    }
}

ChildEnd ChildWatch::getEnd() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return ended;
}

std::vector<int> childrenOfThisThread()
{
    // The /proc children list is kept per thread, so the thread's own id is read.
    const auto thread = (long) ::syscall (SYS_gettid);
    const auto list = juce::File ("/proc/self/task/" + juce::String (thread) + "/children").loadFileAsString();

    std::vector<int> ids;
    for (const auto& token : juce::StringArray::fromTokens (list, " \n", ""))
        if (token.getIntValue() > 0)
            ids.push_back (token.getIntValue());

    // Sorted because start passes both lists to std::set_difference.
    std::sort (ids.begin(), ids.end());
    return ids;
}

} // namespace kestrom
