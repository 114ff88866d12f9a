#include "support/process_state.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>

namespace kestrom
{
namespace
{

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
    EXPECT_FALSE (testing::processState (pid).ended());

    coordinator.process.kill(); // SIGKILL: the pipe may stay open, the parent watch must notice
    const double tookMs = testing::waitForProcessEnd (pid, 5000.0);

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
        EXPECT_FALSE (testing::processState (pid).ended()) << pid;

    coordinator.process.kill();
    for (int pid : coordinator.workerPids)
        EXPECT_GE (testing::waitForProcessEnd (pid, 5000.0), 0.0) << pid;
}

} // namespace
} // namespace kestrom
