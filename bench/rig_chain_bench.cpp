#include "rig/chain_instance.h"
#include "support/inspector_probe.h"
#include "support/plain_processor.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

// A full pass of the main measurement at 48 kHz, blocks of 512 samples,
// through a chain rig of N plug-ins that pass audio through unchanged
// (N = 1 and 8), on the benchmark's thread while the Inspector's loop is
// parked. BM_EightWiresOverOne alternates the two chains and reports the
// ratio of their CPU times (the goal: at most 1.05).

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** A hosted plug-in that passes its input unchanged. */
class Wire : public kestrom::testing::PlainProcessor<juce::AudioPluginInstance>
{
public:
    Wire() : PlainProcessor (Buses().withInput ("In", juce::AudioChannelSet::stereo()).withOutput ("Out", juce::AudioChannelSet::stereo())) {}
    const juce::String getName() const override { return "Wire"; }
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "Wire"; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

/** An Inspector holding a chain of `wires` wires, its loop parked. */
struct ChainUnderTest
{
    explicit ChainUnderTest (int wires) : parked (inspector)
    {
        auto chain = std::make_unique<kestrom::ChainInstance> (nullptr);
        for (int i = 0; i < wires; ++i)
            chain->insert (std::make_unique<Wire>(), -1);
        inspector.setPlugin (std::move (chain), sampleRate, blockSize);
    }

    ~ChainUnderTest() { inspector.setPlugin (nullptr, sampleRate, blockSize); }

    /** One full pass; its process CPU time in seconds, negative when it gave up. */
    double pass()
    {
        auto report = std::make_unique<kestrom::InspectionReport>();
        const auto start = std::clock();
        const bool completed = kestrom::InspectorProbe::measure (inspector, *report, false);
        benchmark::DoNotOptimize (report->analysis.latencySamples);
        return completed ? (double) (std::clock() - start) / CLOCKS_PER_SEC : -1.0;
    }

    kestrom::Inspector inspector;
    kestrom::InspectorProbe::Parked parked;
};

void BM_FullPassThroughChain (benchmark::State& state)
{
    ChainUnderTest chain ((int) state.range (0));
    for (auto _ : state)
        if (chain.pass() < 0.0)
            state.SkipWithError ("a pass gave up");
}

void BM_EightWiresOverOne (benchmark::State& state)
{
    ChainUnderTest one (1), eight (8);
    double oneSeconds = 0.0, eightSeconds = 0.0;
    for (auto _ : state)
    {
        const double a = one.pass();
        const double b = eight.pass();
        if (a < 0.0 || b < 0.0)
            state.SkipWithError ("a pass gave up");
        oneSeconds += a;
        eightSeconds += b;
    }
    state.counters["one_wire_cpu_s"] = oneSeconds / (double) state.iterations();
    state.counters["eight_wires_cpu_s"] = eightSeconds / (double) state.iterations();
    state.counters["ratio"] = oneSeconds > 0.0 ? eightSeconds / oneSeconds : 0.0;
}

} // namespace

BENCHMARK (BM_FullPassThroughChain)->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EightWiresOverOne)->Iterations (10)->Unit (benchmark::kMillisecond);
