// CPU time of each later stage on a wire at 48 kHz (block 512): the setting
// sweep (nine settings of a parameter that changes nothing), the distortion
// sweep, the level map, the program material (a 30 s file) and the chain
// the loop runs after a full pass without an audio file. Each reports the
// seconds of audio it rendered and how many times faster than real time it
// ran (audio seconds over CPU seconds of the measuring thread). Goal: the
// chain without an audio file at 100x real time or more.

#include "support/inspector_probe.h"
#include "support/later_stage_probe.h"
#include "support/plain_processor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double programSeconds = 30.0;

/** CPU seconds of this thread: the machine is shared, so wall time mostly
    measures the neighbours. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** A parameter that changes nothing, for the setting sweep to step. */
class IdleParameter : public juce::AudioProcessorParameter
{
public:
    float getValue() const override { return value; }
    void setValue (float v) override { value = v; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "Idle"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& t) const override { return t.getFloatValue(); }

private:
    float value = 0.0f;
};

/** Stereo in, stereo out, unchanged; counts the samples it was given. */
class Wire : public kestrom::testing::PlainProcessor<>
{
public:
    Wire() : PlainProcessor (Buses().withInput ("In", juce::AudioChannelSet::stereo())
                                    .withOutput ("Out", juce::AudioChannelSet::stereo()))
    {
        addParameter (new IdleParameter());
    }

    const juce::String getName() const override { return "Wire"; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        samples.fetch_add ((std::uint64_t) buffer.getNumSamples());
    }

    std::atomic<std::uint64_t> samples { 0 };
};

/** A 30 s stereo WAV of noise with a wandering level, written once. */
juce::File programFile()
{
    static const juce::File file = []
    {
        const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrom-bench-program.wav");
        juce::Random random (11);
        const int n = (int) (programSeconds * sampleRate);
        juce::AudioBuffer<float> music (2, n);
        for (int i = 0; i < n; ++i)
        {
            const float level = 0.05f + 0.04f * std::sin ((float) i / 20000.0f);
            const float v = level * (2.0f * random.nextFloat() - 1.0f);
            music.setSample (0, i, v);
            music.setSample (1, i, v);
        }
        juce::WavAudioFormat wav;
        f.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), sampleRate, 2, 24, {}, 0));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (music, 0, n);
        return f;
    }();
    return file;
}

/** Runs stage on a fresh wire per iteration and reports CPU time, audio
    seconds and their ratio. */
void measureStage (benchmark::State& state, const std::function<bool (kestrom::Inspector&)>& stage,
                   const std::function<void (kestrom::Inspector&)>& setUp = {})
{
    double cpu = 0.0, audio = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto inspector = std::make_unique<kestrom::Inspector>();
        kestrom::InspectorProbe::Parked parked (*inspector);
        auto owned = std::make_unique<Wire>();
        auto* wire = owned.get();
        inspector->setPlugin (std::move (owned), sampleRate, blockSize);
        if (setUp)
            setUp (*inspector);
        wire->samples.store (0);
        state.ResumeTiming();

        const double t0 = threadSeconds();
        const bool completed = stage (*inspector);
        cpu += threadSeconds() - t0;
        audio += (double) wire->samples.load() / sampleRate;
        if (! completed)
            state.SkipWithError ("the stage gave up");

        state.PauseTiming();
        inspector->setPlugin (nullptr, sampleRate, blockSize);
        state.ResumeTiming();
    }

    const auto runs = (double) state.iterations();
    state.counters["cpu_s"] = cpu / runs;
    state.counters["audio_s"] = audio / runs;
    state.counters["x_realtime"] = cpu > 0.0 ? audio / cpu : 0.0;
}

using Probe = kestrom::LaterStageProbe;

void settingSweep (benchmark::State& state)
{
    measureStage (state, [] (kestrom::Inspector& i) { return Probe::sweepSetting (i, -12.0f, 1000.0f); },
                  [] (kestrom::Inspector& i) { i.setSettingSweep (0, 9); });
}

void distortionSweep (benchmark::State& state)
{
    measureStage (state, [] (kestrom::Inspector& i) { return Probe::sweepDistortion (i, 0.0, -12.0f); });
}

void levelMap (benchmark::State& state)
{
    measureStage (state, [] (kestrom::Inspector& i) { return Probe::sweepLevels (i, 0.0); });
}

void programMaterial (benchmark::State& state)
{
    // The first analysis decodes the file (the cache is per Inspector), as
    // after every new file; this counts both.
    measureStage (state, [] (kestrom::Inspector& i) { return Probe::measureProgram (i); },
                  [] (kestrom::Inspector& i) { i.setProgramFile (programFile()); });
}

void chainWithoutAudioFile (benchmark::State& state)
{
    measureStage (state, [] (kestrom::Inspector& i)
    {
        return Probe::measureProgram (i) && Probe::sweepSetting (i, -12.0f, 1000.0f)
            && Probe::sweepDistortion (i, 0.0, -12.0f) && Probe::sweepLevels (i, 0.0);
    },
    [] (kestrom::Inspector& i) { i.setSettingSweep (0, 9); });
}

} // namespace

BENCHMARK (settingSweep)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (distortionSweep)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (levelMap)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (programMaterial)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (chainWithoutAudioFile)->Unit (benchmark::kMillisecond)->Iterations (3);
