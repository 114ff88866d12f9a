#pragma once

#include "app/coordinator_messages.h"
#include "client/child_watch.h"
#include "report/inspection_report.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrom
{

/** One thing a worker told its coordinator. */
struct BenchEvent
{
    enum class Kind
    {
        hello,              // the worker is connected; processId is set
        report,             // busy, blocksRendered and report are set
        status,             // text: the stage the worker measures now
        loadFailed,         // text: why the last load failed
        connectionLost,     // the worker went away; no further events follow. ended: how, when known
        stalled             // no progress for the stall time-out; text: the last stage reported
    };

    Kind kind = Kind::hello;
    int processId = 0;
    bool busy = false;
    std::int64_t blocksRendered = 0;
    std::shared_ptr<const InspectionReport> report;   // decoded, shared by every receiver
    juce::String text;
    ChildEnd ended;                                   // connectionLost: exit status or signal, when known
};

/** Starts one measurement worker (the kestrom-bench executable) as a child
    process, speaks its message protocol and hands back what it reports.

    Sending: every sender may be called from any thread; each returns false
    when no worker is connected or the connection failed while sending.
    Long messages are split into chunks the worker reassembles.

    Receiving, two ways that may be combined:
    - a Listener, given to the constructor, called on JUCE's connection
      thread for every event (connection lost comes from the client's own
      watcher thread or, for JUCE's ping time-out, the message thread).
      Callbacks must return quickly; they may send, but must not call start,
      stop or destroy the client.
    - an event queue (on unless the capacity is 0) that any thread may wait
      on with a time-out. When it is full the oldest event is dropped.

    A worker that crashes or exits is reported within a fraction of a second,
    with its exit status or signal; one that never says hello after the ping
    time-out. One that hangs is found by the stall time-out when one is set
    (setStallTimeout), and otherwise only by JUCE's ping time-out, which is
    delivered only while this process runs a JUCE message loop. Every worker
    process is reaped when it ends or is stopped: none is left a zombie. */
class BenchClient
{
public:
    /** Typed callbacks; override the ones you need. JUCE's connection thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The worker connected and sent its process id. */
        virtual void workerHello (int /*processId*/) {}
        /** A new report; the pointer may be kept as long as needed. */
        virtual void reportReceived (bool /*busy*/, std::int64_t /*blocksRendered*/,
                                     std::shared_ptr<const InspectionReport> /*report*/) {}
        /** The stage the worker is measuring now. */
        virtual void statusReceived (const juce::String& /*stage*/) {}
        /** The last load failed; the worker keeps its previous processor. */
        virtual void loadFailed (const juce::String& /*reason*/) {}
        /** The worker is gone (not called after stop()); ended tells how,
            when known. */
        virtual void connectionLost (const ChildEnd& /*ended*/) {}
        /** The worker made no progress for the stall time-out; stage is the
            last stage it reported. Client's watcher thread. */
        virtual void workerStalled (const juce::String& /*stage*/) {}
    };

    /** Events held when nobody takes them: a few seconds of busy reports. */
    static constexpr std::size_t defaultQueueCapacity = 256;

    /** listener may be null; it must outlive the client. */
    explicit BenchClient (Listener* listener = nullptr, std::size_t queueCapacity = defaultQueueCapacity);

    /** Stops the worker. */
    ~BenchClient();

    /** Starts the worker executable and connects to it; stops a worker
        started before. Returns false when the file is missing or could not be
        started. The hello event follows once the worker is up. Not from a
        listener callback. */
    bool start (const juce::File& workerExecutable, int pingTimeoutMs = 20000);

    /** Time a worker gets to end by itself once its link is closed before
        it is killed: it ends at once unless a plug-in hangs, and then its own
        exit watchdog ends it 3 s after its link closed. */
    static constexpr int defaultStopGraceMs = 5000;

    /** Ends the worker and the connection; no connectionLost event follows.
        The worker process gets graceMs to end by itself, then it is killed;
        either way it is reaped before this returns. Pending queued events
        stay. */
    void stop (int graceMs = defaultStopGraceMs);

    /** True from a successful start until the connection is lost or stopped. */
    bool isConnected() const noexcept;

    /** Process id from the worker's hello, 0 before it arrived. */
    int getWorkerProcessId() const noexcept { return workerProcessId.load(); }

    /** How the last worker that was stopped or lost ended (known is false
        while one runs, or when its status could not be read). */
    ChildEnd getWorkerEnd() const;

    /** Turns stall detection on (milliseconds > 0) or off (0, the default).
        The worker stalls when, for that long, it sends nothing at all, or it
        reports that it is busy measuring but makes no progress. Progress is
        a status message, or a report whose busy flag, rendered-block count
        or results changed. A stall is reported once (Kind::stalled and
        Listener::workerStalled, on the client's watcher thread, checked a few
        times a second); the next progress re-arms it. The client does not end
        the worker: the caller decides (stop). Any thread. */
    void setStallTimeout (int milliseconds);

    /** The stage the worker reported last (its last status message), empty
        before the first. */
    juce::String getLastStage() const;

    /** Reports whose bytes did not decode (a worker of another version). */
    int getUndecodableReportCount() const noexcept { return undecodableReports.load(); }

    //==============================================================================
    /** Loads a processor from a plug-in description's XML text and its state. */
    bool load (const juce::String& descriptionXml, const juce::MemoryBlock& state, double sampleRate, int blockSize);
    /** Loads a plug-in from its description and state. */
    bool load (const juce::PluginDescription& description, const juce::MemoryBlock& state, double sampleRate, int blockSize);
    /** Releases the processor under test. */
    bool unload();
    /** Normalised parameter values, index = parameter index. */
    bool setParameters (std::vector<float> values);
    /** A state block for the processor under test. */
    bool setState (const juce::MemoryBlock& state);
    /** Frequency and level of the test tone. */
    bool setTestSignal (float frequencyHz, float levelDb);
    /** The parameter the setting sweep varies (-1: none) and its steps. */
    bool setSettingSweep (int parameterIndex, int steps);
    /** The audio file of the program-material analysis. */
    bool setAudioFile (const juce::File& file);
    /** Sample rate and block size for the processor under test. */
    bool setAudioSettings (double sampleRate, int blockSize);
    /** Views to run (bit 0 Hammerstein, bit 1 impulse response, bit 2
        processing time) and the Hammerstein sweep level. */
    bool setViews (int mask, float hammersteinLevelDb);

    /** Sends any coordinator message. */
    bool send (const CoordinatorMessage& message);
    /** Sends raw message bytes, chunked like every message (for tools and
        tests that speak to the worker below the typed calls). */
    bool sendBytes (const juce::MemoryBlock& message);

    //==============================================================================
    /** Takes the oldest queued event, waiting up to timeoutMs for one. */
    std::optional<BenchEvent> nextEvent (int timeoutMs);

    /** Waits up to timeoutMs for an event of the given kind; events of other
        kinds taken meanwhile are dropped. */
    std::optional<BenchEvent> waitFor (BenchEvent::Kind kind, int timeoutMs);

    /** Drops every queued event. */
    void clearEvents();

private:
    class Link;

    void received (const juce::MemoryBlock& message);
    void lost (const ChildEnd& ended);
    /** Records how the worker ended. Any thread. */
    void workerEnded (const ChildEnd& ended);
    void deliver (BenchEvent event);

    /** Notes what an arriving event says about progress. Connection thread. */
    void noteProgress (const BenchEvent& event);
    /** Reports a stall when one is due. Watcher thread. */
    void checkStall();
    /** Starts the stall clock afresh. */
    void resetProgress();

    Listener* const listener;
    const std::size_t queueCapacity;

    mutable std::mutex linkLock;        // guards link; held across all chunks of one message
    std::unique_ptr<Link> link;

    std::atomic<int> workerProcessId { 0 };
    std::atomic<int> undecodableReports { 0 };
    std::atomic<int> stallTimeoutMs { 0 };

    mutable std::mutex progressLock;    // guards the progress record below and lastEnd
    double lastEventMs = 0.0;           // juce::Time::getMillisecondCounterHiRes
    double lastProgressMs = 0.0;
    bool lastBusy = false;
    std::array<std::int64_t, 7> lastReportSignature {};
    bool stallReported = false;
    juce::String lastStage;
    ChildEnd lastEnd;

    std::mutex queueLock;               // guards events
    std::condition_variable queueChanged;
    std::deque<BenchEvent> events;

    JUCE_DECLARE_NON_COPYABLE (BenchClient)
};

} // namespace kestrom
