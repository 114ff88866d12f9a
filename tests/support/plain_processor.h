#pragma once

#include "rig/plain_processor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom::testing
{

/** The parts of a processor the tests never care about: those of
    kestrom::PlainProcessor, plus nothing to prepare and an empty state.
    Derive from it (or from PlainProcessor<juce::AudioPluginInstance>) and
    override what matters. */
template <typename Base = juce::AudioProcessor>
class PlainProcessor : public kestrom::PlainProcessor<Base>
{
public:
    using Buses = typename Base::BusesProperties;

    explicit PlainProcessor (const Buses& buses) : kestrom::PlainProcessor<Base> (buses) {}

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

} // namespace kestrom::testing
