#include "app/protocol.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#if defined (KESTROM_FIXTURE_EFFECT)
#include "fixtures/fixture_host.h"

namespace kestrom::testing
{

namespace
{
constexpr int launchTimeoutMs = 20000;
constexpr double replyTimeoutMs = 20000.0; // generous: the machine is shared and a load takes some 20 ms

/** A coordinator that starts the real worker and keeps every load-failed
    text it sends, in arrival order, and the blocksRendered count of every
    report (read from the report's first chunk, the rest is not needed). */
class LoadCoordinator : public juce::ChildProcessCoordinator
{
public:
    ~LoadCoordinator() override { killWorkerProcess(); }

    bool start()
    {
        return launchWorkerProcess (juce::File (KESTROM_BENCH_EXECUTABLE), protocol::workerId, launchTimeoutMs, 0);
    }

    bool sendTestSignal (float frequencyHz, float levelDb)
    {
        juce::MemoryBlock message;
        juce::MemoryOutputStream out (message, false);
        out.writeInt (protocol::testSignal);
        out.writeFloat (frequencyHz);
        out.writeFloat (levelDb);
        out.flush();
        return sendMessageToWorker (message);
    }

    bool sendLoad (const juce::String& description, double sampleRate, int blockSize)
    {
        juce::MemoryBlock message;
        juce::MemoryOutputStream out (message, false);
        out.writeInt (protocol::load);
        out.writeString (description);
        out.writeInt64 (0);
        out.writeDouble (sampleRate);
        out.writeInt (blockSize);
        out.flush();
        jassert ((int) message.getSize() <= protocol::chunkPayloadBytes); // short enough to need no chunks
        return sendMessageToWorker (message);
    }

    /** Waits for the n-th load-failed text (counting from 1) and returns
        all received so far; fewer than n when the wait timed out. */
    std::vector<juce::String> waitForFailures (size_t n)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + replyTimeoutMs;
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> l (lock);
                if (failures.size() >= n || juce::Time::getMillisecondCounterHiRes() > deadline)
                    return { failures.begin(), failures.end() };
            }
            arrived.wait (50);
        }
    }

    /** Waits for a report, sent after this call, whose blocksRendered
        exceeds `than`; returns its count, or -1 on time-out. */
    std::int64_t waitForBlocksAbove (std::int64_t than)
    {
        size_t seen;
        {
            const std::lock_guard<std::mutex> l (lock);
            seen = blockCounts.size();
        }

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + replyTimeoutMs;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            {
                const std::lock_guard<std::mutex> l (lock);
                for (; seen < blockCounts.size(); ++seen)
                    if (blockCounts[seen] > than)
                        return blockCounts[seen];
            }
            arrived.wait (50);
        }
        return -1;
    }

    /** Waits for the next report and returns its count, or -1 on time-out. */
    std::int64_t nextBlockCount() { return waitForBlocksAbove (-1); }

private:
    void handleMessageFromWorker (const juce::MemoryBlock& message) override
    {
        juce::MemoryInputStream in (message, false);
        auto type = in.readInt();

        if (type == protocol::chunk)
        {
            in.readInt();                   // the whole message's size
            if (in.readInt() != 0)
                return;                     // only the first chunk holds the fields read here
            type = in.readInt();
        }

        const std::lock_guard<std::mutex> l (lock);
        if (type == protocol::loadFailed)
            failures.push_back (in.readString());
        else if (type == protocol::report)
        {
            in.readBool();                  // busy
            blockCounts.push_back (in.readInt64());
        }
        else
            return;

        arrived.signal();
    }

    void handleConnectionLost() override {}

    std::mutex lock;
    std::deque<juce::String> failures;
    std::vector<std::int64_t> blockCounts;
    juce::WaitableEvent arrived;
};

juce::String describeWith (const char* bundle, const std::function<void (juce::PluginDescription&)>& change = {})
{
    auto description = describeBundle (bundle);
    if (description == nullptr)
        return {};
    if (change)
        change (*description);
    return description->createXml()->toString();
}

TEST (WorkerPluginLoading, FixturesLoadWithoutAFailureMessage)
{
    LoadCoordinator coordinator;
    ASSERT_TRUE (coordinator.start());

    ASSERT_TRUE (coordinator.sendLoad (describeWith (KESTROM_FIXTURE_EFFECT), 48000.0, 512));
    ASSERT_TRUE (coordinator.sendLoad (describeWith (KESTROM_FIXTURE_MONO), 44100.0, 256));
    ASSERT_TRUE (coordinator.sendLoad (describeWith (KESTROM_FIXTURE_TONE), 96000.0, 1024));
    // A load that must fail marks the end: messages are handled in order, so
    // a failure of any load above would have arrived before this one.
    ASSERT_TRUE (coordinator.sendLoad ("not a description", 48000.0, 512));

    const auto failures = coordinator.waitForFailures (1);
    ASSERT_EQ (failures.size(), 1u);
    EXPECT_EQ (failures[0], "The plugin didn't start in the bench's process.");
}

TEST (WorkerPluginLoading, TheInspectorMeasuresTheLoadedPluginAndKeepsItAfterAFailedLoad)
{
    LoadCoordinator coordinator;
    ASSERT_TRUE (coordinator.start());

    // Nothing is rendered without a processor; after the load the Inspector
    // measures, which shows in the reports' blocksRendered.
    ASSERT_TRUE (coordinator.sendLoad (describeWith (KESTROM_FIXTURE_EFFECT), 48000.0, 512));
    ASSERT_GT (coordinator.waitForBlocksAbove (0), 0);

    ASSERT_TRUE (coordinator.sendLoad (describeWith (KESTROM_FIXTURE_EFFECT, [] (auto& d) { d.pluginFormatName = "VST2"; }), 48000.0, 512));
    ASSERT_EQ (coordinator.waitForFailures (1).size(), 1u);

    // A count read after the failure, then a new setting: only a processor
    // still in place can render more blocks.
    const auto afterFailure = coordinator.nextBlockCount();
    ASSERT_GT (afterFailure, 0);
    ASSERT_TRUE (coordinator.sendTestSignal (500.0f, -20.0f));
    EXPECT_GT (coordinator.waitForBlocksAbove (afterFailure), afterFailure);
}

TEST (WorkerPluginLoading, EachFailureSendsItsReason)
{
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "text that is not XML", "The plugin didn't start in the bench's process." },
        { "<CHAIN><SLOT/></CHAIN>", "The plugin didn't start in the bench's process." },
        { describeWith (KESTROM_FIXTURE_EFFECT, [] (auto& d) { d.fileOrIdentifier = "/nonexistent/Gone.vst3"; }),
          "No compatible plug-in format exists for this plug-in" },
        { describeWith (KESTROM_FIXTURE_EFFECT, [] (auto& d) { d.pluginFormatName = "VST2"; }),
          "No compatible plug-in format exists for this plug-in" },
        { describeWith (KESTROM_FIXTURE_EFFECT, [] (auto& d) { d.pluginFormatName = "Kestrom chain"; }),
          "The plugin didn't start in the bench's process." },
    };

    LoadCoordinator coordinator;
    ASSERT_TRUE (coordinator.start());
    for (const auto& c : cases)
        ASSERT_TRUE (coordinator.sendLoad (c.first, 48000.0, 512));

    const auto failures = coordinator.waitForFailures (cases.size());
    ASSERT_EQ (failures.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ (failures[i], cases[i].second) << "case " << i << ": " << cases[i].first.substring (0, 60);
}

} // namespace
} // namespace kestrom::testing

#endif
