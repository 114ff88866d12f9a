#include "client/bench_client.h"
#include "app/chunking.h"
#include "app/protocol.h"
#include "app/worker_messages.h"
#include "report/codec.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <condition_variable>
#include <thread>

namespace kestrom
{

namespace
{
constexpr int watchIntervalMs = 100;    // how often the watcher looks at the process and the stall clock
constexpr int lostStatusWaitMs = 300;   // a connection JUCE saw end waits this long for the process's status

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** The figures of a report that move while a worker makes progress. */
std::array<std::int64_t, 7> progressSignature (const BenchEvent& report)
{
    const auto& r = *report.report;
    return { (std::int64_t) r.sequence, (std::int64_t) r.distortion.done, (std::int64_t) r.levelMap.bandsDone,
             (std::int64_t) r.settingDone, (std::int64_t) r.programRuns, report.busy ? 1 : 0, report.blocksRendered };
}
} // namespace

/** One connection to one worker process. JUCE calls it on the connection
    thread (messages) and, for a ping time-out, on the message thread.

    JUCE's pipe does not notice a worker that died (reading just waits), and
    its ping time-out needs a running message loop, so a watcher thread of
    our own reports the connection lost when the worker process has ended
    (reaping it, which gives its status), or when no hello came within the
    ping time-out; it also runs the stall clock. JUCE never waits for the
    process it launched, so the link reaps it, at the latest when it is
    destroyed. */
class BenchClient::Link : public juce::ChildProcessCoordinator
{
public:
    explicit Link (BenchClient& c) : client (c) {}

    ~Link() override
    {
        closing = true;
        stopWatching();
        killWorkerProcess(); // before our members go: it stops the connection thread
        child.end (stopGraceMs);
        client.workerEnded (child.getEnd());
    }

    /** Starts the watcher once the worker has been launched. */
    void startWatching (int pingTimeoutMs)
    {
        watcher = std::thread ([this, pingTimeoutMs]
        {
            const auto helloDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (pingTimeoutMs);
            std::unique_lock<std::mutex> lock (watchLock);

            while (! watchWake.wait_for (lock, std::chrono::milliseconds (watchIntervalMs), [this] { return stopWatch; }))
            {
                const bool gone = child.poll()
                               || (client.workerProcessId.load() == 0 && std::chrono::steady_clock::now() > helloDeadline);
                if (gone)
                {
                    handleConnectionLost();
                    return;
                }

                client.checkStall();
            }
        });
    }

    void handleMessageFromWorker (const juce::MemoryBlock& message) override
    {
        juce::MemoryBlock whole;
        if (! inbound.add (message, whole))
            return;

        client.received (whole);
        child.watch (client.workerProcessId.load()); // the hello's id, when the launch did not show it
    }

    void handleConnectionLost() override
    {
        // Reported once per connection, and not for an intended stop.
        if (closing.load() || lostReported.exchange (true))
            return;

        // JUCE may see the pipe end a moment before the process is gone.
        for (int waited = 0; ! child.poll() && waited < lostStatusWaitMs; waited += watchIntervalMs / 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (watchIntervalMs / 10));

        client.lost (child.getEnd());
    }

    std::atomic<bool> closing { false };
    std::atomic<bool> lostReported { false };
    std::atomic<int> stopGraceMs { defaultStopGraceMs };
    ChildWatch child;           // the worker process, reaped here

private:
    void stopWatching()
    {
        {
            const std::lock_guard<std::mutex> lock (watchLock);
            stopWatch = true;
        }
        watchWake.notify_all();

        if (watcher.joinable())
            watcher.join();
    }

    BenchClient& client;
    ChunkAssembler inbound;     // connection thread only

    std::mutex watchLock;       // guards stopWatch
    std::condition_variable watchWake;
    bool stopWatch = false;
    std::thread watcher;
};

//==============================================================================
BenchClient::BenchClient (Listener* l, std::size_t capacity)
    : listener (l), queueCapacity (capacity)
{
}

BenchClient::~BenchClient()
{
    stop();
}

bool BenchClient::start (const juce::File& workerExecutable, int pingTimeoutMs)
{
    stop();

    if (! workerExecutable.existsAsFile())
        return false;

    auto fresh = std::make_unique<Link> (*this);
    workerProcessId = 0;
    resetProgress();

    // Hold the lock so that a hello arriving at once finds the link in place
    // for any reply a listener sends.
    const std::lock_guard<std::mutex> lock (linkLock);
    constexpr int noStreams = 0; // the worker's output is not read, so it must not go to a pipe

    // JUCE does not tell the id of the process it starts; it is the one new
    // child of this thread. (Without the kernel's list, the hello gives it.)
    const auto before = childrenOfThisThread();
    const bool launched = fresh->launchWorkerProcess (workerExecutable, protocol::workerId, pingTimeoutMs, noStreams);
    const auto after = childrenOfThisThread();

    std::vector<int> started;
    std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (started));
    if (started.size() == 1)
        fresh->child.watch (started.front());

