#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom::testing
{

/** The parts of a processor the tests never care about: no editor, no MIDI,
    no tail, one unnamed program, an empty state. Derive from it (or from
    PlainProcessor<juce::AudioPluginInstance>) and override what matters. */
template <typename Base = juce::AudioProcessor>
class PlainProcessor : public Base
{
public:
    using Buses = typename Base::BusesProperties;

    explicit PlainProcessor (const Buses& buses) : Base (buses) {}

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

} // namespace kestrom::testing
