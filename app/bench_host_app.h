#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace kestrom
{

class BenchWorker;

/** The headless application: holds the worker from initialise to shutdown.
    All of it runs on the message thread. */
class BenchHostApp : public juce::JUCEApplicationBase
{
public:
    BenchHostApp();
    ~BenchHostApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    /** Connects to the coordinator named on the command line, or quits at
        once when there is none. */
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;
    void unhandledException (const std::exception*, const juce::String& sourceFilename, int lineNumber) override;

private:
    std::unique_ptr<BenchWorker> worker;
};

} // namespace kestrom
