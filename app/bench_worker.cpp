#include "app/bench_worker.h"
#include "app/protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace kestrom
{

namespace
{
constexpr int reportTimerHz = 30;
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
    formatManager.addDefaultFormats();
    inspector.setStatusCallback ([] (const juce::String&) {});
    startTimerHz (reportTimerHz);
}

BenchWorker::~BenchWorker()
{
    stopTimer();
    inspector.setStatusCallback ({});
    inspector.setPlugin (nullptr, 48000.0, 512);
}

void BenchWorker::handleMessageFromCoordinator (const juce::MemoryBlock&)
{
}

void BenchWorker::handleConnectionMade()
{
    juce::MemoryBlock message;
    juce::MemoryOutputStream out (message, false);
    out.writeInt (protocol::hello);
    out.writeInt ((int) getpid());
    out.flush();
    send (message);
}

void BenchWorker::handleConnectionLost()
{
    startExitWatchdog();
    juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
}

void BenchWorker::handle (const juce::MemoryBlock&)
{
}

void BenchWorker::send (const juce::MemoryBlock& message)
{
    const std::lock_guard<std::mutex> lock (sendLock);
    const auto total = (int) message.getSize();

    if (total <= protocol::chunkPayloadBytes)
    {
        sendMessageToCoordinator (message);
        return;
    }

    for (int offset = 0; offset < total; offset += protocol::chunkPayloadBytes)
    {
        const int length = std::min (protocol::chunkPayloadBytes, total - offset);
        juce::MemoryBlock chunk;
        juce::MemoryOutputStream out (chunk, false);
        out.writeInt (protocol::chunk);
        out.writeInt (total);
        out.writeInt (offset);
        out.write (static_cast<const char*> (message.getData()) + offset, (size_t) length);
        out.flush();

        if (! sendMessageToCoordinator (chunk))
            return; // the connection is gone: the rest would go nowhere
    }
}

void BenchWorker::timerCallback()
{
    inspector.getReport (*reportCopy);
}

} // namespace kestrom
