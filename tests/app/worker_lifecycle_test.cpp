#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>

namespace kestrom
{
namespace
{

/** True once the process is gone: no longer exists, or a zombie nobody has
    reaped yet (it has ended all the same). */
bool processEnded (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (stat.isEmpty())
        return true;
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
    return state == "Z" || state == "X";
}

/** Waits up to timeoutMs for the process to end; returns the time it took. */
double waitForEnd (int pid, double timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (! processEnded (pid))
    {
        if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMs)
            return -1.0;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return juce::Time::getMillisecondCounterHiRes() - start;
}

/** A test coordinator process and the worker pids it printed. */
struct CoordinatorProcess
{
    explicit CoordinatorProcess (int workers)
    {
        const juce::StringArray command { KESTROM_TEST_COORDINATOR, KESTROM_BENCH_EXECUTABLE, juce::String (workers) };
        started = process.start (command, juce::ChildProcess::wantStdOut);

        // The coordinator prints one pid per line once each worker said hello.
        juce::String text;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        // One byte at a time: JUCE reads the pipe with fread, which would wait
        // for a whole buffer that a silent coordinator never fills.
        char c = 0;
        while (started && text.retainCharacters ("\n").length() < workers && juce::Time::getMillisecondCounter() < deadline)
        {
            if (process.readProcessOutput (&c, 1) != 1)
                break;
            text += juce::String::charToString (c);
        }

        for (const auto& line : juce::StringArray::fromLines (text.upToLastOccurrenceOf ("\n", false, false)))
            if (line.trim().isNotEmpty())
                workerPids.push_back (line.getIntValue());
    }

    ~CoordinatorProcess() { process.kill(); }

    juce::ChildProcess process;
    bool started = false;
    std::vector<int> workerPids;
};

TEST (WorkerLifecycle, StartedByHandEndsAtOnceSilently)
{
    juce::ChildProcess worker;
    ASSERT_TRUE (worker.start (juce::StringArray { KESTROM_BENCH_EXECUTABLE }));
    const auto output = worker.readAllProcessOutput();
    ASSERT_TRUE (worker.waitForProcessToFinish (10000));
    EXPECT_EQ (worker.getExitCode(), 0u);
    EXPECT_TRUE (output.isEmpty()) << output;
}

TEST (WorkerLifecycle, EndsSoonAfterItsCoordinatorIsKilled)
{
    CoordinatorProcess coordinator (1);
    ASSERT_TRUE (coordinator.started);
    ASSERT_EQ (coordinator.workerPids.size(), 1u);
    const int pid = coordinator.workerPids[0];
    ASSERT_GT (pid, 0);
    EXPECT_FALSE (processEnded (pid));

    coordinator.process.kill(); // SIGKILL: the pipe may stay open, the parent watch must notice
    const double tookMs = waitForEnd (pid, 5000.0);

    // The parent watch looks every 500 ms; a loaded machine may add a little.
    EXPECT_GE (tookMs, 0.0) << "worker " << pid << " still running 5 s after its coordinator died";
    EXPECT_LT (tookMs, 2000.0);
}

TEST (WorkerLifecycle, TwoWorkersRunSideBySide)
{
    CoordinatorProcess coordinator (2);
    ASSERT_TRUE (coordinator.started);
    ASSERT_EQ (coordinator.workerPids.size(), 2u);
    EXPECT_NE (coordinator.workerPids[0], coordinator.workerPids[1]);

    // Both still alive a moment later: neither took the other down.
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    for (int pid : coordinator.workerPids)
        EXPECT_FALSE (processEnded (pid)) << pid;

    coordinator.process.kill();
    for (int pid : coordinator.workerPids)
        EXPECT_GE (waitForEnd (pid, 5000.0), 0.0) << pid;
}

} // namespace
} // namespace kestrom
