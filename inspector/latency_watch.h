#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace kestrom
{

/** The latency a processor reports, readable on any thread.

    JUCE keeps a processor's latency in a plain int, and its VST3 host writes
    it on the message thread whenever the plug-in announces a new latency,
    while the Inspector thread is measuring: reading it there directly races
    that write. A LatencyWatch reads the latency when it is made and then on
    whichever thread writes it, straight after each write (JUCE tells a
    processor's listeners about a latency change on the writing thread), and
    hands out the last value it read.

    Threads: made on the thread that owns the processor at the time (the
    message thread, before the hand-over); latencySamples on any thread.
    JUCE calls a listener without holding any lock, so the watch must be
    destroyed where no change can be announced at the same time: on the
    message thread, before the processor (ProcessorDisposal does so). */
class LatencyWatch : private juce::AudioProcessorListener
{
public:
    explicit LatencyWatch (juce::AudioProcessor& processorToWatch);
    ~LatencyWatch() override;

    /** The processor's latency as of its last announced change. */
    int latencySamples() const noexcept { return latency.load(); }

private:
    void audioProcessorChanged (juce::AudioProcessor* changed, const ChangeDetails& details) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    juce::AudioProcessor& processor;
    std::atomic<int> latency;

    JUCE_DECLARE_NON_COPYABLE (LatencyWatch)
};

} // namespace kestrom
