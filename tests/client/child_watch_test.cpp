/*
 * Tests ChildWatch, which is handed a forked child's pid, polled until that child ends, and then
 * tells how it ended: exit status or signal, with a description. end waits a grace in milliseconds
 * and kills the child if it is still running. Each test forks its own children through forkChild
 * and uses testing::processState to check that every ended child was reaped, not left as a zombie.
 * The last test also checks that childrenOfThisThread lists a child only until it is reaped.
 */
#include "client/child_watch.h"
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace kestrom
{
namespace
{

/** Forks a child that runs body and then exits with status 0. */
template <typename Body>
int forkChild (Body body)
{
    // The child runs body and then _exit, which skips atexit handlers and stdio flushing in the
    // forked copy of the test runner; body may end the child sooner with its own status or signal.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        body();
        ::_exit (0);
    }
    return (int) pid;
}

TEST (ChildWatch, TellsHowAChildEndedAndLeavesNoZombie)
{
    struct Case
    {
        const char* what;
        int (*start)();
        int exitCode;
        int signalNumber;
        const char* description;
    };

    // Capture-less lambdas convert to the plain start pointer. The segfault case restores SIG_DFL
    // first so any installed handler cannot catch the signal.
    const Case cases[] = {
        { "exit 0", [] { return forkChild ([] {}); }, 0, 0, "exit status 0" },
        { "exit 3", [] { return forkChild ([] { ::_exit (3); }); }, 3, 0, "exit status 3" },
        { "segfault", [] { return forkChild ([] { ::signal (SIGSEGV, SIG_DFL); ::raise (SIGSEGV); }); }, -1, SIGSEGV, "signal 11" },
        { "killed", [] { return forkChild ([] { ::raise (SIGKILL); }); }, -1, SIGKILL, "signal 9" },
    };

    for (const auto& c : cases)
    {
        ChildWatch watch;
        const int pid = c.start();
        ASSERT_GT (pid, 0);
        watch.watch (pid);

        bool gone = false;
        // Polls up to 2000 × 5 ms, 10 s in all, before giving up.
        for (int i = 0; i < 2000 && ! gone; ++i)
        {
            gone = watch.poll();
            if (! gone)
                ::usleep (5000);
        }

        ASSERT_TRUE (gone) << c.what;
        const auto ended = watch.getEnd();
        EXPECT_TRUE (ended.known) << c.what;
        EXPECT_EQ (ended.exitCode, c.exitCode) << c.what;
        EXPECT_EQ (ended.signalNumber, c.signalNumber) << c.what;
        EXPECT_EQ (ended.describe(), c.description) << c.what;
        EXPECT_TRUE (testing::processState (pid).gone()) << c.what << " was left a zombie";
        // Once ended, poll keeps returning true instead of trying to wait on a pid it has already
        // reaped.
        EXPECT_TRUE (watch.poll()) << c.what << ": gone stays gone";
    }
}

TEST (ChildWatch, EndKillsAChildThatOutlivesTheGraceAndWaitsForOneThatEndsInTime)
{
    ChildWatch stubborn;
    const int pid = forkChild ([] { for (;;) ::pause(); });
    stubborn.watch (pid);
    EXPECT_FALSE (stubborn.poll()) << "it still runs";

    // The child pauses forever, so the 100 ms grace runs out and it is killed: its end is SIGKILL.
    stubborn.end (100);
    EXPECT_EQ (stubborn.getEnd().signalNumber, SIGKILL);
    EXPECT_TRUE (testing::processState (pid).gone());

    ChildWatch willing;
    const int quick = forkChild ([] { ::usleep (50000); ::_exit (7); });
    willing.watch (quick);
    // The child exits after 50 ms with status 7, well within the 20 s grace, so it is waited for
    // and never killed.
    willing.end (20000);
    EXPECT_EQ (willing.getEnd().exitCode, 7) << "ended by itself within the grace, not killed";
    EXPECT_TRUE (testing::processState (quick).gone());
}

TEST (ChildWatch, WatchesNothingUntilGivenAProcessAndKeepsTheFirst)
{
    ChildWatch watch;
    EXPECT_FALSE (watch.poll());
    // With nothing watched, end returns at once and the end stays unknown.
    watch.end (0);                       // returns at once
    EXPECT_FALSE (watch.getEnd().known);

    const int first = forkChild ([] { ::_exit (5); });
    watch.watch (first);
    // A second pid does not replace the first: the watch keeps first.
    watch.watch (first + 1);             // ignored
    EXPECT_EQ (watch.getProcessId(), first);
    watch.end (20000);
    EXPECT_EQ (watch.getEnd().exitCode, 5);
}

TEST (ChildWatch, ThisThreadsChildrenListShowsANewChildUntilItIsReaped)
{
    const auto before = childrenOfThisThread();
    // The child sleeps 200 ms, so it is still running when the list is read just after.
    const int pid = forkChild ([] { ::usleep (200000); });
    const auto during = childrenOfThisThread();

    // An empty list even with a live child is taken to mean the kernel does not offer it, so the
    // test is skipped rather than failed.
    if (during.empty())
        GTEST_SKIP() << "this kernel offers no children list";

    EXPECT_EQ (std::count (before.begin(), before.end(), pid), 0);
    EXPECT_EQ (std::count (during.begin(), during.end(), pid), 1);

    ChildWatch watch;
    watch.watch (pid);
    // end reaps the child, which then drops out of the list read just after.
    watch.end (20000);
    const auto after = childrenOfThisThread();
    EXPECT_EQ (std::count (after.begin(), after.end(), pid), 0);
}

} // namespace
} // namespace kestrom
