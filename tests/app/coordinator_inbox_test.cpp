/*
 * Tests CoordinatorInbox, a queue of messages whose first int32 is a type, and CallbackGate. In
 * the inbox, a later type 3 or type 4 message replaces an unsent earlier one of the same type.
 * This happens only within a run, which types 1, 2 and 8 or a message too short for a type end;
 * other types always stay. add returns true only when the queue was idle, asking for a take; take
 * hands out the oldest message and sets more while others remain. The gate tests show close
 * waiting for a Pass that is inside and refusing later ones.
 */
#include "app/callback_gate.h"
#include "app/coordinator_inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrom
{
namespace
{

/** A message of the given type whose second int32 tags it. */
juce::MemoryBlock message (int type, int tag)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (type);
    out.writeInt (tag);
    // Flushing sizes the block to the eight bytes written while the stream still refers to it,
    // before the block is returned.
    out.flush();
    return block;
}

/** "type:tag" of every message the inbox gives out, oldest first. */
std::vector<juce::String> drain (CoordinatorInbox& inbox)
{
    std::vector<juce::String> taken;
    juce::MemoryBlock m;
    bool more = true;

    // take returns false once nothing is left; more says whether another message follows the one
    // just taken.
    while (inbox.take (m, more))
    {
        juce::MemoryInputStream in (m, false);
        // A message shorter than four bytes reports type 0 here.
        const int type = m.getSize() >= 4 ? in.readInt() : 0;
        taken.push_back (juce::String (type) + ":" + juce::String (in.readInt()));
    }

    // With the queue empty, the last take must have reported no more.
    EXPECT_FALSE (more);
    return taken;
}

TEST (CoordinatorInbox, LaterSettingsReplaceUnsentOnesOnlyWithinTheirRun)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> sent;     // type, tag
        std::vector<juce::String> handled;
    };

    // Replacement drops the older message and keeps the newer one where it arrived: in lists
    // around a state, 3:2 drops 3:1, leaving 4:1 then 3:2.
    const Case cases[] = {
        { "parameter lists", { { 3, 1 }, { 3, 2 }, { 3, 3 } }, { "3:3" } },
        { "state blocks", { { 4, 1 }, { 4, 2 } }, { "4:2" } },
        { "lists around a state", { { 3, 1 }, { 4, 1 }, { 3, 2 } }, { "4:1", "3:2" } },
        { "states around a list", { { 4, 1 }, { 3, 1 }, { 4, 2 }, { 3, 2 } }, { "4:2", "3:2" } },
        { "a load ends the run", { { 3, 1 }, { 1, 1 }, { 3, 2 } }, { "3:1", "1:1", "3:2" } },
        { "an unload ends the run", { { 4, 1 }, { 2, 0 }, { 4, 2 }, { 4, 3 } }, { "4:1", "2:0", "4:3" } },
        { "audio settings end it", { { 3, 1 }, { 8, 1 }, { 3, 2 }, { 3, 3 } }, { "3:1", "8:1", "3:3" } },
        { "other types all stay", { { 5, 1 }, { 5, 2 }, { 6, 1 }, { 10, 1 }, { 7, 1 } }, { "5:1", "5:2", "6:1", "10:1", "7:1" } },
        { "unknown types stay", { { 3, 1 }, { 99, 1 }, { 99, 2 }, { 3, 2 } }, { "3:1", "99:1", "99:2", "3:2" } },
    };

    for (const auto& c : cases)
    {
        // A fresh inbox for each case, so no run carries over between cases.
        CoordinatorInbox inbox;
        for (const auto& [type, tag] : c.sent)
            inbox.add (message (type, tag));

        EXPECT_EQ (drain (inbox), c.handled) << c.what;
    }
}

TEST (CoordinatorInbox, AMessageTooShortForATypeEndsTheRunAndIsKept)
{
    CoordinatorInbox inbox;
    inbox.add (message (3, 1));
    // One byte cannot hold an int32 type, so it ends the run and 3:2 cannot replace 3:1: all three
    // stay.
    inbox.add (juce::MemoryBlock ("\x03", 1));
    inbox.add (message (3, 2));
    EXPECT_EQ (inbox.size(), 3u);
}

