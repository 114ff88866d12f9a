/*
 * End-to-end tests that start the real worker through BenchClient and check its hello, its first
 * and periodic reports, its answers to bad loads and raw garbage bytes, and how its end is
 * reported. The fixture starts one client per test in SetUp, waits for the hello and records the
 * worker's pid, so every fixture test begins with a connected worker; TearDown stops that client.
 * The listener and start tests build their own clients instead. Process facts such as the parent
 * pid and zombie state come from testing::processState on the recorded pid.
 */
#include "client/bench_client.h"
#include "app/protocol.h"
#include "report/codec.h"
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

// End to end: the real worker process, started and spoken to through the
// client library. Time bounds are generous; the machine is shared.

namespace kestrom
{
namespace
{

constexpr int startMs = 15000;      // process start and connection
constexpr int answerMs = 10000;     // a reply to one message
// The exact text of a loadFailed event for a description the worker cannot load; every comparison
// below uses it, so a change in the worker's wording must be mirrored here.
const juce::String loadFailedText { "The plugin didn't start in the bench's process." };

class BenchClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp stops the test body from running, so no test proceeds without
        // a worker that said hello.
        ASSERT_TRUE (client.start (juce::File (KESTROM_BENCH_EXECUTABLE)));
        const auto hello = client.waitFor (BenchEvent::Kind::hello, startMs);
        ASSERT_TRUE (hello.has_value()) << "no hello from the worker";
        // Taken from the hello itself, so tests can compare it with what the client and the
        // process table say.
        workerPid = hello->processId;
    }

    void TearDown() override
    {
        client.stop();
    }

    /** Counts the events of one kind that arrive within the given time. */
    int countWithin (BenchEvent::Kind kind, int ms)
    {
        int count = 0;
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        // The clock is read again on each pass and only the time left is passed to nextEvent, so
        // the window ends close to ms even while events keep arriving; events of other kinds are
        // consumed and dropped.
        for (double now; (now = juce::Time::getMillisecondCounterHiRes()) < end;)
            if (auto event = client.nextEvent ((int) (end - now)); event.has_value() && event->kind == kind)
                ++count;
        return count;
    }

    BenchClient client;
    int workerPid = 0;
};

TEST_F (BenchClientTest, HelloCarriesTheWorkersProcessId)
{
    EXPECT_GT (workerPid, 0);
    EXPECT_NE (workerPid, (int) getpid());
    // A distinct pid whose parent is this test process shows the hello names the spawned child,
    // not some other process.
    EXPECT_EQ (testing::processState (workerPid).parent, (int) getpid()) << "the hello's process is not our child";
    EXPECT_EQ (client.getWorkerProcessId(), workerPid);
    EXPECT_TRUE (client.isConnected());
}

TEST_F (BenchClientTest, FirstReportHoldsTheDefaultsIntact)
{
    // The encoded default report is some 215 KB: it arrives in 54 chunks,
    // and decode accepts only an exact, complete stream.
    const auto event = client.waitFor (BenchEvent::Kind::report, answerMs);
    ASSERT_TRUE (event.has_value());
    ASSERT_NE (event->report, nullptr);
    EXPECT_FALSE (event->busy);
    EXPECT_EQ (event->blocksRendered, 0);

    const auto defaults = std::make_unique<InspectionReport>();
    const auto expected = codec::encode (*defaults);
    // Pins the encoded size of a default report, so a change in the report layout fails here first
    // rather than as a puzzling mismatch on the next line.
    ASSERT_EQ (expected.getSize(), 214953u);
    EXPECT_TRUE (codec::encode (*event->report) == expected);
    EXPECT_EQ (client.getUndecodableReportCount(), 0);
}

TEST_F (BenchClientTest, AnUnchangedReportGoesOutAboutOnceASecond)
{
    // Counting starts only after the first report, so the start-up report is not counted in the
    // window.
    ASSERT_TRUE (client.waitFor (BenchEvent::Kind::report, answerMs).has_value());

    // 30 ticks a second, but the signature does not move: one report per
    // 30 ticks, so some 4 in 4 s (and never dozens).
    const int reports = countWithin (BenchEvent::Kind::report, 4000);
    // About 4 are expected; 2 to 7 leaves room for timing on a shared machine while still failing
    // on a report per tick.
    EXPECT_GE (reports, 2);
    EXPECT_LE (reports, 7);
}

