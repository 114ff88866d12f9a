#include "client/bench_client.h"
#include "client/plugin_scan.h"
#include "fixture_parameter_values.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

// End to end: after its full pass the real worker goes on with the later
// stages (audio file, setting sweep, distortion sweep, level map) on the
// effect fixture, and the client sees them in order: a first sweep growing
// report by report, the next one replacing it only when complete.

#if defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{
namespace
{

constexpr int startMs = 15000;
constexpr double cyclePatienceMs = 120000.0;    // a full pass and every later stage on a shared machine
constexpr int gainParameter = 0;                 // the effect fixture's Gain, -60 .. 24 dB
constexpr int sweepSteps = 3;

using testing::parameterValuesFor;

/** Everything that arrived from a change of settings until the level map
    was complete and the worker idle. */
struct Cycle
{
    std::vector<juce::String> statuses;
    std::vector<std::shared_ptr<const InspectionReport>> reports;   // full-pass reports and later, in order
    juce::String failure;
};

/** Takes events until a report of a completed cycle (the level map complete
    at the test level, the worker idle) arrives. */
Cycle collectCycle (BenchClient& client, float levelDb)
{
    Cycle c;
    const double end = juce::Time::getMillisecondCounterHiRes() + cyclePatienceMs;
    bool fullPassSeen = false;
    for (;;)
    {
        const double left = end - juce::Time::getMillisecondCounterHiRes();
        const auto event = left > 0 ? client.nextEvent ((int) left) : std::nullopt;
        if (! event.has_value())
        {
            c.failure = "the later stages did not finish in time";
            return c;
        }

        if (event->kind == BenchEvent::Kind::status)
            c.statuses.push_back (event->text);
        else if (event->kind == BenchEvent::Kind::report)
        {
            const auto& r = *event->report;
            fullPassSeen = fullPassSeen || (r.measured && ! r.preview && r.testLevelDb == levelDb);
            if (fullPassSeen)
                c.reports.push_back (event->report);
            if (fullPassSeen && ! event->busy && r.levelMap.bandCount > 0 && r.levelMap.bandsDone == r.levelMap.bandCount
                && r.distortion.levelDb == levelDb)
                return c;
        }
        else if (event->kind == BenchEvent::Kind::loadFailed || event->kind == BenchEvent::Kind::connectionLost)
        {
            c.failure = "load failed or worker lost: " + event->text;
            return c;
        }
    }
}

/** The statuses from the first later stage on. */
std::vector<juce::String> laterStatuses (const std::vector<juce::String>& all)
{
    auto at = std::find (all.begin(), all.end(), juce::String ("two-tone intermodulation"));
    return at == all.end() ? std::vector<juce::String>() : std::vector<juce::String> (at + 1, all.end());
}

/** How many of the statuses begin with prefix, and whether they form one run. */
std::pair<int, bool> runOf (const std::vector<juce::String>& statuses, const juce::String& prefix)
{
    int count = 0, runs = 0;
    bool inside = false;
    for (const auto& s : statuses)
    {
        const bool match = s.startsWith (prefix);
        count += match ? 1 : 0;
        runs += match && ! inside ? 1 : 0;
        inside = match;
    }
    return { count, runs == 1 };
}

TEST (LaterStagesEndToEnd, StagesFollowTheFullPassGrowingFirstThenReplacedWhole)
{
    const auto audio = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getNonexistentChildFile ("kestrom-later-", ".wav", false);
    {
        juce::WavAudioFormat wav;
        juce::AudioBuffer<float> music (2, 3 * 48000);
        juce::Random random (5);
        for (int i = 0; i < music.getNumSamples(); ++i)
        {
            const float v = 0.1f * std::sin (0.03f * (float) i) * (0.5f + 0.5f * std::sin ((float) i / 9000.0f))
                          + 0.01f * (random.nextFloat() - 0.5f);
            music.setSample (0, i, v);
            music.setSample (1, i, v);
        }
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (audio), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (music, 0, music.getNumSamples()));
    }
    const struct Remove { juce::File f; ~Remove() { f.deleteFile(); } } removeAudio { audio };

    BenchClient client;
    ASSERT_TRUE (client.start (juce::File (KESTROM_BENCH_EXECUTABLE)));
    ASSERT_TRUE (client.waitFor (BenchEvent::Kind::hello, startMs));

