#pragma once

#include "support/plain_processor.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrom::testing
{

/** A small real processor for the tests: passes audio through unchanged
    (optionally transformed per sample), and records what it was asked to do.
    The record is guarded by a mutex because the Inspector thread renders
    while the test thread reads. */
class RecordingProcessor : public PlainProcessor<>
{
public:
    explicit RecordingProcessor (const Buses& buses = stereoInOut())
        : PlainProcessor (buses) {}

    static Buses stereoInOut()
    {
        return Buses().withInput ("In", juce::AudioChannelSet::stereo())
                                .withOutput ("Out", juce::AudioChannelSet::stereo());
    }

    /** Called at the start of every processBlock, before the transform. */
    std::function<void (juce::AudioBuffer<float>&)> onBlock;

    /** Per-sample transform of every channel; identity when empty. */
    std::function<float (float)> transform;

    std::vector<int> blockSizes() const { const std::lock_guard<std::mutex> l (lock); return sizes; }
    /** Every sample each channel received, block after block. */
    std::vector<std::vector<float>> receivedChannels() const { const std::lock_guard<std::mutex> l (lock); return received; }
    std::vector<std::string> events() const { const std::lock_guard<std::mutex> l (lock); return log; }
    void logEvent (std::string e) { const std::lock_guard<std::mutex> l (lock); log.push_back (std::move (e)); }

    const juce::String getName() const override { return "Recording"; }
    void prepareToPlay (double, int) override { logEvent ("prepare"); }
    void releaseResources() override { logEvent ("release"); }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (onBlock)
            onBlock (buffer);

        {
            const std::lock_guard<std::mutex> l (lock);
            sizes.push_back (buffer.getNumSamples());
            received.resize ((size_t) buffer.getNumChannels());
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                received[(size_t) c].insert (received[(size_t) c].end(), buffer.getReadPointer (c),
                                             buffer.getReadPointer (c) + buffer.getNumSamples());
        }

        if (transform)
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, transform (buffer.getSample (c, i)));
    }


    void getStateInformation (juce::MemoryBlock& destination) override { destination.append ("state", 5); }
    void setStateInformation (const void* data, int size) override
    {
        logEvent ("state:" + std::string (static_cast<const char*> (data), (size_t) size));
    }

private:
    mutable std::mutex lock;
    std::vector<int> sizes;
    std::vector<std::vector<float>> received;
    std::vector<std::string> log;
};

/** A parameter that logs every write into its processor's event list. */
class LoggingParameter : public juce::AudioProcessorParameter
{
public:
    LoggingParameter (RecordingProcessor& owner, juce::String parameterName, bool canAutomate, float initial = 0.0f)
        : processor (owner), name (std::move (parameterName)), automatable (canAutomate), value (initial) {}

    float getValue() const override { return value; }
    void setValue (float newValue) override
    {
        value = newValue;
        processor.logEvent ("set:" + name.toStdString() + "=" + juce::String (newValue, 3).toStdString());
    }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return name; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    bool isAutomatable() const override { return automatable; }

private:
    RecordingProcessor& processor;
    juce::String name;
    bool automatable;
    std::atomic<float> value;
};

} // namespace kestrom::testing