TEST_F (BenchClientTest, LoadWithADescriptionThatIsNotXmlFails)
{
    // One load with an empty state and one whose state is large enough to be split into many
    // chunks, so both paths must end in the same failure text.
    struct Case { const char* name; std::size_t stateBytes; };
    const Case cases[] {
        { "no state", 0 },
        { "a state that needs 75 chunks", 300000 },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock state (c.stateBytes, true);
        ASSERT_TRUE (client.load ("not a plug-in description", state, 48000.0, 512)) << c.name;
        const auto failed = client.waitFor (BenchEvent::Kind::loadFailed, answerMs);
        ASSERT_TRUE (failed.has_value()) << c.name;
        EXPECT_EQ (failed->text, loadFailedText) << c.name;
    }
}

TEST_F (BenchClientTest, GarbageLeavesTheWorkerRunningAndAnswering)
{
    // A fixed seed gives the same random blocks on every run, so a failure can be reproduced.
    juce::Random random (20261213);
    const auto randomBlock = [&random] (std::size_t size)
    {
        juce::MemoryBlock block (size);
        random.fillBitsRandomly (block.getData(), size);
        return block;
    };
    // A chunk message: type, total and offset words, then payload bytes counting up from 0
    // (wrapping as char).
    const auto chunkHeader = [] (int total, int offset, std::size_t payload)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (protocol::chunk);
        out.writeInt (total);
        out.writeInt (offset);
        for (std::size_t i = 0; i < payload; ++i)
            out.writeByte ((char) i);
        return block;
    };
    const auto typed = [] (int type, std::initializer_list<int> words)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (type);
        for (auto w : words)
            out.writeInt (w);
        return block;
    };

    // Hand-made cases: huge and negative counts, a chunk with no header, a total smaller than its
    // payload, a non-zero offset with no chunk begun, an unknown type and an empty block; then 200
    // random blocks of 0 to 8999 bytes.
    std::vector<juce::MemoryBlock> garbage {
        typed (protocol::parameters, { 0x7fffffff }),
        typed (protocol::parameters, { -1 }),
        typed (protocol::load, { 0x41414141, -1, 0x7fffffff }),
        typed (protocol::state, { -1, 0x7fffffff }),
        typed (protocol::chunk, {}),
        chunkHeader (0x7fffffff, 0, 4000),
        chunkHeader (0x7fffffff, 4000, 4000),
        chunkHeader (-1, 0, 100),
        chunkHeader (10, 0, 4000),
        chunkHeader (5000, 17, 10),
        typed (99, { 1, 2, 3 }),
        juce::MemoryBlock(),
    };
    for (int i = 0; i < 200; ++i)
        garbage.push_back (randomBlock ((std::size_t) random.nextInt (9000)));

    // This only checks that the bytes were sent; whether the worker survived is checked by the
    // load that follows.
    for (const auto& g : garbage)
        ASSERT_TRUE (client.sendBytes (g));

    // A chunk left half-way must not swallow what follows: the next message
    // with offset 0 starts afresh.
    ASSERT_TRUE (client.sendBytes (chunkHeader (100000, 0, 4032)));

    // A failure answer to this load shows the worker still parses messages in order after all the
    // garbage.
    ASSERT_TRUE (client.load ("still alive?", juce::MemoryBlock (20000, true), 48000.0, 512));
    const auto failed = client.waitFor (BenchEvent::Kind::loadFailed, answerMs);
    ASSERT_TRUE (failed.has_value()) << "the worker stopped answering";
    EXPECT_EQ (failed->text, loadFailedText);

    EXPECT_TRUE (client.waitFor (BenchEvent::Kind::report, answerMs).has_value());
    EXPECT_TRUE (client.isConnected());
    // Still our child, so the worker was not replaced by a restarted one.
    EXPECT_EQ (testing::processState (workerPid).parent, (int) getpid());
}

