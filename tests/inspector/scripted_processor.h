#pragma once

#include "support/plain_processor.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrom::testing
{

/** A small real processor whose signal path is a per-block function, for the
    measurement tests. It logs prepare, release and reset, keeps what channel 0
    received since the last reset (one take per reset), and accepts the bus
    layouts `accepts` allows (all when empty). */
class ScriptedProcessor : public PlainProcessor<>
{
public:

    explicit ScriptedProcessor (const Buses& buses) : PlainProcessor (buses) {}

    std::function<void (juce::AudioBuffer<float>&)> process;
    std::function<void()> onReset;
    std::function<bool (const BusesLayout&)> accepts;

    std::vector<std::string> events() const { const std::lock_guard<std::mutex> l (lock); return log; }
    void clearEvents() { const std::lock_guard<std::mutex> l (lock); log.clear(); }
    /** Channel 0 as received, one entry per reset. */
    std::vector<std::vector<float>> takes() const { const std::lock_guard<std::mutex> l (lock); return inputTakes; }

    const juce::String getName() const override { return "Scripted"; }
    void prepareToPlay (double, int) override { logEvent ("prepare"); prepared = true; }
    void releaseResources() override { logEvent ("release"); prepared = false; }
    /** Between prepareToPlay and releaseResources. */
    bool isPrepared() const noexcept { return prepared; }
    void reset() override
    {
        logEvent ("reset");
        {
            const std::lock_guard<std::mutex> l (lock);
            inputTakes.emplace_back();
        }
        if (onReset)
            onReset();
    }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override { return ! accepts || accepts (layout); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            if (inputTakes.empty())
                inputTakes.emplace_back();
            inputTakes.back().insert (inputTakes.back().end(), buffer.getReadPointer (0),
                                      buffer.getReadPointer (0) + buffer.getNumSamples());
        }

        if (process)
            process (buffer);
    }


private:
    void logEvent (std::string e) { const std::lock_guard<std::mutex> l (lock); log.push_back (std::move (e)); }

    mutable std::mutex lock;
    std::atomic<bool> prepared { false };
    std::vector<std::string> log;
    std::vector<std::vector<float>> inputTakes;
};

inline ScriptedProcessor::Buses monoInOut()
{
    return ScriptedProcessor::Buses().withInput ("In", juce::AudioChannelSet::mono())
                                                  .withOutput ("Out", juce::AudioChannelSet::mono());
}

/** Stereo main input and output with a sidechain bus, enabled or not. */
inline ScriptedProcessor::Buses stereoWithSidechain (bool sidechainEnabled)
{
    return ScriptedProcessor::Buses().withInput ("In", juce::AudioChannelSet::stereo())
                                                  .withOutput ("Out", juce::AudioChannelSet::stereo())
                                                  .withInput ("Side", juce::AudioChannelSet::stereo(), sidechainEnabled);
}

/** A feed-forward compressor whose figures are exactly known: the level is
    the peak level of a sine with the mean square of the last 48 samples of its
    detector input (exact for 1 and 2 kHz tones at 48 kHz), the static curve
    reduces by (L - threshold) (1 - 1 / ratio) above the threshold (ratio 0
    stands for limiting), and the gain in dB follows that target with one-pole
    smoothing: attackMs while it falls, releaseMs while it rises (0: at once).
    The detector listens to the main input, or to the sidechain channels when
    `keyed`. Every take's gain per sample (dB) is kept. */
class TestCompressor : public ScriptedProcessor
{
public:
    struct Settings
    {
        float thresholdDb = -30.0f;
        float ratio = 4.0f;
        double attackMs = 0.0;
        double releaseMs = 0.0;
        bool keyed = false;
    };

    static constexpr int detectorSamples = 48;

    TestCompressor (const BusesProperties& buses, Settings s, double sampleRate = 48000.0)
        : ScriptedProcessor (buses), settings (s),
          attackCoefficient (coefficient (s.attackMs, sampleRate)),
          releaseCoefficient (coefficient (s.releaseMs, sampleRate))
    {
        onReset = [this] { clearState(); gainTakes.emplace_back(); };
        process = [this] (juce::AudioBuffer<float>& buffer) { compress (buffer); };
    }

    /** The gain in dB applied to every sample, one entry per reset. */
    std::vector<std::vector<float>> gains() const { const std::lock_guard<std::mutex> l (gainLock); return gainTakes; }

private:
    static double coefficient (double ms, double fs) { return ms > 0.0 ? 1.0 - std::exp (-1.0 / (ms * 0.001 * fs)) : 1.0; }

    void clearState()
    {
        std::fill (std::begin (history), std::end (history), 0.0);
        sum = 0.0;
        position = 0;
        gainDb = 0.0;
    }

    double targetDb (double meanSquare) const
    {
        const double levelDb = 10.0 * std::log10 (std::max (2.0 * meanSquare, 1.0e-20));
        if (levelDb <= settings.thresholdDb)
            return 0.0;
        const double slope = settings.ratio > 0.0f ? 1.0 - 1.0 / settings.ratio : 1.0;
        return -(levelDb - settings.thresholdDb) * slope;
    }

    void compress (juce::AudioBuffer<float>& buffer)
    {
        const int mainChannels = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 1;
        const int inputs = getTotalNumInputChannels();
        const int outputs = getTotalNumOutputChannels();
        const int firstDetector = settings.keyed ? mainChannels : 0;
        const int detectorEnd = settings.keyed ? inputs : mainChannels;

        const std::lock_guard<std::mutex> l (gainLock);
        if (gainTakes.empty())
            gainTakes.emplace_back();

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            double square = 0.0;
            for (int c = firstDetector; c < detectorEnd; ++c)
                square = std::max (square, (double) buffer.getSample (c, i) * buffer.getSample (c, i));

            sum += square - history[position];
            history[position] = square;
            position = (position + 1) % detectorSamples;

            const double target = targetDb (std::max (sum, 0.0) / detectorSamples);
            gainDb += (target < gainDb ? attackCoefficient : releaseCoefficient) * (target - gainDb);
            gainTakes.back().push_back ((float) gainDb);

            const auto g = (float) std::pow (10.0, gainDb / 20.0);
            for (int c = 0; c < outputs; ++c)
                buffer.setSample (c, i, buffer.getSample (c, i) * g);
        }
    }

    Settings settings;
    double attackCoefficient, releaseCoefficient;
    double history[detectorSamples] {};
    double sum = 0.0;
    int position = 0;
    double gainDb = 0.0;

    mutable std::mutex gainLock;
    std::vector<std::vector<float>> gainTakes;
};

/** Milliseconds after `fromSeconds` until a per-sample gain trace has moved
    `fraction` of the way from its value just before to its value at
    `settledSeconds`; -1 when it never does. */
inline double gainTraceTimeMs (const std::vector<float>& gains, double fs, double fromSeconds, double settledSeconds,
                               double fraction)
{
    const auto from = (size_t) (fromSeconds * fs);
    const double before = gains[from - 1];
    const double after = gains[(size_t) (settledSeconds * fs)];
    const double target = before + fraction * (after - before);
    for (size_t n = from; n < gains.size(); ++n)
        if (after < before ? gains[n] <= target : gains[n] >= target)
            return (double) (n - from) * 1000.0 / fs;
    return -1.0;
}

} // namespace kestrom::testing
