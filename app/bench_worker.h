#pragma once

#include "app/callback_gate.h"
#include "app/chunking.h"
#include "app/coordinator_inbox.h"
#include "app/report_rate_cap.h"
#include "inspector/inspector.h"
#include "report/inspection_report.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace kestrom
{

/** The worker side of the coordinator link: owns the Inspector, turns
    coordinator messages into Inspector calls and streams the report back.

    Threads: constructed, destroyed and ticked on the message thread; JUCE
    delivers messages and connection events on its connection thread; the
    Inspector thread sends status messages through the status callback.
    sendLock serialises every outbound message, all chunks of one included.

    The connection belongs to the ChildProcessWorker base, which is destroyed
    after every member, and JUCE 7 offers no way to end it sooner. So the
    connection's callbacks pass a CallbackGate, a base placed before
    ChildProcessWorker so that it outlives the connection; the destructor
    closes it first, and from then on no callback touches a member. One
    thing stays out of reach: a message that arrives while the base itself
    is being destroyed still reaches an override through the object's
    vtable as the base's destructor switches it (harmless, both versions
    return at once, but ThreadSanitizer reports it as a race on the vptr;
    scripts/tsan.supp names that one report). */
class BenchWorker : private CallbackGate,
                    public juce::ChildProcessWorker,
                    private juce::Timer
{
public:
    BenchWorker();
    ~BenchWorker() override;

    /** Reassembles chunks and queues every whole message for the message
        thread, where handle decodes it (see CoordinatorInbox for how a
        stream of settings is bounded). JUCE's connection thread. */
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    /** Sends the process id (message 103). */
    void handleConnectionMade() override;
    /** Starts the exit watchdog and asks the application to quit. */
    void handleConnectionLost() override;

    /** Decodes one whole coordinator message and calls the Inspector; unknown
        and malformed messages do nothing harmful. Message thread. Needs no
        live connection, so a test can drive it directly. */
    void handle (const juce::MemoryBlock& message);

private:
    /** Sends the report when the Inspector published since the last look
        (at once: the timer polls every few milliseconds), or when its
        change signature moved at the regular look 30 times a second, or on
        every 30th regular look regardless; never more than the cap allows
        (31 in any second). Message thread. */
    void timerCallback() override;

    /** Asks the message thread to handle the next queued message. */
    void postTakeInbound();

    /** Handles the oldest queued message, and asks for the next. Message thread. */
    void takeInbound();

    /** Sends one finished message under sendLock: whole when it fits one
        chunk, else as chunk messages. Any thread. */
    void send (const juce::MemoryBlock& message);

    /** Builds the processor a load message names and hands it to the
        Inspector; on failure sends message 102 and keeps the old processor.
        Message thread. */
    void loadPlugin (const juce::String& description, const juce::MemoryBlock& state,
                     double newSampleRate, int newBlockSize);

    std::mutex sendLock;
    ChunkAssembler inbound;             // touched only on the connection thread
    CoordinatorInbox inbox;             // connection thread in, message thread out
    juce::AudioPluginFormatManager formatManager;
    Inspector inspector;
    std::unique_ptr<InspectionReport> reportCopy { std::make_unique<InspectionReport>() };
    juce::String lastSignature;
    int unchangedChecks = 0;
    std::uint32_t lastPublicationCount = 0;
    double lastCheckMs = 0.0;
    ReportRateCap cap;
    double sampleRate = 48000.0;
    int blockSize = 512;

    // Posted messages reach the worker through this, so that one still queued
    // when the worker is destroyed is dropped. Made and cleared on the
    // message thread, where the posted calls also run.
    JUCE_DECLARE_WEAK_REFERENCEABLE (BenchWorker)
    juce::WeakReference<BenchWorker> self;

    JUCE_DECLARE_NON_COPYABLE (BenchWorker)
};

} // namespace kestrom
