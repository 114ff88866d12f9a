#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom
{

/** The answers of a processor that has no editor, takes and makes no MIDI,
    has no tail and one unnamed program: what the worker's own processors
    (rigs, the LADSPA host) and the tests' processors give alike. Base is
    juce::AudioProcessor or juce::AudioPluginInstance. */
template <typename Base>
class PlainProcessor : public Base
{
public:
    using Base::Base;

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
};

} // namespace kestrom
