/*
 * Runs the headless bench process. initialise builds a BenchWorker and connects it to the
 * coordinator that the command line names, or ends the process at once when it names none.
 * shutdown and the destructor release the worker, and a system quit request quits.
 */
#include "app/bench_host_app.h"

#include "app/bench_worker.h"
#include "app/end_with_parent.h"
#include "app/protocol.h"

namespace kestrom
{

BenchHostApp::BenchHostApp() = default;

// Defined here, where BenchWorker is a complete type, because the unique_ptr deleter needs it.
BenchHostApp::~BenchHostApp()
{
    worker.reset();
}

const juce::String BenchHostApp::getApplicationName() { return "Kestrom Bench"; }
const juce::String BenchHostApp::getApplicationVersion() { return "1.0"; }
bool BenchHostApp::moreThanOneInstanceAllowed() { return true; }

void BenchHostApp::initialise (const juce::String& commandLine)
{
    auto fresh = std::make_unique<BenchWorker>();
    worker.reset();
    worker = std::move (fresh);

    if (worker->initialiseFromCommandLine (commandLine, protocol::workerId, protocol::pingTimeoutMs))
    {
        endWithParent();
        return;
    }

    quit(); // started without a coordinator: end at once, silently
}

void BenchHostApp::shutdown()
{
    worker.reset();
}

void BenchHostApp::anotherInstanceStarted (const juce::String&) {}
void BenchHostApp::systemRequestedQuit() { quit(); }
void BenchHostApp::suspended() {}
void BenchHostApp::resumed() {}
void BenchHostApp::unhandledException (const std::exception*, const juce::String&, int) {}

} // namespace kestrom