    if (! launched)
    {
        fresh->closing = true;
        fresh->stopGraceMs = 0; // a worker that could not be connected is of no use: kill and reap it
        return false;
    }

    fresh->startWatching (pingTimeoutMs);
    link = std::move (fresh);
    return true;
}

void BenchClient::stop (int graceMs)
{
    std::unique_ptr<Link> old;
    {
        const std::lock_guard<std::mutex> lock (linkLock);
        old = std::move (link);
    }

    // Destroyed outside the lock: its destructor waits for the connection
    // thread, whose listener calls may be trying to send, and for the
    // process to end.
    if (old == nullptr)
        return;

    old->closing = true;
    old->stopGraceMs = graceMs;
    old.reset();
}

void BenchClient::workerEnded (const ChildEnd& ended)
{
    const std::lock_guard<std::mutex> lock (progressLock);
    lastEnd = ended;
}

ChildEnd BenchClient::getWorkerEnd() const
{
    const std::lock_guard<std::mutex> lock (progressLock);
    return lastEnd;
}

void BenchClient::setStallTimeout (int milliseconds)
{
    stallTimeoutMs = juce::jmax (0, milliseconds);
}

juce::String BenchClient::getLastStage() const
{
    const std::lock_guard<std::mutex> lock (progressLock);
    return lastStage;
}

bool BenchClient::isConnected() const noexcept
{
    const std::lock_guard<std::mutex> lock (linkLock);
    return link != nullptr && ! link->lostReported.load();
}

//==============================================================================
bool BenchClient::sendBytes (const juce::MemoryBlock& message)
{
    const std::lock_guard<std::mutex> lock (linkLock);

    if (link == nullptr || link->lostReported.load())
        return false;

    return sendInChunks (message, [this] (const juce::MemoryBlock& piece) { return link->sendMessageToWorker (piece); });
}

bool BenchClient::send (const CoordinatorMessage& message)
{
    return sendBytes (writeCoordinatorMessage (message));
}

bool BenchClient::load (const juce::String& descriptionXml, const juce::MemoryBlock& state, double sampleRate, int blockSize)
{
    return send (LoadMessage { descriptionXml, state, sampleRate, blockSize });
}

bool BenchClient::load (const juce::PluginDescription& description, const juce::MemoryBlock& state, double sampleRate, int blockSize)
{
    return load (description.createXml()->toString(), state, sampleRate, blockSize);
}

bool BenchClient::unload() { return send (UnloadMessage {}); }
bool BenchClient::setParameters (std::vector<float> values) { return send (ParametersMessage { std::move (values) }); }
bool BenchClient::setState (const juce::MemoryBlock& state) { return send (StateMessage { state }); }
bool BenchClient::setTestSignal (float frequencyHz, float levelDb) { return send (TestSignalMessage { frequencyHz, levelDb }); }
bool BenchClient::setSettingSweep (int parameterIndex, int steps) { return send (SettingSweepMessage { parameterIndex, steps }); }
bool BenchClient::setAudioFile (const juce::File& file) { return send (AudioFileMessage { file.getFullPathName() }); }
bool BenchClient::setAudioSettings (double sampleRate, int blockSize) { return send (AudioSettingsMessage { sampleRate, blockSize }); }
bool BenchClient::setViews (int mask, float hammersteinLevelDb) { return send (ViewsMessage { mask, hammersteinLevelDb }); }

