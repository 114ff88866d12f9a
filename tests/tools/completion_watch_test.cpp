/*
 * Drives CompletionWatch by hand. Each message pairs a busy flag with a report whose measured,
 * preview and sequence fields change between calls. The cases show that the watch finishes only
 * after two idle reports in a row that carry the same full pass, meaning measured, not a preview,
 * and one sequence number. Once finished, it stays finished, and sawFullPass tells whether such a
 * pass was ever seen.
 */
#include "tools/completion_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrom
{

namespace
{

/** One report message as the watch sees it. */
struct Message
{
    // Passed to reportArrived beside the report rather than stored in it.
    bool busy;
    bool measured;
    bool preview;
    int sequence;
};

// Two idle reports count only when nothing comes between them. A busy report, a new preview or a
// new sequence in between keeps the watch waiting. Neither an unmeasured nor a preview pass ever
// finishes it, however often it is idle.
TEST (CompletionWatch, FinishesOnASecondIdleReportOfTheSameFullPass)
{
    struct Case
    {
        const char* what;
        std::vector<Message> messages;
        bool finished;
    };

    const Case cases[] = {
        { "defaults only", { { false, false, false, 0 }, { false, false, false, 0 } }, false },
        { "preview, idle twice", { { false, true, true, 1 }, { false, true, true, 1 } }, false },
        { "full pass idle twice", { { true, true, true, 1 }, { false, true, false, 2 }, { false, true, false, 2 } }, true },
        { "idle for a moment before the later stages",
          { { false, true, false, 2 }, { true, true, false, 2 }, { true, true, false, 2 } }, false },
        { "later stages then idle twice",
          { { false, true, false, 2 }, { true, true, false, 2 }, { false, true, false, 2 }, { false, true, false, 2 } }, true },
        { "a new preview between the idle reports",
          { { false, true, false, 2 }, { false, true, true, 3 }, { false, true, false, 4 } }, false },
        { "idle reports of two different full passes", { { false, true, false, 2 }, { false, true, false, 4 } }, false },
        { "full pass still busy", { { true, true, false, 2 }, { true, true, false, 2 } }, false },
    };

    for (const auto& c : cases)
    {
        CompletionWatch watch;
        // One report is reused and changed in place between messages, as the same object is handed
        // over on each arrival.
        auto report = std::make_unique<InspectionReport>();

        for (const auto& m : c.messages)
        {
            report->measured = m.measured;
            report->preview = m.preview;
            report->sequence = m.sequence;
            watch.reportArrived (m.busy, *report);
        }

        EXPECT_EQ (watch.finished(), c.finished) << c.what;
    }
}

TEST (CompletionWatch, StaysFinishedAndTellsWhetherAFullPassWasSeen)
{
    CompletionWatch watch;
    auto report = std::make_unique<InspectionReport>();
    report->measured = true;
    report->preview = true;
    report->sequence = 1;
    watch.reportArrived (false, *report);
    // An idle preview does not count as a full pass.
    EXPECT_FALSE (watch.sawFullPass());

    report->preview = false;
    report->sequence = 2;
    watch.reportArrived (false, *report);
    watch.reportArrived (false, *report);
    EXPECT_TRUE (watch.sawFullPass());
    ASSERT_TRUE (watch.finished());

    // A busy report after finishing does not undo it.
    watch.reportArrived (true, *report);
    EXPECT_TRUE (watch.finished());
}

} // namespace
} // namespace kestrom
