#include "inspector/latency_watch.h"

namespace kestrom
{

LatencyWatch::LatencyWatch (juce::AudioProcessor& processorToWatch)
    : processor (processorToWatch), latency (processorToWatch.getLatencySamples())
{
    processor.addListener (this);
}

LatencyWatch::~LatencyWatch()
{
    processor.removeListener (this);
}

void LatencyWatch::audioProcessorChanged (juce::AudioProcessor* changed, const ChangeDetails& details)
{
    // Read on the thread that has just written it.
    if (changed == &processor && details.latencyChanged)
        latency.store (processor.getLatencySamples());
}

} // namespace kestrom