TEST (CoordinatorInbox, AMessageAlreadyTakenIsNotReplacedAndTheNextStillArrives)
{
    CoordinatorInbox inbox;
    juce::MemoryBlock m;
    bool more = true;

    // Once 3:1 is taken it is no longer queued, so 3:2 has nothing to replace.
    inbox.add (message (3, 1));
    ASSERT_TRUE (inbox.take (m, more));
    EXPECT_FALSE (more);

    inbox.add (message (3, 2));
    EXPECT_EQ (drain (inbox), std::vector<juce::String> { "3:2" });
}

TEST (CoordinatorInbox, AsksForOneTakeAtATime)
{
    CoordinatorInbox inbox;
    juce::MemoryBlock m;
    bool more = false;

    EXPECT_TRUE (inbox.add (message (5, 1))) << "an idle queue asks for a take";
    EXPECT_FALSE (inbox.add (message (5, 2))) << "one is due already";

    ASSERT_TRUE (inbox.take (m, more));
    // While more is true the taker schedules the next take itself, so add does not ask again.
    EXPECT_TRUE (more) << "the taker asks for the next itself";
    EXPECT_FALSE (inbox.add (message (5, 3)));

    ASSERT_TRUE (inbox.take (m, more));
    ASSERT_TRUE (inbox.take (m, more));
    EXPECT_FALSE (more);
    EXPECT_TRUE (inbox.add (message (5, 4))) << "idle again: a new take is needed";
}

TEST (CoordinatorInbox, AStreamOfSettingsWhileNothingIsTakenHoldsTwoMessages)
{
    CoordinatorInbox inbox;
    inbox.add (message (1, 0));   // a load the message thread has not reached yet

    const std::vector<float> values (2000, 0.5f);
    // Each list is 8 + 2000 × 4 = 8008 bytes, and every seventh is a state. Behind the load only
    // the newest list and the newest state are kept, so 20000 adds leave three messages.
    for (int i = 0; i < 20000; ++i)
    {
        juce::MemoryBlock list;
        juce::MemoryOutputStream out (list, false);
        out.writeInt (i % 7 == 0 ? 4 : 3);
        out.writeInt ((int) values.size());
        out.write (values.data(), values.size() * sizeof (float));
        out.flush();
        inbox.add (std::move (list));
    }

    EXPECT_EQ (inbox.size(), 3u);
}

//==============================================================================
TEST (CallbackGate, CloseWaitsForTheCallbackInsideAndRefusesLaterOnes)
{
    CallbackGate gate;
    std::atomic<bool> inside { false }, release { false }, left { false }, closed { false };

    std::thread callback ([&]
    {
        const CallbackGate::Pass pass (gate);
        EXPECT_TRUE ((bool) pass);
        inside = true;
        while (! release)
            std::this_thread::yield();
        left = true;
    });

    while (! inside)
        std::this_thread::yield();

    // close runs on its own thread because it blocks while the callback holds its Pass.
    std::thread closer ([&]
    {
        gate.close();
        EXPECT_TRUE (left.load()) << "close returned while a callback was inside";
        closed = true;
    });

    // After 100 ms close must still be waiting; releasing the callback ends its Pass and lets
    // close return.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (closed.load());
    release = true;
    callback.join();
    closer.join();
    EXPECT_TRUE (closed.load());

    // After close, a new Pass converts to false.
    const CallbackGate::Pass late (gate);
    EXPECT_FALSE ((bool) late);
}

TEST (CallbackGate, CloseWithNobodyInsideReturnsAtOnce)
{
    CallbackGate gate;
    {
        // The Pass ends with this block, so close finds nobody inside.
        const CallbackGate::Pass pass (gate);
        EXPECT_TRUE ((bool) pass);
    }
    gate.close();
    const CallbackGate::Pass late (gate);
    EXPECT_FALSE ((bool) late);
}

} // namespace
} // namespace kestrom
