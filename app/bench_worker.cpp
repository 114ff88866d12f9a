#include "app/bench_worker.h"
#include "app/coordinator_messages.h"
#include "app/link_paths.h"
#include "app/ladspa_format.h"
#include "app/protocol.h"
#include "app/worker_messages.h"
#include "report/codec.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace kestrom
{

namespace
{
constexpr int pollIntervalMs = 4;           // a fresh publication goes out within this (plus the send)
constexpr double checkIntervalMs = 1000.0 / 30.0;   // the regular look at the report, 30 times a second
constexpr int maxUnchangedChecks = 30;      // an unchanged report still goes out once a second
constexpr double releaseSampleRate = 48000.0;
constexpr int releaseBlockSize = 512;
constexpr time_t watchdogSeconds = 3; // an orderly quit gets this long before the process is ended

/** Ends the process after the watchdog time unless it has ended by then. */
void startExitWatchdog()
{
    std::thread ([]
    {
        timespec interval { watchdogSeconds, 0 };
        timespec remaining {};
        while (nanosleep (&interval, &remaining) == -1 && errno == EINTR)
            interval = remaining;
        std::_Exit (0);
    }).detach();
}
} // namespace

BenchWorker::BenchWorker()
{
    self = this;
    formatManager.addDefaultFormats();
    formatManager.addFormat (new LadspaFormat());   // JUCE's own LADSPA host is left out of the build
    inspector.setStatusCallback ([this] (const juce::String& text)
    {
        send (writeWorkerMessage (StatusMessage { text }));
    });
    startTimer (pollIntervalMs);
}

BenchWorker::~BenchWorker()
{
    CallbackGate::close(); // no connection callback touches a member from here on
    stopTimer();
    inspector.setStatusCallback ({});
    inspector.setPlugin (nullptr, releaseSampleRate, releaseBlockSize);
}

void BenchWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    const CallbackGate::Pass pass (*this);
    if (! pass)
        return;

    juce::MemoryBlock whole;
    if (! inbound.add (message, whole))
        return;

    if (inbox.add (std::move (whole)))
        postTakeInbound();
}

void BenchWorker::postTakeInbound()
{
    // One call is posted per queued message, never more than one at a time,
    // so timer ticks still run between the messages of a long stream.
    juce::MessageManager::callAsync ([target = self]
    {
        if (auto* worker = target.get())
            worker->takeInbound();
    });
}

void BenchWorker::takeInbound()
{
    juce::MemoryBlock message;
    bool more = false;

    if (inbox.take (message, more))
        handle (message);

    if (more)
        postTakeInbound();
}

void BenchWorker::handleConnectionMade()
{
    const CallbackGate::Pass pass (*this);
    if (pass)
        send (writeWorkerMessage (HelloMessage { (int) getpid() }));
}

void BenchWorker::handleConnectionLost()
{
    const CallbackGate::Pass pass (*this);
    if (! pass)
        return; // the worker is being destroyed: its owner is ending it already

    startExitWatchdog();
    juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
}

void BenchWorker::handle (const juce::MemoryBlock& bytes)
{
    auto message = readCoordinatorMessage (bytes);

    if (auto* load = std::get_if<LoadMessage> (&message))
    {
        loadPlugin (load->description, load->state, load->sampleRate, load->blockSize);
    }
    else if (std::holds_alternative<UnloadMessage> (message))
    {
        inspector.setPlugin (nullptr, sampleRate, blockSize);
    }
    else if (auto* parameters = std::get_if<ParametersMessage> (&message))
    {
        inspector.setParameterValues (std::move (parameters->values));
    }
    else if (const auto* state = std::get_if<StateMessage> (&message))
    {
        inspector.setStateBlock (state->state);
    }
    else if (const auto* signal = std::get_if<TestSignalMessage> (&message))
    {
        inspector.setTestSignal (signal->frequencyHz, signal->levelDb);
    }
    else if (const auto* sweep = std::get_if<SettingSweepMessage> (&message))
    {
        inspector.setSettingSweep (sweep->parameterIndex, sweep->steps);
    }
    else if (const auto* file = std::get_if<AudioFileMessage> (&message))
    {
        // A path too long to name a file is measured as a file that is not there.
        inspector.setProgramFile (fileFromLinkPath (file->path));
    }
    else if (const auto* settings = std::get_if<AudioSettingsMessage> (&message))
    {
        sampleRate = settings->sampleRate;
        blockSize = settings->blockSize;
        inspector.setSampleRate (sampleRate, blockSize);
    }
    else if (const auto* views = std::get_if<ViewsMessage> (&message))
    {
        inspector.setViews (views->mask, views->hammersteinLevelDb);
    }
}

void BenchWorker::send (const juce::MemoryBlock& message)
{
    const std::lock_guard<std::mutex> lock (sendLock);
    sendInChunks (message, [this] (const juce::MemoryBlock& piece) { return sendMessageToCoordinator (piece); });
}

void BenchWorker::timerCallback()
{
    // Polled often, but the report is copied only for a publication the
    // last look has not seen or for the regular look; the regular look
    // alone catches what is not a publication (the busy flag, later stages
    // that publish on their own).
    const double now = juce::Time::getMillisecondCounterHiRes();
    const auto publications = inspector.getPublicationCount();
    const bool fresh = publications != lastPublicationCount;
    const bool due = now - lastCheckMs >= checkIntervalMs;

    if (! (fresh || due) || ! cap.allows (now))
        return;

    if (due)
    {
        // Keeps the cadence of 30 a second although the polls fall between.
        lastCheckMs += checkIntervalMs;
        if (now - lastCheckMs >= checkIntervalMs)
            lastCheckMs = now;
    }

    lastPublicationCount = publications;
    inspector.getReport (*reportCopy);
    const bool busy = inspector.isBusy();

    const auto signature = juce::StringArray {
        juce::String (reportCopy->sequence),
        juce::String (reportCopy->distortion.done),
        juce::String (reportCopy->levelMap.bandsDone),
        juce::String (reportCopy->settingDone),
        juce::String (reportCopy->programRuns),
        juce::String (busy ? 1 : 0),
    }.joinIntoString ("/");

    if (signature == lastSignature && (! due || ++unchangedChecks < maxUnchangedChecks))
        return;

    lastSignature = signature;
    unchangedChecks = 0;
    cap.record (now);

    ReportMessage report;
    report.busy = busy;
    report.blocksRendered = (std::int64_t) inspector.getBlocksRendered();
    report.encodedReport = codec::encode (*reportCopy);
    send (writeWorkerMessage (report));
}

} // namespace kestrom