TEST_F (BenchClientTest, AKilledWorkerIsReportedOnce)
{
    // Killed directly, not through the client, so the client learns of it only by watching the
    // link and the process.
    ASSERT_EQ (::kill (workerPid, SIGKILL), 0);

    const auto lost = client.waitFor (BenchEvent::Kind::connectionLost, answerMs);
    ASSERT_TRUE (lost.has_value());
    EXPECT_TRUE (lost->ended.known);
    EXPECT_EQ (lost->ended.signalNumber, SIGKILL) << lost->ended.describe();
    EXPECT_TRUE (testing::processState (workerPid).gone()) << "left a zombie";
    EXPECT_FALSE (client.isConnected());
    EXPECT_FALSE (client.setViews (1, -12.0f));

    // A further 1.5 s with no second connectionLost shows the loss is reported once.
    EXPECT_FALSE (client.waitFor (BenchEvent::Kind::connectionLost, 1500).has_value()) << "reported twice";
}

TEST_F (BenchClientTest, StopEndsTheWorkerWithoutAConnectionLostEvent)
{
    // TearDown calls stop again afterwards, so a second stop on a stopped client must be harmless.
    client.stop();
    EXPECT_FALSE (client.isConnected());
    EXPECT_FALSE (client.unload());
    EXPECT_FALSE (client.waitFor (BenchEvent::Kind::connectionLost, 1500).has_value());

    // The worker quit when its coordinator closed the link, by itself (so
    // with status 0), and stop reaped it: not even a zombie is left.
    EXPECT_TRUE (testing::processState (workerPid).gone());
    const auto ended = client.getWorkerEnd();
    EXPECT_TRUE (ended.known);
    EXPECT_EQ (ended.exitCode, 0) << ended.describe();
}

//==============================================================================
/** Records listener calls; they come on the connection thread. */
struct RecordingListener : BenchClient::Listener
{
    void workerHello (int processId) override { hello = processId; }
    // Only non-null reports are counted, so the wait loop below ends on a real report.
    void reportReceived (bool, std::int64_t, std::shared_ptr<const InspectionReport> report) override
    {
        if (report != nullptr)
            ++reports;
    }
    void loadFailed (const juce::String& reason) override
    {
        // The string is written on the connection thread and read by the test thread, so both
        // sides take textLock.
        const std::lock_guard<std::mutex> lock (textLock);
        failure = reason;
    }

    std::atomic<int> hello { 0 };
    std::atomic<int> reports { 0 };
    std::mutex textLock;
    juce::String failure;
};

TEST (BenchClientListener, ReceivesEventsWithoutAQueue)
{
    RecordingListener listener;
    // With 0 here the client keeps no event queue: events reach only the listener, which the
    // nextEvent check at the end confirms.
    BenchClient client (&listener, 0);
    ASSERT_TRUE (client.start (juce::File (KESTROM_BENCH_EXECUTABLE)));
    ASSERT_TRUE (client.load ("<nope", {}, 44100.0, 256));

    // Polls for up to 150 × 100 ms, 15 s, until a hello and a report have both arrived; the
    // failure text is checked once afterwards.
    for (int i = 0; i < 150 && (listener.reports == 0 || listener.hello == 0); ++i)
        juce::Thread::sleep (100);

    EXPECT_GT (listener.hello.load(), 0);
    EXPECT_GT (listener.reports.load(), 0);
    {
        const std::lock_guard<std::mutex> lock (listener.textLock);
        EXPECT_EQ (listener.failure, loadFailedText);
    }
    EXPECT_FALSE (client.nextEvent (0).has_value()) << "the queue is off";
    client.stop();
}

TEST (BenchClientStart, AMissingExecutableDoesNotStart)
{
    BenchClient client;
    // A path that does not exist: start fails and later sends report false instead of writing to a
    // dead link.
    EXPECT_FALSE (client.start (juce::File ("/nonexistent/kestrom-bench")));
    EXPECT_FALSE (client.isConnected());
    EXPECT_FALSE (client.setTestSignal (1000.0f, -12.0f));
}

} // namespace
} // namespace kestrom
