// End to end: the real worker hosting the fault fixture, which crashes,
// hangs or misbehaves on request, seen through the client library. What a
// coordinator must be able to rely on: it learns how a worker died and in
// which stage, it hears of a hung worker, it is never left with a zombie,
// and a stream of settings cannot make a worker's memory grow.

#include "client/bench_client.h"
#include "client/plugin_scan.h"
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#if defined (KESTROM_FIXTURE_FAULT) && defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{
namespace
{

constexpr int startMs = 15000;          // process start and connection, on a loaded machine
constexpr int eventMs = 30000;          // a stage reached, a death or a stall noticed
constexpr int stallMs = 1500;           // the stall time-out these tests set

/** Normalised values of the fault fixture's "Fault" parameter (six choices). */
enum class Fault
{
    crash = 1,
    hang = 2,
};

float normalised (Fault fault) { return (float) fault / 5.0f; }

juce::PluginDescription describe (const char* bundle)
{
    const auto found = scanPluginBundle (juce::File (bundle));
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

/** A worker that says hello; ready tells whether it did. */
struct Worker
{
    Worker() { ready = client.start (juce::File (KESTROM_BENCH_EXECUTABLE)) && client.waitFor (BenchEvent::Kind::hello, startMs); }

    /** Loads the fault fixture with the given fault from its first block on. */
    bool loadFault (Fault fault)
    {
        return client.setParameters ({ normalised (fault), 0.0f }) && client.load (describe (KESTROM_FIXTURE_FAULT), {}, 48000.0, 512);
    }

    /** Waits for a status message with this text. */
    bool reaches (const juce::String& stage)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + eventMs;
        for (double now; (now = juce::Time::getMillisecondCounterHiRes()) < end;)
        {
            const auto event = client.nextEvent ((int) (end - now));
            if (! event.has_value() || event->kind == BenchEvent::Kind::connectionLost)
                return false;
            if (event->kind == BenchEvent::Kind::status && event->text == stage)
                return true;
        }
        return false;
    }

    BenchClient client;
    bool ready = false;
};

TEST (WorkerFaults, ACrashIsReportedWithItsSignalAndStageAndNoZombieIsLeft)
{
    Worker worker;
    ASSERT_TRUE (worker.ready);
    const int pid = worker.client.getWorkerProcessId();
    ASSERT_TRUE (worker.loadFault (Fault::crash));

    const auto lost = worker.client.waitFor (BenchEvent::Kind::connectionLost, eventMs);
    ASSERT_TRUE (lost.has_value()) << "the crash was not reported";
    EXPECT_TRUE (lost->ended.known);
    EXPECT_EQ (lost->ended.signalNumber, SIGSEGV) << lost->ended.describe();
    EXPECT_EQ (lost->ended.describe(), "signal " + juce::String (SIGSEGV));
    EXPECT_EQ (worker.client.getLastStage(), "pink noise") << "the fixture crashes in its first block";
    EXPECT_TRUE (testing::processState (pid).gone()) << "the crashed worker was left a zombie";
}

TEST (WorkerFaults, AHungPlugInIsReportedAsAStallOnceButAnIdleWorkerNever)
{
    Worker worker;
    ASSERT_TRUE (worker.ready);
    const int pid = worker.client.getWorkerProcessId();
    worker.client.setStallTimeout (stallMs);

    // Idle with nothing to measure: it reports once a second and is not busy.
    EXPECT_FALSE (worker.client.waitFor (BenchEvent::Kind::stalled, 2 * stallMs + 1000).has_value())
        << "an idle worker was taken for a stalled one";

    ASSERT_TRUE (worker.loadFault (Fault::hang));
    const auto stalled = worker.client.waitFor (BenchEvent::Kind::stalled, eventMs);
    ASSERT_TRUE (stalled.has_value()) << "the hang was not reported";
    EXPECT_EQ (stalled->text, "pink noise");
    EXPECT_TRUE (worker.client.isConnected()) << "the client leaves the decision to its user";
    EXPECT_FALSE (worker.client.waitFor (BenchEvent::Kind::stalled, 2 * stallMs).has_value()) << "reported twice";

    worker.client.stop (0);
    EXPECT_TRUE (testing::processState (pid).gone()) << "the hung worker was left running or a zombie";
    EXPECT_EQ (worker.client.getWorkerEnd().signalNumber, SIGKILL);
}

TEST (WorkerFaults, AFloodOfParameterListsKeepsMemoryFlatWhileTheMessageThreadIsHeldUp)
{
    Worker worker;
    ASSERT_TRUE (worker.ready);
    const int pid = worker.client.getWorkerProcessId();

    // The plug-in hangs in its first block with the measuring thread holding
    // the processor, and a new sample rate then waits for that processor on
    // the message thread: from here on nothing is handled, only queued.
    ASSERT_TRUE (worker.loadFault (Fault::hang));
    ASSERT_TRUE (worker.reaches ("pink noise"));
    ASSERT_TRUE (worker.client.setAudioSettings (44100.0, 256));
    juce::Thread::sleep (500);

    const long baselineKb = testing::residentKilobytes (pid);
    ASSERT_GT (baselineKb, 0);

    // Unhandled, ten seconds of 2 KB lists would take gigabytes; stop early
    // when the bound is broken rather than strain the machine.
    constexpr long boundKb = 64 * 1024;
    std::vector<float> values (512, 0.25f);
    long peakKb = baselineKb;
    int sent = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 10000.0;

    while (juce::Time::getMillisecondCounterHiRes() < end && peakKb - baselineKb <= boundKb)
    {
        values[0] = (float) (sent % 1000) / 1000.0f;
        ASSERT_TRUE (worker.client.setParameters (values)) << "the link failed after " << sent << " lists";
        if (++sent % 256 == 0)
            peakKb = std::max (peakKb, testing::residentKilobytes (pid));
    }

    peakKb = std::max (peakKb, testing::residentKilobytes (pid));
    EXPECT_GT (sent, 10000) << "too few lists to tell anything";
    EXPECT_LE (peakKb - baselineKb, boundKb) << sent << " lists grew the worker from " << baselineKb << " KiB to " << peakKb << " KiB";
    worker.client.stop (0);
}

TEST (WorkerFaults, AWorkerToldToQuitWhileMessagesStillArriveEndsCleanly)
{
    // JUCE's link delivers messages until its very end, which comes after the
    // worker's own members are gone. Each round quits a worker in the middle
    // of a stream of parameter lists.
    const auto effect = describe (KESTROM_FIXTURE_EFFECT);
    const juce::MemoryBlock quit ("__ipc_k_", 8); // JUCE's own "end the connection" message

    for (int round = 0; round < 4; ++round)
    {
        Worker worker;
        ASSERT_TRUE (worker.ready);
        ASSERT_TRUE (worker.client.load (effect, {}, 48000.0, 512));

        std::atomic<bool> stop { false };
        std::thread flood ([&]
        {
            std::vector<float> values (22, 0.5f);
            for (int i = 0; ! stop; ++i)
            {
                values[0] = (float) (i % 100) / 100.0f;
                if (! worker.client.setParameters (values))
                    break;
            }
        });

        juce::Thread::sleep (200 + 100 * round);
        const bool sent = worker.client.sendBytes (quit);
        const auto lost = worker.client.waitFor (BenchEvent::Kind::connectionLost, eventMs);
        stop = true;
        flood.join();

        ASSERT_TRUE (sent);
        ASSERT_TRUE (lost.has_value()) << "round " << round << ": the worker did not end";
        EXPECT_TRUE (lost->ended.known) << "round " << round;
        EXPECT_EQ (lost->ended.signalNumber, 0) << "round " << round << ": " << lost->ended.describe();
        EXPECT_EQ (lost->ended.exitCode, 0) << "round " << round << ": " << lost->ended.describe();
    }
}

} // namespace
} // namespace kestrom

#endif
