// End to end through a real worker process: the time from sending a
// parameter list to receiving the preview report that measured it, as a
// coordinator sees it. Each change arrives during another stage of a running
// full pass of the effect fixture (the pass must notice the change and give
// up before the preview can start), the sidechain key among them.

#include "client/bench_client.h"
#include "client/plugin_scan.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int eventWaitMs = 30000;      // generous: a loaded machine may stall the worker
constexpr float firstGainDb = -2.0f, changedGainDb = -8.0f;
constexpr float gainToleranceDb = 0.1f;

const juce::StringArray fullPassStages { "pink noise", "the test sine", "the level sweep", "the step response",
                                         "the sidechain key", "silence", "two-tone intermodulation" };

/** Every parameter of the effect fixture at its default but Gain, normalised. */
std::vector<float> valuesWithGain (juce::AudioPluginInstance& fixture, float gainDb)
{
    std::vector<float> values;
    for (auto* p : fixture.getParameters())
        values.push_back (p->getName (64) == "Gain" ? p->getValueForText (juce::String (gainDb)) : p->getDefaultValue());
    return values;
}

/** Takes events until pred accepts one; false on silence or a lost worker. */
template <typename Pred>
bool takeUntil (kestrom::BenchClient& client, Pred&& pred)
{
    for (;;)
    {
        const auto event = client.nextEvent (eventWaitMs);
        if (! event || event->kind == kestrom::BenchEvent::Kind::connectionLost)
            return false;
        if (pred (*event))
            return true;
    }
}

bool isReport (const kestrom::BenchEvent& e, bool preview, float gainDb)
{
    return e.kind == kestrom::BenchEvent::Kind::report && e.report->measured && e.report->preview == preview
        && std::abs (e.report->loudnessGainDb - gainDb) < gainToleranceDb;
}

void parameterToPreview (benchmark::State& state)
{
    static int repetition = 0;
    const auto stage = fullPassStages[repetition++ % fullPassStages.size()];

    juce::MessageManager::getInstance();
    juce::String error;
    const auto description = kestrom::describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::PluginDescription plugin;
    const auto xml = juce::parseXML (description);
    const auto fixture = xml != nullptr && plugin.loadFromXml (*xml)
                             ? formats.createPluginInstance (plugin, sampleRate, blockSize, error) : nullptr;
    kestrom::BenchClient client;

    if (fixture == nullptr || ! client.start (juce::File (KESTROM_BENCH_EXECUTABLE))
        || ! client.waitFor (kestrom::BenchEvent::Kind::hello, eventWaitMs))
    {
        state.SkipWithError ("the worker or the effect fixture could not be started");
        return;
    }

    for (auto _ : state)
    {
        // A first setting measured in full, then a change that starts a
        // preview and, 150 ms later, a full pass.
        client.setParameters (valuesWithGain (*fixture, 0.0f));
        client.load (description, {}, sampleRate, blockSize);
        if (! takeUntil (client, [] (const auto& e) { return isReport (e, false, 0.0f); }))
        {
            state.SkipWithError ("the load was not measured");
            return;
        }

        client.setParameters (valuesWithGain (*fixture, firstGainDb));
        juce::StringArray pass;
        bool previousWasPreview = false;
        const bool reached = takeUntil (client, [&] (const kestrom::BenchEvent& e)
        {
            if (e.kind != kestrom::BenchEvent::Kind::status)
                return false;
            if (e.text == fullPassStages[0])
            {
                previousWasPreview = pass == juce::StringArray { fullPassStages[0], fullPassStages[1] };
                pass.clear();
            }
            pass.add (e.text);
            return e.text == stage && (pass.size() > 2 || previousWasPreview);
        });

        if (! reached)
        {
            state.SkipWithError ("the full pass did not reach its stage");
            return;
        }

        const auto sent = std::chrono::steady_clock::now();
        auto previewStarted = sent;
        client.setParameters (valuesWithGain (*fixture, changedGainDb));
        if (! takeUntil (client, [&] (const kestrom::BenchEvent& e)
                         {
                             if (e.kind == kestrom::BenchEvent::Kind::status && e.text == fullPassStages[0] && previewStarted == sent)
                                 previewStarted = std::chrono::steady_clock::now();
                             return isReport (e, true, changedGainDb);
                         }))
        {
            state.SkipWithError ("no preview of the change arrived");
            return;
        }

        const auto arrived = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (arrived - sent).count());
        // Where the time went: the running pass noticing the change and
        // giving up, then the preview pass and the report's way out.
        state.counters["until_preview_ms"] = std::chrono::duration<double, std::milli> (previewStarted - sent).count();
        state.counters["preview_to_report_ms"] = std::chrono::duration<double, std::milli> (arrived - previewStarted).count();
    }

    state.SetLabel (stage.toStdString());
}

} // namespace

// Twenty changes, each in a fresh worker, spread over the full pass's seven
// stages; the median is the figure that counts (goal: 50 ms or less).
BENCHMARK (parameterToPreview)->UseManualTime()->Iterations (1)->Repetitions (20)->Unit (benchmark::kMillisecond);