    juce::String error;
    const auto description = describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);
    ASSERT_TRUE (description.isNotEmpty()) << error;
    // A long, quiet reverb makes every block cost enough for the sweeps to
    // be seen growing at the worker's 30 reports a second, while it barely
    // touches the gains (its tail is 40 dB down).
    const auto parameters = parameterValuesFor (description, { { "Reverb", "On" }, { "Reverb decay", "2" },
                                                               { "Reverb level", "-40" } });
    ASSERT_FALSE (parameters.empty());
    ASSERT_TRUE (client.setParameters (parameters));
    ASSERT_TRUE (client.setSettingSweep (gainParameter, sweepSteps));
    ASSERT_TRUE (client.setAudioFile (audio));
    ASSERT_TRUE (client.load (description, {}, 48000.0, 512));

    //==========================================================================
    // The first cycle: every later stage in order, the sweeps growing.
    const auto first = collectCycle (client, -12.0f);
    ASSERT_TRUE (first.failure.isEmpty()) << first.failure;

    const auto later = laterStatuses (first.statuses);
    ASSERT_GE (later.size(), 1u + sweepSteps + 43 + 31);
    const std::vector<juce::String> head { "the audio file, " + audio.getFileName(), "the setting sweep, Gain at -60.00",
                                           "the setting sweep, Gain at -18.00", "the setting sweep, Gain at 24.00",
                                           "the distortion sweep, 25 Hz" };
    EXPECT_EQ (std::vector<juce::String> (later.begin(), later.begin() + (std::ptrdiff_t) head.size()), head);
    EXPECT_EQ (runOf (later, "the distortion sweep, "), std::make_pair (43, true));
    EXPECT_EQ (runOf (later, "the level map, "), std::make_pair (31, true));
    EXPECT_EQ (later.back(), "the level map, 20.0 kHz");
    EXPECT_EQ (later.size(), 1u + sweepSteps + 43 + 31) << "nothing else after the full pass";

    std::vector<int> distortionDone, bandsDone, settingDone;
    for (const auto& r : first.reports)
    {
        distortionDone.push_back (r->distortion.done);
        bandsDone.push_back (r->levelMap.bandsDone);
        settingDone.push_back (r->settingDone);
    }
    for (const auto* seen : { &distortionDone, &bandsDone, &settingDone })
        EXPECT_TRUE (std::is_sorted (seen->begin(), seen->end())) << "a first sweep only grows";

    const auto partial = [] (const std::vector<int>& seen, int complete)
    {
        std::set<int> values;
        for (const int v : seen)
            if (v > 0 && v < complete)
                values.insert (v);
        return values.size();
    };
    EXPECT_GE (partial (distortionDone, 43), 2u) << "the client sees the distortion sweep grow";
    EXPECT_GE (partial (bandsDone, 31), 2u) << "the client sees the level map grow";

    const auto& done = *first.reports.back();
    EXPECT_TRUE (done.programValid);
    EXPECT_EQ (done.programRuns, 1);
    EXPECT_NEAR (done.programLoudnessGainDb, 0.0f, 0.2f);
    EXPECT_EQ (done.settingIndex, gainParameter);
    EXPECT_EQ (done.settingName, "Gain");
    ASSERT_EQ (done.settingDone, sweepSteps);
    const float gains[] = { -60.0f, -18.0f, 24.0f };
    for (int k = 0; k < sweepSteps; ++k)
        EXPECT_NEAR (done.settingGainDb[k], gains[k], 0.2f) << k;
    EXPECT_EQ (done.settingLabels[0], "-60.00 dB");
    for (int l = 0; l < done.distortion.count; ++l)
        EXPECT_NEAR (done.distortion.gainDb[l], 0.0f, 0.3f) << done.distortion.frequencyHz[l] << " Hz: the Gain was put back";
    for (int b = 0; b < done.levelMap.bandCount; ++b)
        EXPECT_EQ (done.levelMap.thresholdFound[b], 0) << done.levelMap.centreHz[b] << " Hz";

    //==========================================================================
    // The next cycle: complete earlier sweeps stay until the new ones are complete.
    ASSERT_TRUE (client.setTestSignal (1000.0f, -18.0f));
    const auto second = collectCycle (client, -18.0f);
    ASSERT_TRUE (second.failure.isEmpty()) << second.failure;
    EXPECT_EQ (laterStatuses (second.statuses).size(), 1u + sweepSteps + 43 + 31);

    bool sawOldDistortion = false;
    for (const auto& r : second.reports)
    {
        EXPECT_EQ (r->distortion.done, r->distortion.count) << "never a partial sweep over a complete one";
        EXPECT_EQ (r->levelMap.bandsDone, r->levelMap.bandCount) << "never a partial map over a complete one";
        sawOldDistortion = sawOldDistortion || r->distortion.levelDb == -12.0f;
    }
    EXPECT_TRUE (sawOldDistortion) << "the earlier sweep stayed on show while the new one ran";
    EXPECT_EQ (second.reports.back()->distortion.levelDb, -18.0f);
    EXPECT_EQ (second.reports.back()->programRuns, 2);

    client.stop();
}

} // namespace
} // namespace kestrom

#endif
