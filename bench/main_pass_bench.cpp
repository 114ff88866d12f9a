#include "support/inspector_probe.h"
#include "support/plain_processor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

// One preview pass and one full pass of the main measurement at 48 kHz with
// blocks of 512 samples, through a processor that passes its input unchanged
// (so the figures are the Inspector's own cost). The pass runs on the
// benchmark's thread while the Inspector's loop is parked. Counters: the
// seconds of audio one pass renders, and the real-time factor (audio seconds
// per second of CPU time).

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** Passes audio through unchanged and counts the samples it was given. */
class Wire : public kestrom::testing::PlainProcessor<>
{
public:
    Wire()
        : PlainProcessor (Buses().withInput ("In", juce::AudioChannelSet::stereo())
                                                 .withOutput ("Out", juce::AudioChannelSet::stereo())) {}

    std::atomic<long long> samples { 0 };

    const juce::String getName() const override { return "Wire"; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { samples += buffer.getNumSamples(); }
};

void runPass (benchmark::State& state, bool preview)
{
    kestrom::Inspector inspector;
    kestrom::InspectorProbe::Parked parked (inspector);
    auto owned = std::make_unique<Wire>();
    auto* wire = owned.get();
    inspector.setPlugin (std::move (owned), sampleRate, blockSize);

    long long before = wire->samples.load();
    double audioSeconds = 0.0;
    bool completed = true;

    for (auto _ : state)
    {
        auto report = std::make_unique<kestrom::InspectionReport>();
        completed = kestrom::InspectorProbe::measure (inspector, *report, preview) && completed;
        benchmark::DoNotOptimize (report->analysis.latencySamples);

        audioSeconds = (double) (wire->samples.load() - before) / sampleRate;
        before = wire->samples.load();
    }

    if (! completed)
        state.SkipWithError ("a pass gave up");

    state.counters["audio_s"] = audioSeconds;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);

    inspector.setPlugin (nullptr, sampleRate, blockSize);   // still parked: the loop never measures it
}

void BM_PreviewPass (benchmark::State& state) { runPass (state, true); }
void BM_FullPass (benchmark::State& state) { runPass (state, false); }

} // namespace

BENCHMARK (BM_PreviewPass)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FullPass)->Unit (benchmark::kMillisecond);
