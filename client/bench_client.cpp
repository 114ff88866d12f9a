#include "client/bench_client.h"
#include "app/chunking.h"
#include "app/protocol.h"
#include "app/worker_messages.h"
#include "report/codec.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace kestrom
{

namespace
{
constexpr int watchIntervalMs = 200;

/** Whether a process still runs: it exists and is not a zombie. Our worker
    stays a zombie until reaped, so its id is not reused meanwhile. */
bool processRuns (int processId)
{
    const auto stat = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
    if (stat.isEmpty())
        return false;

    // "pid (name) state ...": the name may hold anything, so read after its last ')'.
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return ! (state.startsWithChar ('Z') || state.startsWithChar ('X'));
}
} // namespace

/** One connection to one worker process. JUCE calls it on the connection
    thread (messages) and, for a ping time-out, on the message thread.

    JUCE's pipe does not notice a worker that died (reading just waits), and
    its ping time-out needs a running message loop, so a watcher thread of
    our own reports the connection lost when the worker process has ended,
    or when no hello came within the ping time-out. */
class BenchClient::Link : public juce::ChildProcessCoordinator
{
public:
    explicit Link (BenchClient& c) : client (c) {}

    ~Link() override
    {
        closing = true;
        stopWatching();
        killWorkerProcess(); // before our members go: it stops the connection thread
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
                const int pid = client.workerProcessId.load();
                const bool gone = pid == 0 ? std::chrono::steady_clock::now() > helloDeadline
                                           : ! processRuns (pid);
                if (gone)
                {
                    handleConnectionLost();
                    return;
                }
            }
        });
    }

    void handleMessageFromWorker (const juce::MemoryBlock& message) override
    {
        juce::MemoryBlock whole;
        if (inbound.add (message, whole))
            client.received (whole);
    }

    void handleConnectionLost() override
    {
        // Reported once per connection, and not for an intended stop.
        if (! closing.load() && ! lostReported.exchange (true))
            client.lost();
    }

    std::atomic<bool> closing { false };
    std::atomic<bool> lostReported { false };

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

    // Hold the lock so that a hello arriving at once finds the link in place
    // for any reply a listener sends.
    const std::lock_guard<std::mutex> lock (linkLock);
    constexpr int noStreams = 0; // the worker's output is not read, so it must not go to a pipe
    if (! fresh->launchWorkerProcess (workerExecutable, protocol::workerId, pingTimeoutMs, noStreams))
        return false;

    fresh->startWatching (pingTimeoutMs);
    link = std::move (fresh);
    return true;
}

void BenchClient::stop()
{
    std::unique_ptr<Link> old;
    {
        const std::lock_guard<std::mutex> lock (linkLock);
        old = std::move (link);
    }

    // Destroyed outside the lock: its destructor waits for the connection
    // thread, whose listener calls may be trying to send.
    if (old != nullptr)
        old->closing = true;
    old.reset();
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

    deliver (std::move (event));
}

void BenchClient::lost()
{
    BenchEvent event;
    event.kind = BenchEvent::Kind::connectionLost;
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
            case BenchEvent::Kind::connectionLost: listener->connectionLost(); break;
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