//==============================================================================
void BenchClient::received (const juce::MemoryBlock& whole)
{
    auto message = readWorkerMessage (whole);
    BenchEvent event;

    if (auto* report = std::get_if<ReportMessage> (&message))
    {
        auto decoded = std::make_shared<InspectionReport>();
        if (! codec::decode (report->encodedReport, *decoded))
        {
            ++undecodableReports;
            return;
        }

        event.kind = BenchEvent::Kind::report;
        event.busy = report->busy;
        event.blocksRendered = report->blocksRendered;
        event.report = std::move (decoded);
    }
    else if (const auto* status = std::get_if<StatusMessage> (&message))
    {
        event.kind = BenchEvent::Kind::status;
        event.text = status->text;
    }
    else if (const auto* failed = std::get_if<LoadFailedMessage> (&message))
    {
        event.kind = BenchEvent::Kind::loadFailed;
        event.text = failed->reason;
    }
    else if (const auto* hello = std::get_if<HelloMessage> (&message))
    {
        event.kind = BenchEvent::Kind::hello;
        event.processId = hello->processId;
        workerProcessId = hello->processId;
    }
    else
    {
        return; // a type this client does not know
    }

    noteProgress (event);
    deliver (std::move (event));
}

void BenchClient::lost (const ChildEnd& ended)
{
    workerEnded (ended);
    BenchEvent event;
    event.kind = BenchEvent::Kind::connectionLost;
    event.ended = ended;
    deliver (std::move (event));
}

void BenchClient::resetProgress()
{
    const std::lock_guard<std::mutex> lock (progressLock);
    lastEventMs = lastProgressMs = nowMs();
    lastBusy = false;
    lastReportSignature = {};
    stallReported = false;
    lastStage = {};
    lastEnd = {};
}

void BenchClient::noteProgress (const BenchEvent& event)
{
    const std::lock_guard<std::mutex> lock (progressLock);
    const auto now = nowMs();
    lastEventMs = now;
    bool progress = event.kind != BenchEvent::Kind::report;

    if (event.kind == BenchEvent::Kind::status)
        lastStage = event.text;

    if (event.kind == BenchEvent::Kind::report)
    {
        const auto signature = progressSignature (event);
        progress = signature != lastReportSignature;
        lastReportSignature = signature;
        lastBusy = event.busy;
    }

    if (progress)
    {
        lastProgressMs = now;
        stallReported = false;
    }
}

void BenchClient::checkStall()
{
    const int timeout = stallTimeoutMs.load();
    if (timeout <= 0)
        return;

    BenchEvent event;
    {
        const std::lock_guard<std::mutex> lock (progressLock);
        const auto now = nowMs();
        const bool silent = now - lastEventMs >= timeout;
        const bool stuck = lastBusy && now - lastProgressMs >= timeout;

        if (stallReported || ! (silent || stuck))
            return;

        stallReported = true;
        event.kind = BenchEvent::Kind::stalled;
        event.text = lastStage;
    }

    deliver (std::move (event));
}

void BenchClient::deliver (BenchEvent event)
{
    if (listener != nullptr)
    {
        switch (event.kind)
        {
            case BenchEvent::Kind::hello:          listener->workerHello (event.processId); break;
            case BenchEvent::Kind::report:         listener->reportReceived (event.busy, event.blocksRendered, event.report); break;
            case BenchEvent::Kind::status:         listener->statusReceived (event.text); break;
            case BenchEvent::Kind::loadFailed:     listener->loadFailed (event.text); break;
            case BenchEvent::Kind::connectionLost: listener->connectionLost (event.ended); break;
            case BenchEvent::Kind::stalled:        listener->workerStalled (event.text); break;
        }
    }

    if (queueCapacity == 0)
        return;

    {
        const std::lock_guard<std::mutex> lock (queueLock);
        if (events.size() >= queueCapacity)
            events.pop_front();
        events.push_back (std::move (event));
    }
    queueChanged.notify_all();
}

//==============================================================================
std::optional<BenchEvent> BenchClient::nextEvent (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (queueLock);

    if (! queueChanged.wait_for (lock, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                                 [this] { return ! events.empty(); }))
        return std::nullopt;

    auto event = std::move (events.front());
    events.pop_front();
    return event;
}

std::optional<BenchEvent> BenchClient::waitFor (BenchEvent::Kind kind, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        auto event = nextEvent ((int) juce::jmax ((std::int64_t) 0, (std::int64_t) left.count()));

        if (! event.has_value())
            return std::nullopt;

        if (event->kind == kind)
            return event;
    }
}

void BenchClient::clearEvents()
{
    const std::lock_guard<std::mutex> lock (queueLock);
    events.clear();
}

} // namespace kestrom
