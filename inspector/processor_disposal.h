#pragma once

#include "inspector/latency_watch.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace kestrom
{

/** Holds processors that another thread has finished with until the message
    thread destroys them. A hosted VST3 plug-in must be torn down on the
    message thread: JUCE 7.0.5's VST3 wrapper hands its clean-up to that
    thread from its destructor and waits for it without a time-out, which
    hangs for good once the message loop has stopped.

    Threads: dispose from any thread; on the message thread it destroys at
    once. Otherwise the processor waits for an asynchronous update on the
    message thread, or for destroyAll or the destructor (message thread),
    whichever comes first; when the message loop has stopped, only those two
    remain. lock guards held and is never held while a processor is being
    destroyed. */
class ProcessorDisposal : private juce::AsyncUpdater
{
public:
    ProcessorDisposal() = default;

    /** Destroys every processor still held. Message thread. */
    ~ProcessorDisposal() override;

    /** Takes a processor (empty: nothing) with the watch on its latency
        (may be empty) and has both destroyed on the message thread, the
        watch first, in the order processors were handed over. */
    void dispose (std::unique_ptr<juce::AudioProcessor> processor, std::unique_ptr<LatencyWatch> watch = {});

    /** Destroys every processor held, oldest first. Message thread. */
    void destroyAll();

    /** Number of processors waiting to be destroyed. Any thread. */
    int getHeldCount() const;

private:
    void handleAsyncUpdate() override;

    /** A processor and its watch; the watch, declared last, goes first. */
    struct Held
    {
        std::unique_ptr<juce::AudioProcessor> processor;
        std::unique_ptr<LatencyWatch> watch;
    };

    mutable juce::SpinLock lock;
    std::vector<Held> held;

    JUCE_DECLARE_NON_COPYABLE (ProcessorDisposal)
};

} // namespace kestrom
