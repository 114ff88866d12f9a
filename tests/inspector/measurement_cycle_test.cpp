/*
 * Tests the Inspector's measurement loop end to end. Each test drives a real Inspector that owns a
 * RecordingProcessor and checks the exact order of the status texts it reports. CycleRig's status
 * callback records each text, whether a preview pass was running, a timestamp and a snapshot of
 * the report published at that moment. It can then call a test hook on the Inspector thread, so a
 * settings change lands at a chosen point in a pass. Tests call settled() before reading events.
 * The expected order is a preview pass, a full pass, then the later stages that laterTexts()
 * builds.
 */
#include "inspector/status_texts.h"
#include "support/inspector_probe.h"
#include "support/test_processors.h"

#include "inspector/distortion_sweeps.h"
#include "inspector/level_map.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrom
{
namespace
{

using testing::RecordingProcessor;
using Buses = RecordingProcessor::Buses;

// Default for waitUntil and settled(). A timeout returns false and fails the surrounding ASSERT
// rather than hanging the test.
constexpr double patienceSeconds = 120.0;   // a full pass renders ~12 s of audio on a shared machine

// One high-resolution clock serves both as the wait deadline and as each event's stamp, so event
// ms values can be compared directly with times the tests read themselves.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Polls until pred holds or the patience runs out. */
template <typename Pred>
bool waitUntil (Pred&& pred, double seconds = patienceSeconds)
{
    // The deadline is fixed once. For example, 120 s gives end = now + 120000 ms, however long
    // each pred() call takes.
    const double end = nowMs() + seconds * 1000.0;
    while (! pred())
    {
        // Checked only after pred() fails, so a condition that already holds returns true even
        // with zero patience.
        if (nowMs() > end)
            return false;
        // A 5 ms poll keeps the loop from spinning, so a wait ends within about 5 ms of the
        // condition becoming true.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** A running Inspector measuring one processor, with every status text the
    loop reports, stamped with the pass kind and the report published at
    that moment. */
struct CycleRig
{
    // One status report. published is copied inside the callback, so it shows what had been
    // published when the text appeared, not what was published later.
    struct Event
    {
        juce::String text;
        // Read through InspectorProbe while the callback runs, that is, on the Inspector thread at
        // the moment of the text.
        bool inPreviewPass;
        double ms;
        std::shared_ptr<const InspectionReport> published;
    };

    /** Installs a function called on the Inspector thread after each event
        is recorded. */
    void setHook (std::function<void (const Event&)> fn)
    {
        // Swapped under the lock so the callback never copies a half-assigned std::function.
        const std::lock_guard<std::mutex> l (lock);
        hook = std::move (fn);
    }

    // The default argument gives a plain RecordingProcessor. Tests that need buses or a transform
    // pass their own.
    explicit CycleRig (std::unique_ptr<RecordingProcessor> owned = std::make_unique<RecordingProcessor>())
    {
        // The raw pointer is taken before the move, because owned is empty after setPlugin.
        processor = owned.get();
        // Installed before setPlugin so that the texts of the very first preview pass are caught.
        inspector.setStatusCallback ([this] (const juce::String& text)
        {
            // A fresh report for every event, so later publications cannot overwrite the snapshots
            // already logged.
            auto published = std::make_shared<InspectionReport>();
            inspector.getReport (*published);
            const Event e { text, InspectorProbe::inPreviewPass (inspector), nowMs(), published };
            // The hook is copied under the lock and called after it is released. A hook that calls
            // inspector setters or events() therefore does not run while holding the non-recursive
            // mutex.
            std::function<void (const Event&)> current;
            {
                const std::lock_guard<std::mutex> l (lock);
                log.push_back (e);
                current = hook;
            }
            if (current)
                current (e);
        });
        // Measures at 48 kHz with 512-sample blocks. laterTexts() assumes the same rate.
        inspector.setPlugin (std::move (owned), 48000.0, 512);
    }

    // Clears the callback, which captures this, before the members are destroyed.
    ~CycleRig() { inspector.setStatusCallback (nullptr); }

    std::vector<Event> events() const
    {
        const std::lock_guard<std::mutex> l (lock);
        // Returns a copy, so callers can read it while the callback keeps appending.
        return log;
    }

    std::unique_ptr<InspectionReport> published() const
    {
        auto r = std::make_unique<InspectionReport>();
        // A fresh snapshot at call time, independent of the event log.
        inspector.getReport (*r);
        return r;
    }

    /** Waits until a full pass of the current settings is published and the
        loop has nothing left to do. */
    bool settled() const
    {
        return waitUntil ([this]
        {
            // Both conditions are needed. Equal generations alone already hold while the later
            // stages still report texts after the full pass has published.
            return InspectorProbe::measuredGeneration (inspector) == InspectorProbe::changeCounter (inspector)
                && ! inspector.isBusy();
        });
    }

    // mutable so that the const events() can lock it.
    mutable std::mutex lock;                            // guards log and hook
    std::vector<Event> log;
    std::function<void (const Event&)> hook;
    // Declared after log, hook and lock, so it is destroyed before them.
    Inspector inspector;
    // Non-owning. The Inspector owns the processor after setPlugin.
    RecordingProcessor* processor = nullptr;
};

// The texts of a preview pass, in order.
const std::vector<juce::String> previewTexts { statusText::pinkNoise, statusText::testSine };
// A full pass for a processor without a sidechain input. A keyed processor adds sidechainKey
// between stepResponse and silence, as PreviewKeepsTheFullPassOnlyFields expects.
const std::vector<juce::String> fullTexts { statusText::pinkNoise, statusText::testSine, statusText::levelSweep, statusText::stepResponse,
                                            statusText::silence, statusText::intermodulation };

/** The texts of events[from ..]. */
std::vector<juce::String> textsOf (const std::vector<CycleRig::Event>& events, size_t from = 0)
{
    // Empty when from is at or past the end.
    std::vector<juce::String> texts;
    for (size_t i = from; i < events.size(); ++i)
        texts.push_back (events[i].text);
    return texts;
}

/** The later stages' texts after every full pass at 48 kHz, for a processor
    without parameters and with no audio file: the distortion sweep, then
    the level map. */
std::vector<juce::String> laterTexts()
{
    std::vector<juce::String> texts;
    // One text per sweep frequency. The frequency printed is the one centred on an FFT bin of size
    // 1 << distortionFftOrder(f) at 48 kHz, not the nominal f.
    for (const float f : distortionSweepFrequencies (48000.0))
        texts.push_back (statusText::distortionSweep
                         + sweepFrequencyText (binCentredFrequency (f, 1 << distortionFftOrder (f), 48000.0)));
    // Then one text per level-map band, in band order.
    for (int b = 0; b < levelMapBandCount (48000.0); ++b)
        texts.push_back (statusText::levelMap + levelMapBandText (levelMapCentreHz (b)));
    return texts;
}

// Concatenates the parts in the order given.
std::vector<juce::String> joined (std::initializer_list<std::vector<juce::String>> parts)
{
    std::vector<juce::String> all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

TEST (MeasurementCycle, LoadGivesAPreviewThenAFullPass)
{
    CycleRig rig;
    ASSERT_TRUE (rig.settled());
    // Gives any stray extra text time to arrive, so the exact comparison below would catch it.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));   // nothing more may follow

    const auto events = rig.events();
    // The whole log must match exactly: no repeated pass and no stage missing.
    ASSERT_EQ (textsOf (events), joined ({ previewTexts, fullTexts, laterTexts() }));

    for (size_t i = 0; i < events.size(); ++i)
    {
        // With these lists, indices 0–1 are the preview, 2–7 the full pass, and 8 onwards the
        // later stages.
        const bool preview = i < previewTexts.size();
        const bool later = i >= previewTexts.size() + fullTexts.size();
        EXPECT_EQ (events[i].inPreviewPass, preview) << i;
        // Published so far: nothing during the preview, the preview during
        // the full pass, the full pass during the later stages.
        EXPECT_EQ (events[i].published->sequence, preview ? 0 : (later ? 2 : 1)) << i;
        // The preview flag is seen only during the full pass, because what is published then is
        // the preview's report.
        EXPECT_EQ (events[i].published->preview, ! preview && ! later) << i;
    }

    const auto r = rig.published();
    EXPECT_EQ (r->sequence, 2);
    EXPECT_TRUE (r->measured);
    EXPECT_FALSE (r->preview);
    EXPECT_GT (r->passMs, 0.0);
    EXPECT_EQ (r->analysis.levelCount, 21);
    EXPECT_TRUE (r->imdMeasured);
    // Once settled, the preview generation has also caught up with the change counter.
    EXPECT_EQ (InspectorProbe::previewGeneration (rig.inspector), InspectorProbe::changeCounter (rig.inspector));
}

TEST (MeasurementCycle, BurstOfChangesGetsPreviewsAndOneFullPassAfterIt)
{
    CycleRig rig;
    ASSERT_TRUE (rig.settled());
    const size_t before = rig.events().size();

    double lastChangeMs = 0.0;
    // Six changes 100 ms apart. The last one is 400 + 100 * 5 = 900 Hz.
    for (int k = 0; k < 6; ++k)
    {
        lastChangeMs = nowMs();     // read before the setter stamps its own time
        rig.inspector.setTestSignal (400.0f + 100.0f * (float) k, -12.0f);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    // Waits out the whole burst and the single full pass that follows it.
    ASSERT_TRUE (rig.settled());

    const auto events = rig.events();
    int previews = 0, fullPasses = 0;
    for (size_t i = before; i < events.size(); ++i)
    {
        const auto& e = events[i];
        // Each pass is counted once, by its first text.
        if (e.text == statusText::pinkNoise)
            ++(e.inPreviewPass ? previews : fullPasses);

        if (! e.inPreviewPass)
        {
            // Each full-pass text must come at least 150 ms after the last change, which proves
            // the full pass waited for the settings to stop moving.
            EXPECT_GE (e.ms - lastChangeMs, 150.0) << e.text << ": a full pass started while the settings still moved";
            EXPECT_EQ (e.published->testFrequencyHz, 900.0f) << "the full pass follows the last setting's preview";
        }
    }

    // At least two previews show that previews ran during the burst, while only one full pass
    // follows it.
    EXPECT_GE (previews, 2);
    EXPECT_EQ (fullPasses, 1);
    const auto r = rig.published();
    EXPECT_EQ (r->testFrequencyHz, 900.0f);
    // 2 from the initial preview and full pass, plus one per preview, plus the final full pass.
    // For example, three previews give 6.
    EXPECT_EQ (r->sequence, 2 + previews + 1);
    EXPECT_FALSE (r->preview);
}

TEST (MeasurementCycle, ChangeDuringAFullPassAbandonsItUnpublished)
{
    CycleRig rig;
    // Only the hook touches it, and the hook runs on the Inspector thread, so a plain bool is
    // enough.
    bool changed = false;   // Inspector thread only
    rig.setHook ([&] (const CycleRig::Event& e)
    {
        // Fires once, at the level sweep of the first full pass.
        if (! changed && ! e.inPreviewPass && e.text == statusText::levelSweep)
        {
            changed = true;
            rig.inspector.setTestSignal (500.0f, -20.0f);
        }
    });

    // Waits until the new settings have been published, not just the first ones.
    ASSERT_TRUE (waitUntil ([&] { return rig.published()->testFrequencyHz == 500.0f; }));
    ASSERT_TRUE (rig.settled());

    const auto events = rig.events();
    const std::vector<juce::String> abandoned { statusText::pinkNoise, statusText::testSine, statusText::levelSweep };
    // The abandoned pass reports no text after levelSweep before the new preview begins.
    ASSERT_EQ (textsOf (events), joined ({ previewTexts, abandoned, previewTexts, fullTexts, laterTexts() }));

    // The new preview starts with only the first preview published.
    const auto& secondPreview = events[previewTexts.size() + abandoned.size()];
    EXPECT_TRUE (secondPreview.inPreviewPass);
    // Index 2 + 3 = 5. The abandoned full pass published nothing, so only sequence 1 is visible.
    EXPECT_EQ (secondPreview.published->sequence, 1);
    // Still the first preview's frequency, because nothing for the new setting has been published
    // yet.
    EXPECT_EQ (secondPreview.published->testFrequencyHz, 1000.0f);

    const auto r = rig.published();
    // The first preview, the new preview and the new full pass. The abandoned pass took no
    // sequence number.
    EXPECT_EQ (r->sequence, 3);
    EXPECT_EQ (r->testLevelDb, -20.0f);
    EXPECT_FALSE (r->preview);
}

TEST (MeasurementCycle, ChangeDuringALaterStageSkipsTheRestUntilTheNextFullPass)
{
    const auto later = laterTexts();
    CycleRig rig;
    bool changed = false;   // Inspector thread only
    rig.setHook ([&] (const CycleRig::Event& e)
    {
        if (! changed && e.text == later[5])    // the sixth point, 80 Hz
        {
            changed = true;
            rig.inspector.setTestSignal (500.0f, -20.0f);
        }
    });

    ASSERT_TRUE (waitUntil ([&] { return rig.published()->testFrequencyHz == 500.0f; }));
    ASSERT_TRUE (rig.settled());

    const std::vector<juce::String> givenUp (later.begin(), later.begin() + 6);    // 25 Hz .. 80 Hz
    const auto events = rig.events();
    // After the change the rest of the later stages is skipped. The new full pass then runs them
    // all again.
    ASSERT_EQ (textsOf (events), joined ({ previewTexts, fullTexts, givenUp, previewTexts, fullTexts, later }));

    // What the given-up sweep had published stays until the new one replaces it.
    const auto& newPreview = events[previewTexts.size() + fullTexts.size() + givenUp.size()];
    // The sixth point was reported but not finished, so five points remain published.
    EXPECT_EQ (newPreview.published->distortion.done, 5);
    const auto r = rig.published();
    EXPECT_EQ (r->distortion.done, r->distortion.count);
    // The later stages were run again with the new -20 dB setting.
    EXPECT_EQ (r->distortion.levelDb, -20.0f);
    EXPECT_EQ (r->levelMap.bandsDone, 31);
}

TEST (MeasurementCycle, PreviewKeepsTheFullPassOnlyFields)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    // The extra stereo input named Side is what adds the sidechainKey stage to the full pass.
    auto owned = std::make_unique<RecordingProcessor> (
        Buses().withInput ("In", stereo).withOutput ("Out", stereo).withInput ("Side", stereo));
    // A DC offset makes the silence audible, the square term intermodulation.
    owned->transform = [] (float v) { return 0.5f * v + 0.05f * v * v + 0.001f; };
    CycleRig rig (std::move (owned));
    ASSERT_TRUE (rig.settled());

    const auto full = rig.published();
    ASSERT_EQ (full->sequence, 2);
    // The DC term lifts the silence measurement above this floor.
    ASSERT_GT (full->silenceDb, -100.0f);
    ASSERT_TRUE (full->imdMeasured);
    ASSERT_TRUE (full->dynamics.measured);
    ASSERT_TRUE (full->key.measured);
    ASSERT_EQ (full->analysis.levelCount, 21);

    const size_t before = rig.events().size();
    rig.inspector.setTestSignal (2000.0f, -12.0f);
    ASSERT_TRUE (rig.settled());

    const auto events = rig.events();
    const std::vector<juce::String> keyedFullTexts { statusText::pinkNoise, statusText::testSine, statusText::levelSweep, statusText::stepResponse,
                                                     statusText::sidechainKey, statusText::silence, statusText::intermodulation };
    ASSERT_EQ (textsOf (events, before), joined ({ previewTexts, keyedFullTexts, laterTexts() }));
    const auto& afterPreview = *events[before + previewTexts.size()].published;    // as the full pass starts

    // Sequence 3 is the preview of the new setting. The new full pass has not published yet.
    EXPECT_EQ (afterPreview.sequence, 3);
    EXPECT_TRUE (afterPreview.preview);
    EXPECT_EQ (afterPreview.testFrequencyHz, 2000.0f);
    EXPECT_NEAR (afterPreview.analysis.fundamentalHz, 2000.0f, 2.0f);

    // These fields are written only by a full pass. The preview's report carries them over
    // unchanged from the previous full pass.
    EXPECT_EQ (afterPreview.silenceDb, full->silenceDb);
    EXPECT_EQ (afterPreview.imdMeasured, full->imdMeasured);
    EXPECT_EQ (afterPreview.imdSmpteDb, full->imdSmpteDb);
    EXPECT_EQ (afterPreview.imdTwinToneDb, full->imdTwinToneDb);
    EXPECT_EQ (afterPreview.passMs, full->passMs);
    // memcmp compares the structs byte for byte, so every member, padding included, must match the
    // earlier full pass.
    EXPECT_EQ (std::memcmp (&afterPreview.dynamics, &full->dynamics, sizeof (DynamicsRun)), 0);
    EXPECT_EQ (std::memcmp (&afterPreview.key, &full->key, sizeof (KeyRun)), 0);
    EXPECT_EQ (afterPreview.analysis.levelCount, full->analysis.levelCount);
    EXPECT_EQ (afterPreview.analysis.levelSlope, full->analysis.levelSlope);
    EXPECT_EQ (afterPreview.analysis.levelSlopeValid, full->analysis.levelSlopeValid);
    EXPECT_EQ (std::memcmp (afterPreview.analysis.levelInDb, full->analysis.levelInDb, sizeof (full->analysis.levelInDb)), 0);
    EXPECT_EQ (std::memcmp (afterPreview.analysis.levelOutDb, full->analysis.levelOutDb, sizeof (full->analysis.levelOutDb)), 0);

    const auto r = rig.published();
    // 4 once the new full pass has published.
    EXPECT_EQ (r->sequence, 4);
    EXPECT_FALSE (r->preview);
}

TEST (MeasurementCycle, FullPassCarriesTheLaterStagesRecords)
{
    // The records are read as the full pass publishes, before the later
    // stages write theirs: at the program stage's status, the first of them
    // when an audio file is chosen.
    const auto audio = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getNonexistentChildFile ("kestrom-cycle-", ".wav", false);
    {
        juce::WavAudioFormat wav;
        juce::AudioBuffer<float> tone (1, 3 * 48000);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.1f * std::sin (0.05f * (float) i));
        // The writer takes ownership of the output stream.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (audio), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
    }
    // Deletes the file when the test exits, including on an early ASSERT return.
    const struct Remove { juce::File f; ~Remove() { f.deleteFile(); } } removeAudio { audio };
    // The status text of the program stage, which is the first later stage once an audio file is
    // chosen.
    const auto programText = "the audio file, " + audio.getFileName();

    CycleRig rig;
    // Set before settling, so every later full pass includes the program stage.
    rig.inspector.setProgramFile (audio);
    ASSERT_TRUE (rig.settled());

    // Writes known values straight into the published report. The test then checks which of them
    // the next full pass carries forward.
    const auto plant = [&] (int settingIndex, const char* settingName)
    {
        InspectorProbe::editReport (rig.inspector, [&] (InspectionReport& r)
        {
            r.distortion.count = 7;
            r.levelMap.bandsDone = 3;
            r.hammerstein.measured = true;
            r.reverb.rt = 1.5f;
            r.processing.sizeCount = 4;
            r.programRuns = 5;
            r.programName = "song";
            r.programAnalysis.latencySamples = 12.0f;
            r.programOutputLoudnessDb = -20.0f;
            r.settingIndex = settingIndex;
            r.settingName = settingName;
            r.settingDone = 2;
            r.settingLabels[1] = "half";
            r.settingValues[1] = 0.5f;
            r.settingCurves[3][7] = -3.0f;
            r.settingValid[3][7] = 1;
        });
    };

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool settingKept;
    };

    // Order matters. The third step plants index 3 after the second step has moved the sweep to
    // parameter 3.
    const std::vector<Step> steps {
        { "setting sweep of the same parameter", [&] { plant (-1, "gain"); rig.inspector.setTestSignal (2000.0f, -12.0f); }, true },
        { "sweep moved to another parameter", [&] { plant (-1, "gain"); rig.inspector.setSettingSweep (3, 5); }, false },
        { "planted for the new parameter", [&] { plant (3, "mix"); rig.inspector.setTestSignal (1500.0f, -12.0f); }, true },
    };

    for (const auto& step : steps)
    {
        // Read before the change. The check below expects exactly two publications on top of it.
        const int sequence = rig.published()->sequence;
        const size_t before = rig.events().size();
        step.change();
        ASSERT_TRUE (rig.settled()) << step.what;

        const auto events = rig.events();
        // The first program-stage text after the change. By then the full pass has published, and
        // the later stages have not yet written their records.
        const auto at = std::find_if (events.begin() + (std::ptrdiff_t) before, events.end(),
                                      [&] (const CycleRig::Event& e) { return e.text == programText; });
        ASSERT_NE (at, events.end()) << step.what;
        const auto& r = at->published;
        ASSERT_EQ (r->sequence, sequence + 2) << step.what;    // a preview and a full pass
        EXPECT_EQ (r->distortion.count, 7) << step.what;
        EXPECT_EQ (r->levelMap.bandsDone, 3) << step.what;
        EXPECT_TRUE (r->hammerstein.measured) << step.what;
        EXPECT_EQ (r->reverb.rt, 1.5f) << step.what;
        EXPECT_EQ (r->processing.sizeCount, 4) << step.what;
        EXPECT_EQ (r->programRuns, 5) << step.what;
        EXPECT_EQ (r->programName, "song") << step.what;
        EXPECT_EQ (r->programAnalysis.latencySamples, 12.0f) << step.what;
        EXPECT_EQ (r->programOutputLoudnessDb, -20.0f) << step.what;

        // Its default values are what cleared setting fields must equal.
        const InspectionReport defaults;
        const bool kept = step.settingKept;
        // When kept, the index follows the Inspector's sweep parameter rather than the planted -1.
        EXPECT_EQ (r->settingIndex, kept ? InspectorProbe::sweepParameterIndex (rig.inspector) : defaults.settingIndex) << step.what;
        EXPECT_EQ (r->settingName.isNotEmpty(), kept) << step.what;
        EXPECT_EQ (r->settingDone, kept ? 2 : 0) << step.what;
        EXPECT_EQ (r->settingLabels[1], kept ? "half" : "") << step.what;
        EXPECT_EQ (r->settingValues[1], kept ? 0.5f : 0.0f) << step.what;
        EXPECT_EQ (r->settingCurves[3][7], kept ? -3.0f : 0.0f) << step.what;
        EXPECT_EQ (r->settingValid[3][7], kept ? 1 : 0) << step.what;
    }
}

TEST (MeasurementCycle, RemovedProcessorStopsMeasuringAndGenerationsFollow)
{
    CycleRig rig;
    ASSERT_TRUE (rig.settled());

    // Removes the processor. Nothing should be rendered or reported after this.
    rig.inspector.setPlugin (nullptr, 48000.0, 512);
    const auto blocks = rig.inspector.getBlocksRendered();
    const size_t events = rig.events().size();

    // A change with no processor still advances the counters.
    rig.inspector.setTestSignal (300.0f, -30.0f);
    ASSERT_TRUE (rig.settled());
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    // The preview generation follows the change counter even though nothing was measured.
    EXPECT_EQ (InspectorProbe::previewGeneration (rig.inspector), InspectorProbe::changeCounter (rig.inspector));
    EXPECT_EQ (rig.inspector.getBlocksRendered(), blocks);
    EXPECT_EQ (rig.events().size(), events);
    const auto r = rig.published();
    // The published report is back at sequence 0 and not measured, so removal clears what was
    // published.
    EXPECT_EQ (r->sequence, 0);
    EXPECT_FALSE (r->measured);
}

TEST (MeasurementCycle, ARequestedViewRunsAloneWhenTheResultsAreCurrent)
{
    CycleRig rig;
    ASSERT_TRUE (rig.settled());
    const size_t before = rig.events().size();

    // View 2 runs the impulse response, which fills the reverb record.
    rig.inspector.setViews (2, 0.0f);
    ASSERT_TRUE (waitUntil ([&] { return rig.published()->reverb.measured && ! rig.inspector.isBusy(); }));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));   // nothing more may follow

    // Only the view's own text. No preview or full pass is started.
    EXPECT_EQ (textsOf (rig.events(), before), std::vector<juce::String> { juce::String (statusText::impulseResponse) });
    EXPECT_EQ (rig.published()->sequence, 2) << "a view does not repeat the pass";
    // The view is stamped with the generation it measured, which is the current one.
    EXPECT_EQ (InspectorProbe::viewStamp (rig.inspector, 1), InspectorProbe::measuredGeneration (rig.inspector));
}

TEST (MeasurementCycle, HammersteinViewFollowsEachPreviewAndRunsAgainOnlyWhenDirty)
{
    CycleRig rig;
    ASSERT_TRUE (rig.settled());
    // View 1 at -6 dB runs the Hammerstein sweep.
    rig.inspector.setViews (1, -6.0f);
    ASSERT_TRUE (waitUntil ([&] { return rig.published()->hammerstein.measured && ! rig.inspector.isBusy(); }));
    const size_t before = rig.events().size();

    // A new setting: the preview, the view right after it (uninterrupted,
    // as part of the preview), then the full pass and no second view run.
    rig.inspector.setTestSignal (500.0f, -12.0f);
    ASSERT_TRUE (rig.settled());
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    auto events = rig.events();
    EXPECT_EQ (textsOf (events, before), joined ({ previewTexts, { statusText::hammersteinSweep }, fullTexts, laterTexts() }));
    ASSERT_GT (events.size(), before + previewTexts.size());
    // The sweep right after the preview still counts as part of the preview pass.
    EXPECT_TRUE (events[before + previewTexts.size()].inPreviewPass);

    // A new sweep level alone: the view again, no pass.
    const size_t beforeLevel = events.size();
    rig.inspector.setViews (1, -12.0f);
    // The -11 threshold is passed only once the -12 dB run has published.
    ASSERT_TRUE (waitUntil ([&] { return rig.published()->hammerstein.levelDb < -11.0f && ! rig.inspector.isBusy(); }));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    // Exactly one view run and no pass, because only the view's level changed.
    EXPECT_EQ (textsOf (rig.events(), beforeLevel), std::vector<juce::String> { juce::String (statusText::hammersteinSweep) });
}

TEST (MeasurementCycle, AViewThatGivesUpPublishesNothingAndRunsAgain)
{
    CycleRig rig;
    ASSERT_TRUE (rig.settled());

    // The first reverb run meets a settings change as it starts: its render
    // gives up, the new settings get their passes, then the view runs again.
    std::atomic<bool> changed { false };
    rig.setHook ([&] (const CycleRig::Event& e)
    {
        if (e.text == statusText::impulseResponse && ! changed.exchange (true))
            rig.inspector.setTestSignal (700.0f, -12.0f);
    });
    const size_t before = rig.events().size();
    rig.inspector.setViews (2, 0.0f);

    ASSERT_TRUE (waitUntil ([&] { return rig.published()->reverb.measured && ! rig.inspector.isBusy(); }));
    const auto events = rig.events();
    EXPECT_EQ (textsOf (events, before),
               joined ({ { statusText::impulseResponse }, previewTexts, fullTexts, { statusText::impulseResponse }, laterTexts() }));

    // When the second run started, the published record was still untouched.
    const size_t secondRun = before + 1 + previewTexts.size() + fullTexts.size();
    ASSERT_GT (events.size(), secondRun);
    // The given-up run published no reverb record.
    EXPECT_FALSE (events[secondRun].published->reverb.measured);
    // The new settings' passes had already been published by the time the view ran again.
    EXPECT_EQ (events[secondRun].published->testFrequencyHz, 700.0f);
}

} // namespace
} // namespace kestrom
