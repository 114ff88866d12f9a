#pragma once

#include "support/plain_processor.h"

#include <atomic>
#include <functional>
#include <vector>

namespace kestrom::testing
{

/** A small hosted plug-in for the rig tests: y[n] = gain · x[n - delay] on
    every channel, reporting its delay as its latency (or any other claim).
    Its parameters are "Gain" (plain value = linear gain 0 … 4) and as many
    "Extra k" as asked for; its state is the gain as text. It remembers the
    input of its last block. processBlock on the rendering thread, the rest
    on the test thread. */
class TestPlugin : public PlainProcessor<juce::AudioPluginInstance>
{
public:
    static Buses stereo() { return Buses().withInput ("In", juce::AudioChannelSet::stereo()).withOutput ("Out", juce::AudioChannelSet::stereo()); }
    static Buses mono() { return Buses().withInput ("In", juce::AudioChannelSet::mono()).withOutput ("Out", juce::AudioChannelSet::mono()); }

    explicit TestPlugin (juce::String pluginName, float linearGain = 1.0f, int delaySamples = 0,
                         const Buses& buses = stereo(), int extraParameters = 0)
        : PlainProcessor (buses), label (std::move (pluginName)), delay (delaySamples)
    {
        auto g = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                               juce::NormalisableRange<float> (0.0f, 4.0f), linearGain);
        gain = g.get();
        addHostedParameter (std::move (g));
        for (int k = 0; k < extraParameters; ++k)
            addHostedParameter (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "extra" + juce::String (k), 1 },
                                                                             "Extra " + juce::String (k),
                                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
        setLatencySamples (delay);
        lines.assign (8, std::vector<float> ((size_t) delay + 1, 0.0f));
    }

    const juce::String getName() const override { return label; }
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = label;
        d.pluginFormatName = "Test";
        d.fileOrIdentifier = "test:" + label;
        d.uniqueId = label.hashCode();
    }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    void prepareToPlay (double, int) override
    {
        ++prepares;
        if (onPrepare)
            onPrepare();
    }

    void reset() override
    {
        for (auto& line : lines)
            std::fill (line.begin(), line.end(), 0.0f);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++blocks;
        lastInput.assign ((size_t) buffer.getNumChannels(), {});
        const float g = gain->get();
        const size_t length = (size_t) delay + 1;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* x = buffer.getWritePointer (c);
            lastInput[(size_t) c].assign (x, x + buffer.getNumSamples());
            auto& line = lines[(size_t) std::min (c, 7)];
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                line[position[(size_t) std::min (c, 7)] % length] = x[i];
                x[i] = g * line[(position[(size_t) std::min (c, 7)] + 1) % length];
                ++position[(size_t) std::min (c, 7)];
            }
        }
    }

    void getStateInformation (juce::MemoryBlock& destination) override
    {
        destination.replaceAll (juce::String (gain->get()).toRawUTF8(), juce::String (gain->get()).getNumBytesAsUTF8());
    }
    void setStateInformation (const void* data, int size) override
    {
        *gain = juce::String::fromUTF8 (static_cast<const char*> (data), size).getFloatValue();
        ++stateCalls;
    }

    /** Reports a latency without delaying anything. */
    void claimLatency (int samples) { setLatencySamples (samples); }

    juce::String label;
    juce::AudioParameterFloat* gain = nullptr;
    const int delay;
    std::function<void()> onPrepare;
    std::atomic<int> prepares { 0 }, blocks { 0 }, stateCalls { 0 };
    std::vector<std::vector<float>> lastInput;

private:
    std::vector<std::vector<float>> lines;
    size_t position[8] {};
};

/** A TestPlugin whose description claims another format and file. */
class DescribedAs : public TestPlugin
{
public:
    DescribedAs (juce::String formatName, juce::String file)
        : TestPlugin ("Described"), format (std::move (formatName)), path (std::move (file)) {}

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        TestPlugin::fillInPluginDescription (d);
        d.pluginFormatName = format;
        d.fileOrIdentifier = path;
    }

    const juce::String format, path;
};

/** Deterministic noise in -0.5 … 0.5. */
inline std::vector<float> testNoise (int length, int seed = 1)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) length);
    for (auto& v : x)
        v = random.nextFloat() - 0.5f;
    return x;
}

/** Runs one signal per channel through a processor in blocks of blockSize;
    returns what came out of each channel. */
inline std::vector<std::vector<float>> run (juce::AudioProcessor& p, const std::vector<std::vector<float>>& input, int blockSize)
{
    const int channels = (int) input.size();
    const int length = channels > 0 ? (int) input[0].size() : 0;
    std::vector<std::vector<float>> output (input.size(), std::vector<float> ((size_t) length));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        p.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);
    }
    return output;
}

/** Largest absolute difference between a and b delayed by `delay` samples
    (a[n] against b[n - delay], n from delay on). */
inline float largestError (const std::vector<float>& a, const std::vector<float>& b, int delay = 0, float scaleOfB = 1.0f)
{
    float worst = 0.0f;
    for (size_t n = (size_t) delay; n < a.size(); ++n)
        worst = std::max (worst, std::abs (a[n] - scaleOfB * b[n - (size_t) delay]));
    return worst;
}

} // namespace kestrom::testing
