/*
 * Checks that a LatencyWatch over a processor reports the latency the processor announced before
 * the watch was made. It also checks that the value follows every later announcement, whether made
 * on the test thread or on a joined thread, and that a program-change notice leaves it unchanged.
 */
#include "inspector/latency_watch.h"
#include "support/plain_processor.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrom
{
namespace
{
/** A processor whose latency the test sets, as a plug-in announces its own. */
struct Claiming : testing::PlainProcessor<>
{
    Claiming() : PlainProcessor (Buses().withOutput ("Out", juce::AudioChannelSet::stereo())) {}
    const juce::String getName() const override { return "Claiming"; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void claim (int samples) { setLatencySamples (samples); }
};

TEST (LatencyWatch, FollowsTheLatencyTheProcessorAnnouncesOnAnyThread)
{
    Claiming processor;
    processor.claim (37);

    LatencyWatch watch (processor);
    EXPECT_EQ (watch.latencySamples(), 37) << "read when made";

    processor.claim (480);
    EXPECT_EQ (watch.latencySamples(), 480) << "announced on this thread";

    // The join comes before the read, so the check sees the other thread's announcement without
    // racing it.
    std::thread elsewhere ([&processor] { processor.claim (1 << 20); });
    elsewhere.join();
    EXPECT_EQ (watch.latencySamples(), 1 << 20) << "announced on another thread";

    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
    EXPECT_EQ (watch.latencySamples(), 1 << 20) << "other changes leave it alone";
}

} // namespace
} // namespace kestrom
