/*
 * Tests the reader of a process's /proc state: a fixed table of stat lines goes through
 * parseProcessStat, and the running test process is then read live through processState. A process
 * counts as ended in the zombie ('Z') and dead ('X') states and when its stat line is empty
 * because the process no longer exists.
 */
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrom
{
namespace
{

// The /proc reader the process tests share: a process that has ended must
// read as ended in every state Linux shows it in.
TEST (ProcessState, ParsesStatLines)
{
    // Each case lists what the parser must give: existence, the state letter, the parent id and
    // the ended() verdict; the gone case expects state 0 and parent 0.
    struct Case { const char* what; juce::String stat; bool exists; juce::juce_wchar state; int parent; bool ended; };
    const Case cases[] = {
        { "running", "4242 (kestrom-bench) R 4100 4242 4100 0", true, 'R', 4100, false },
        { "sleeping", "4242 (kestrom-bench) S 1 4242", true, 'S', 1, false },
        { "name with spaces and parentheses", "77 (a (b) c) S 12 77", true, 'S', 12, false },
        { "zombie", "4242 (kestrom-bench) Z 4100 4242", true, 'Z', 4100, true },
        { "dead", "4242 (kestrom-bench) X 4100 4242", true, 'X', 4100, true },
        { "gone", "", false, 0, 0, true },
    };

    for (const auto& c : cases)
    {
        // The third case's command name holds spaces and nested parentheses, so the fields after
        // it can only be found by going past the name's last closing parenthesis.
        const auto p = testing::parseProcessStat (c.stat);
        EXPECT_EQ (p.exists, c.exists) << c.what;
        EXPECT_EQ (p.state, c.state) << c.what;
        EXPECT_EQ (p.parent, c.parent) << c.what;
        EXPECT_EQ (p.ended(), c.ended) << c.what;
    }
}

TEST (ProcessState, ReadsThisProcess)
{
    const auto self = testing::processState ((int) getpid());
    EXPECT_TRUE (self.exists);
    // The test process is running while it reads its own stat line, so its state letter is 'R' and
    // not a sleeping one.
    EXPECT_EQ (self.state, 'R');
    EXPECT_EQ (self.parent, (int) getppid());
    EXPECT_FALSE (self.ended());
}

} // namespace
} // namespace kestrom
