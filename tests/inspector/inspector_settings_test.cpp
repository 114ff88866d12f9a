/*
 * Tests the Inspector's setters, its queued settings and its processor hand-over. Setters are
 * judged by three effects read through InspectorProbe: how far the change counter moves, what
 * happens to the lastChange stamp, and which values are stored, with absurd inputs either ignored
 * or clamped. Parameter values and state blocks are queued and written to the processor only when
 * it is adopted, state first; InspectorProbe::adopt does that by hand while the loop is parked.
 * The last tests run the real loop and check that a replaced processor is destroyed on the test
 * thread after its successor is prepared, and that none of its results are published after the
 * hand-over.
 */
#include "support/inspector_probe.h"
#include "support/test_processors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <atomic>
#include <mutex>
#include <limits>
#include <thread>

namespace kestrom
{
namespace
{

using testing::LoggingParameter;
using testing::RecordingProcessor;

/** What a setter call must do to the change stamp. */
enum class Stamp { untouched, stamped, zeroed };

struct SetterCase
{
    const char* what;
    std::function<void (Inspector&)> call;
    // Expected rise of the change counter across the call.
    int bumps;
    Stamp stamp;
    std::function<bool (Inspector&)> after = nullptr; // further check of the stored settings
};

constexpr double sentinelMs = 1.0; // a lastChange no real clock reading can equal

TEST (InspectorSetters, IgnoreBumpAndStampRules)
{
    Inspector inspector;
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("program.wav");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Three bytes for the state-block cases; passing the same MemoryBlock twice shows that equal
    // bytes are ignored.
    juce::MemoryBlock bytes ("abc", 3);

    // Applied one after another to the same Inspector: several rules depend
    // on what the previous call stored.
    const std::vector<SetterCase> cases {
        { "setSampleRate with rate 0", [] (Inspector& i) { i.setSampleRate (0.0, 256); }, 0, Stamp::untouched },
        { "setSampleRate with the current rate and block", [] (Inspector& i) { i.setSampleRate (48000.0, 512); }, 0, Stamp::untouched },
        { "setSampleRate(44100, 16)", [] (Inspector& i) { i.setSampleRate (44100.0, 16); }, 2, Stamp::untouched,
          [] (Inspector& i) { return InspectorProbe::blockSize (i) == 32 && InspectorProbe::sampleRate (i) == 44100.0; } },
        { "setSampleRate(44100, 16) again: 16 is not the stored 32", [] (Inspector& i) { i.setSampleRate (44100.0, 16); }, 2, Stamp::untouched },
        { "setSampleRate(44100, 32) now equal", [] (Inspector& i) { i.setSampleRate (44100.0, 32); }, 0, Stamp::untouched },
        { "setSampleRate with NaN", [nan] (Inspector& i) { i.setSampleRate (nan, 256); }, 0, Stamp::untouched },
        { "setSampleRate with an absurd rate", [] (Inspector& i) { i.setSampleRate (1.0e12, 256); }, 0, Stamp::untouched },
        { "setSampleRate with a huge block", [] (Inspector& i) { i.setSampleRate (44100.0, 1 << 30); }, 2, Stamp::untouched,
          [] (Inspector& i) { return InspectorProbe::blockSize (i) == 65536; } },

        { "setParameterValues new", [] (Inspector& i) { i.setParameterValues ({ 0.5f, 0.25f }); }, 1, Stamp::stamped },
        { "setParameterValues equal", [] (Inspector& i) { i.setParameterValues ({ 0.5f, 0.25f }); }, 0, Stamp::untouched },
        { "setParameterValues shorter", [] (Inspector& i) { i.setParameterValues ({ 0.5f }); }, 1, Stamp::stamped },
        { "setParameterValues with NaN", [nan] (Inspector& i) { i.setParameterValues ({ nan }); }, 1, Stamp::stamped },
        { "setParameterValues with the same NaN", [nan] (Inspector& i) { i.setParameterValues ({ nan }); }, 1, Stamp::stamped },
        { "setParameterValues empty", [] (Inspector& i) { i.setParameterValues ({}); }, 1, Stamp::stamped },

        { "setStateBlock new", [bytes] (Inspector& i) { i.setStateBlock (bytes); }, 1, Stamp::stamped },
        { "setStateBlock same bytes", [bytes] (Inspector& i) { i.setStateBlock (bytes); }, 0, Stamp::untouched },
        { "setStateBlock empty", [] (Inspector& i) { i.setStateBlock ({}); }, 0, Stamp::untouched },

        { "setTestSignal within 0.001", [] (Inspector& i) { i.setTestSignal (1000.0005f, -12.0005f); }, 0, Stamp::untouched },
        { "setTestSignal level moved", [] (Inspector& i) { i.setTestSignal (1000.0f, -6.0f); }, 1, Stamp::stamped,
          [] (Inspector& i) { return InspectorProbe::testLevelDb (i) == -6.0f; } },
        { "setTestSignal frequency moved", [] (Inspector& i) { i.setTestSignal (997.0f, -6.0f); }, 1, Stamp::stamped },

        { "setSettingSweep(3, 40) clamps to 17", [] (Inspector& i) { i.setSettingSweep (3, 40); }, 1, Stamp::stamped,
          [] (Inspector& i) { return InspectorProbe::sweepSteps (i) == 17 && InspectorProbe::sweepParameterIndex (i) == 3; } },
        { "setSettingSweep(3, 17) equal after clamping", [] (Inspector& i) { i.setSettingSweep (3, 17); }, 0, Stamp::untouched },
        { "setSettingSweep(3, 1) clamps to 2", [] (Inspector& i) { i.setSettingSweep (3, 1); }, 1, Stamp::stamped,
          [] (Inspector& i) { return InspectorProbe::sweepSteps (i) == 2; } },

        { "setProgramFile new", [file] (Inspector& i) { i.setProgramFile (file); }, 1, Stamp::zeroed },
        { "setProgramFile same", [file] (Inspector& i) { i.setProgramFile (file); }, 0, Stamp::untouched },

        { "setViews same mask, level within 0.001", [] (Inspector& i) { i.setViews (0, 0.0005f); }, 0, Stamp::untouched,
          [] (Inspector& i) { return ! InspectorProbe::hammersteinDirty (i); } },
        { "setViews new mask", [] (Inspector& i) { i.setViews (2, 0.0005f); }, 0, Stamp::untouched,
          [] (Inspector& i) { return InspectorProbe::viewsMask (i) == 2 && ! InspectorProbe::hammersteinDirty (i); } },
        { "setViews level moved 1 dB", [] (Inspector& i) { i.setViews (2, -1.0f); }, 0, Stamp::untouched,
          [] (Inspector& i) { return InspectorProbe::hammersteinDirty (i); } },

        { "setPlugin with an infinite rate and a huge block", [] (Inspector& i) { i.setPlugin (nullptr, HUGE_VAL, 1 << 30); }, 2, Stamp::zeroed,
          [] (Inspector& i) { return InspectorProbe::sampleRate (i) == 48000.0 && InspectorProbe::blockSize (i) == 65536; } },
        { "setPlugin empty", [] (Inspector& i) { i.setPlugin (nullptr, -1.0, 8); }, 2, Stamp::zeroed,
          [] (Inspector& i) { return InspectorProbe::sampleRate (i) == 48000.0 && InspectorProbe::blockSize (i) == 32; } },
        { "setStateBlock same bytes after setPlugin", [bytes] (Inspector& i) { i.setStateBlock (bytes); }, 1, Stamp::stamped },
    };

    // In order on one Inspector, the cases bear out these rules: setSampleRate ignores a rate of
    // 0, NaN or 1e12 and bumps twice when it applies; the block is compared before clamping, so
    // (44100, 16) bumps again although 32 is stored; setParameterValues bumps on any difference,
    // the same NaN included, since NaN never equals itself; an empty state block is ignored;
    // setTestSignal ignores moves under 0.001; setViews never bumps but marks the Hammerstein view
    // dirty when its level moves.
    for (const auto& c : cases)
    {
        // Resetting the stamp to the sentinel before each call lets untouched, stamped and zeroed
        // be told apart: equal to 1.0, greater than it, or 0.
        InspectorProbe::setLastChange (inspector, sentinelMs);
        const int before = InspectorProbe::changeCounter (inspector);

        c.call (inspector);

        // A difference, because earlier cases have already moved the counter.
        EXPECT_EQ (InspectorProbe::changeCounter (inspector) - before, c.bumps) << c.what;
        const double stamp = InspectorProbe::lastChange (inspector);
        // setProgramFile and setPlugin zero the stamp; parameter, state, test-signal and sweep
        // changes set it; sample-rate and view changes leave it alone.
        switch (c.stamp)
        {
            case Stamp::untouched: EXPECT_EQ (stamp, sentinelMs) << c.what; break;
            case Stamp::stamped:   EXPECT_GT (stamp, sentinelMs) << c.what; break;
            case Stamp::zeroed:    EXPECT_EQ (stamp, 0.0) << c.what; break;
        }
        // For the setPlugin cases this shows the rate falls back to 48000 rather than keeping the
        // 44100 set earlier, while the block is still clamped to 32..65536; the state block after
        // them bumps again because setPlugin forgot the stored bytes.
        if (c.after)
            EXPECT_TRUE (c.after (inspector)) << c.what;
    }
}

/** The settings a setter stores, as the passes will read them. */
struct Stored
{
    // The defaults equal a fresh Inspector's, since the cases expecting no change compare a fresh
    // Inspector against them unchanged.
    float toneHz = 1000.0f, levelDb = -12.0f;
    double rate = 48000.0;
    int block = 512, steps = 9, sweepIndex = -1, views = 0;
    float hammersteinDb = 0.0f;

    // Exact comparison, floats included: the clamped values checked are exact bounds such as 10 or
    // 384000.
    bool operator== (const Stored& o) const
    {
        return toneHz == o.toneHz && levelDb == o.levelDb && rate == o.rate && block == o.block && steps == o.steps
            && sweepIndex == o.sweepIndex && views == o.views && hammersteinDb == o.hammersteinDb;
    }
};

// Lets gtest print a Stored when EXPECT_EQ fails.
std::ostream& operator<< (std::ostream& os, const Stored& s)
{
    return os << "tone " << s.toneHz << " Hz, level " << s.levelDb << " dB, rate " << s.rate << ", block " << s.block
              << ", steps " << s.steps << ", sweep index " << s.sweepIndex << ", views " << s.views
              << ", Hammerstein " << s.hammersteinDb << " dB";
}

// Reads each field through InspectorProbe, in the order Stored declares them.
Stored storedIn (const Inspector& i)
{
    return { InspectorProbe::testFrequencyHz (i), InspectorProbe::testLevelDb (i), InspectorProbe::sampleRate (i),
             InspectorProbe::blockSize (i), InspectorProbe::sweepSteps (i), InspectorProbe::sweepParameterIndex (i),
             InspectorProbe::viewsMask (i), InspectorProbe::hammersteinLevelDb (i) };
}

TEST (InspectorSetters, AbsurdValuesAreIgnoredOrClamped)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    constexpr int intMax = std::numeric_limits<int>::max(), intMin = std::numeric_limits<int>::min();

    struct Case
    {
        const char* what;
        std::function<void (Inspector&)> call;
        std::function<void (Stored&)> expect;   // applied to the defaults
        int bumps;
    };

    // Expectation for calls that must leave every stored value at its default.
    const auto none = [] (Stored&) {};
    const std::vector<Case> cases {
        { "tone NaN keeps the tone", [&] (Inspector& i) { i.setTestSignal (nan, -12.0f); }, none, 0 },
        { "tone +inf", [&] (Inspector& i) { i.setTestSignal (inf, -12.0f); }, [] (Stored& s) { s.toneHz = 384000.0f; }, 1 },
        { "tone -inf", [&] (Inspector& i) { i.setTestSignal (-inf, -12.0f); }, [] (Stored& s) { s.toneHz = 10.0f; }, 1 },
        { "tone 0", [] (Inspector& i) { i.setTestSignal (0.0f, -12.0f); }, [] (Stored& s) { s.toneHz = 10.0f; }, 1 },
        { "tone negative", [] (Inspector& i) { i.setTestSignal (-440.0f, -12.0f); }, [] (Stored& s) { s.toneHz = 10.0f; }, 1 },
        { "tone 1e12", [] (Inspector& i) { i.setTestSignal (1.0e12f, -12.0f); }, [] (Stored& s) { s.toneHz = 384000.0f; }, 1 },
        { "level NaN keeps the level", [&] (Inspector& i) { i.setTestSignal (500.0f, nan); }, [] (Stored& s) { s.toneHz = 500.0f; }, 1 },
        { "level +inf", [&] (Inspector& i) { i.setTestSignal (1000.0f, inf); }, [] (Stored& s) { s.levelDb = 0.0f; }, 1 },
        { "level -inf is silence", [&] (Inspector& i) { i.setTestSignal (1000.0f, -inf); }, [] (Stored& s) { s.levelDb = -100.0f; }, 1 },
        { "level 1e12", [] (Inspector& i) { i.setTestSignal (1000.0f, 1.0e12f); }, [] (Stored& s) { s.levelDb = 0.0f; }, 1 },
        { "level -1e12", [] (Inspector& i) { i.setTestSignal (1000.0f, -1.0e12f); }, [] (Stored& s) { s.levelDb = -100.0f; }, 1 },

        { "rate NaN", [] (Inspector& i) { i.setSampleRate (std::numeric_limits<double>::quiet_NaN(), 256); }, none, 0 },
        { "rate +inf", [] (Inspector& i) { i.setSampleRate (HUGE_VAL, 256); }, none, 0 },
        { "rate -inf", [] (Inspector& i) { i.setSampleRate (-HUGE_VAL, 256); }, none, 0 },
        { "rate 0", [] (Inspector& i) { i.setSampleRate (0.0, 256); }, none, 0 },
        { "rate negative", [] (Inspector& i) { i.setSampleRate (-48000.0, 256); }, none, 0 },
        { "rate 1e12", [] (Inspector& i) { i.setSampleRate (1.0e12, 256); }, none, 0 },
        { "rate below 8 kHz", [] (Inspector& i) { i.setSampleRate (7999.0, 256); }, none, 0 },
        { "rate of 8 kHz", [] (Inspector& i) { i.setSampleRate (8000.0, 256); }, [] (Stored& s) { s.rate = 8000.0; s.block = 256; }, 2 },
        { "block 0", [] (Inspector& i) { i.setSampleRate (44100.0, 0); }, [] (Stored& s) { s.rate = 44100.0; s.block = 32; }, 2 },
        { "block INT_MIN", [=] (Inspector& i) { i.setSampleRate (44100.0, intMin); }, [] (Stored& s) { s.rate = 44100.0; s.block = 32; }, 2 },
        { "block INT_MAX", [=] (Inspector& i) { i.setSampleRate (44100.0, intMax); }, [] (Stored& s) { s.rate = 44100.0; s.block = 65536; }, 2 },

        { "sweep steps INT_MAX", [=] (Inspector& i) { i.setSettingSweep (2, intMax); }, [] (Stored& s) { s.sweepIndex = 2; s.steps = 17; }, 1 },
        { "sweep steps INT_MIN", [=] (Inspector& i) { i.setSettingSweep (2, intMin); }, [] (Stored& s) { s.sweepIndex = 2; s.steps = 2; }, 1 },
        { "sweep index INT_MIN is no sweep", [=] (Inspector& i) { i.setSettingSweep (intMin, 9); }, none, 0 },
        { "sweep index -5 is no sweep", [] (Inspector& i) { i.setSettingSweep (-5, 4); }, [] (Stored& s) { s.steps = 4; }, 1 },
        { "sweep index INT_MAX kept", [=] (Inspector& i) { i.setSettingSweep (intMax, 9); }, [=] (Stored& s) { s.sweepIndex = intMax; }, 1 },

        { "views mask INT_MAX", [=] (Inspector& i) { i.setViews (intMax, 0.0f); }, [] (Stored& s) { s.views = 7; }, 0 },
        { "views mask INT_MIN", [=] (Inspector& i) { i.setViews (intMin, 0.0f); }, none, 0 },
        { "views mask -1", [] (Inspector& i) { i.setViews (-1, 0.0f); }, [] (Stored& s) { s.views = 7; }, 0 },
        { "Hammerstein level NaN keeps it", [&] (Inspector& i) { i.setViews (1, nan); }, [] (Stored& s) { s.views = 1; }, 0 },
        { "Hammerstein level -inf", [&] (Inspector& i) { i.setViews (1, -inf); }, [] (Stored& s) { s.views = 1; s.hammersteinDb = -100.0f; }, 0 },
        { "Hammerstein level 1e12", [] (Inspector& i) { i.setViews (1, 1.0e12f); }, [] (Stored& s) { s.views = 1; s.hammersteinDb = 0.0f; }, 0 },
        { "Hammerstein level -30", [] (Inspector& i) { i.setViews (1, -30.0f); }, [] (Stored& s) { s.views = 1; s.hammersteinDb = -30.0f; }, 0 },

        { "setPlugin rate NaN", [] (Inspector& i) { i.setPlugin (nullptr, std::numeric_limits<double>::quiet_NaN(), 256); },
          [] (Stored& s) { s.block = 256; }, 2 },
        { "setPlugin rate below 8 kHz", [] (Inspector& i) { i.setPlugin (nullptr, 4000.0, 256); }, [] (Stored& s) { s.block = 256; }, 2 },
        { "setPlugin block INT_MIN", [=] (Inspector& i) { i.setPlugin (nullptr, 96000.0, intMin); },
          [] (Stored& s) { s.rate = 96000.0; s.block = 32; }, 2 },
    };

    // Each case gets a fresh, parked Inspector, so its expectation is relative to the defaults.
    // The table gives the ranges: tone 10 to 384000 Hz, level -100 to 0 dB, block 32 to 65536,
    // sweep steps 2 to 17; NaN keeps the old value. setSampleRate drops the whole call, block
    // included, for a rate not finite, below 8000 Hz or as large as 1e12, whereas setPlugin then
    // uses 48000 and still applies the block.
    for (const auto& c : cases)
    {
        Inspector inspector;
        // Parks the loop, so only the call under test changes what storedIn reads.
        InspectorProbe::Parked parked (inspector);
        const int before = InspectorProbe::changeCounter (inspector);

        // The expected view masks 7, 7 and 0 for INT_MAX, -1 and INT_MIN are what keeping the low
        // three bits gives. A negative sweep index stores -1, so (INT_MIN, 9) matches the defaults
        // and does not bump, while (-5, 4) still stores 4 steps.
        c.call (inspector);

        Stored expected;
        c.expect (expected);
        EXPECT_EQ (storedIn (inspector), expected) << c.what;
        EXPECT_EQ (InspectorProbe::changeCounter (inspector) - before, c.bumps) << c.what;
    }
}

TEST (InspectorQueuedSettings, NaNParameterValuesAreSkippedAndTheRestHeldToTheRange)
{
    Inspector inspector;
    InspectorProbe::Parked parked (inspector);
    auto owned = std::make_unique<RecordingProcessor>();
    auto* p = owned.get();
    const std::vector<const char*> names { "nan", "inf", "minusInf", "huge", "negative", "half" };
    for (const auto* name : names)
        p->addParameter (new LoggingParameter (*p, name, true, 0.25f));

    inspector.setPlugin (std::move (owned), 48000.0, 512);
    const float inf = std::numeric_limits<float>::infinity();
    // One value per parameter, in order: NaN, +inf, -inf, 1e12, -3 and 0.5.
    inspector.setParameterValues ({ std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e12f, -3.0f, 0.5f });
    // Does the loop's work by hand: prepares the processor, then writes the queued values.
    InspectorProbe::adopt (inspector);

    // No set event for "nan": that parameter keeps its 0.25 unwritten, while the others are held
    // to 0..1.
    EXPECT_EQ (p->events(), (std::vector<std::string> { "prepare", "set:inf=1.000", "set:minusInf=0.000", "set:huge=1.000",
                                                        "set:negative=0.000", "set:half=0.500" }));
}

TEST (InspectorSetters, WithoutProcessorGenerationsFollowTheCounter)
{
    Inspector inspector;
    inspector.setTestSignal (440.0f, -20.0f);
    inspector.setTestSignal (220.0f, -20.0f);
    // Both setTestSignal calls bumped; the loop must bring its generations up to this count even
    // with no processor to measure.
    const int target = InspectorProbe::changeCounter (inspector);

    // The loop wakes at least every 40 ms; allow it ample time on a busy machine.
    for (int tries = 0; tries < 500 && InspectorProbe::measuredGeneration (inspector) != target; ++tries)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_EQ (InspectorProbe::measuredGeneration (inspector), target);
    EXPECT_EQ (InspectorProbe::previewGeneration (inspector), target);
    // Nothing was rendered, and the report stays unpublished: sequence 0, not measured.
    EXPECT_EQ (inspector.getBlocksRendered(), 0u);

    InspectionReport published;
    inspector.getReport (published);
    EXPECT_EQ (published.sequence, 0);
    EXPECT_FALSE (published.measured);
}

/** Waits until the processor's log holds at least n events. */
std::vector<std::string> waitForEvents (const RecordingProcessor& p, size_t n)
{
    // Polls for up to 500 × 10 ms = 5 s and returns the log either way; callers check its size.
    for (int tries = 0; tries < 500 && p.events().size() < n; ++tries)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return p.events();
}

TEST (InspectorQueuedSettings, StateBeforeParametersAndOnlyAutomatableWritten)
{
    Inspector inspector;
    auto owned = std::make_unique<RecordingProcessor>();
    auto* p = owned.get();
    p->addParameter (new LoggingParameter (*p, "gain", true, 0.1f));
    p->addParameter (new LoggingParameter (*p, "hidden", false, 0.2f));
    p->addParameter (new LoggingParameter (*p, "mix", true, 0.3f));

    // A state queued before the processor arrives is dropped by setPlugin;
    // queued parameter values stay for the new processor.
    inspector.setStateBlock (juce::MemoryBlock ("old", 3));
    // The state block is queued after the values here, yet the log below must show it applied
    // first.
    InspectorProbe::whileHoldingProcessor (inspector, [&]
    {
        inspector.setParameterValues ({ 0.9f, 0.9f, 0.3f, 0.7f });
        inspector.setPlugin (std::move (owned), 48000.0, 256);
        inspector.setStateBlock (juce::MemoryBlock ("new", 3)); // queued after the values, applied before them
    });

    // Waits for prepare, the state and one write; any further write would show in the size check
    // below.
    const auto events = waitForEvents (*p, 3);
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events[0], "prepare");
    EXPECT_EQ (events[1], "state:new");
    EXPECT_EQ (events[2], "set:gain=0.900");
    // "hidden" is not automatable, "mix" already holds 0.3 and the fourth
    // value has no parameter: none of them is written.
    EXPECT_EQ (events.size(), 3u);
    // Both queues are empty once applied.
    EXPECT_FALSE (InspectorProbe::parametersPending (inspector));
    EXPECT_FALSE (InspectorProbe::statePending (inspector));
}

TEST (InspectorMirroring, CopiesAnotherProcessorsStateAndParameters)
{
    Inspector inspector;
    RecordingProcessor other;
    other.addParameter (new LoggingParameter (other, "a", true, 0.25f));
    other.addParameter (new LoggingParameter (other, "b", false, 0.75f));

    inspector.mirrorParameters (other);
    // The non-automatable b is queued as 0.0, not its 0.75.
    EXPECT_EQ (InspectorProbe::queuedParameters (inspector), (std::vector<float> { 0.25f, 0.0f }));

    const int before = InspectorProbe::changeCounter (inspector);
    // A changed state bumps the counter once; the identical state again leaves it.
    inspector.mirrorState (other);
    EXPECT_EQ (InspectorProbe::changeCounter (inspector), before + 1);
    inspector.mirrorState (other); // the same state again changes nothing
    EXPECT_EQ (InspectorProbe::changeCounter (inspector), before + 1);
}

TEST (InspectorPlugin, HandOverIsPostedThenAdoptedBeforeTheNextPass)
{
    Inspector inspector;
    InspectorProbe::Parked parked (inspector);     // the test adopts, as the loop would at its next pass
    // Marks the report as published and measured, so the reset by setPlugin can be seen.
    InspectorProbe::editReport (inspector, [] (InspectionReport& r) { r.sequence = 7; r.measured = true; });

    auto owned = std::make_unique<RecordingProcessor>();
    auto* p = owned.get();
    // Rate 0 is not usable, so the processor is prepared at 48000 Hz below; block 100 lies within
    // 32..65536 and is kept.
    inspector.setPlugin (std::move (owned), 0.0, 100);

    // Truthful and reset at once; nothing is prepared until the thread takes it.
    EXPECT_TRUE (inspector.hasPlugin());
    EXPECT_TRUE (p->events().empty());
    InspectionReport published;
    inspector.getReport (published);
    EXPECT_EQ (published.sequence, 0);
    EXPECT_FALSE (published.measured);

    // Prepares the processor at the stored rate and block, non-realtime, as the loop's next pass
    // would.
    InspectorProbe::adopt (inspector);
    EXPECT_EQ (p->events(), (std::vector<std::string> { "prepare" }));
    EXPECT_EQ (p->getSampleRate(), 48000.0);
    EXPECT_EQ (p->getBlockSize(), 100);
    EXPECT_TRUE (p->isNonRealtime());
    EXPECT_EQ (InspectorProbe::workBufferChannels (inspector), 2);

    // Two rate changes before the thread takes them: one re-prepare, for the last.
    inspector.setSampleRate (44100.0, 256);
    inspector.setSampleRate (96000.0, 1024);
    // setSampleRate only stores the values; the processor keeps 48000 until the next adopt.
    EXPECT_EQ (p->getSampleRate(), 48000.0);
    InspectorProbe::adopt (inspector);
    // Both changes cost one release and one prepare, at the last stored values 96000 and 1024.
    EXPECT_EQ (p->events(), (std::vector<std::string> { "prepare", "release", "prepare" }));
    EXPECT_EQ (p->getSampleRate(), 96000.0);
    EXPECT_EQ (p->getBlockSize(), 1024);
    EXPECT_EQ (InspectorProbe::preparedSampleRate (inspector), 96000.0);

    inspector.setPlugin (nullptr, 48000.0, 512);
    EXPECT_FALSE (inspector.hasPlugin());
}

/** A processor that notes, in a log shared with others, when it is prepared
    and destroyed, and on which thread it was destroyed. */
class WitnessProcessor : public RecordingProcessor
{
public:
    // Shared by the WitnessProcessors of a test; it must outlive them, as each destructor writes
    // to it.
    struct Log
    {
        std::mutex lock;
        std::vector<std::string> entries;
        const juce::Thread::ThreadID messageThread = juce::Thread::getCurrentThreadId();   // made on it by the test
        // Set once any destructor runs on a thread other than messageThread.
        bool destroyedElsewhere = false;

        // Each access takes the mutex, because processors are prepared on the loop's thread while
        // the test thread reads.
        void add (const std::string& e) { const std::lock_guard<std::mutex> l (lock); entries.push_back (e); }
        std::vector<std::string> read() { const std::lock_guard<std::mutex> l (lock); return entries; }
    };

    WitnessProcessor (std::string processorName, Log& sharedLog) : name (std::move (processorName)), log (sharedLog) {}

    // Writes its entry through add, then locks again for destroyedElsewhere; the two locks are
    // taken one after the other, as a std::mutex cannot be locked twice by one thread.
    ~WitnessProcessor() override
    {
        log.add ("destroy " + name);
        const std::lock_guard<std::mutex> l (log.lock);
        log.destroyedElsewhere = log.destroyedElsewhere || juce::Thread::getCurrentThreadId() != log.messageThread;
    }

    // Records the prepare only after the base class has prepared.
    void prepareToPlay (double rate, int block) override
    {
        RecordingProcessor::prepareToPlay (rate, block);
        log.add ("prepare " + name);
    }

private:
    std::string name;
    Log& log;
};

TEST (InspectorPlugin, ReplacedProcessorGoesAfterTheNewOneIsInPlaceOnTheMessageThread)
{
    // Declared before the inspector so it outlives every processor, whose destructors write to it.
    WitnessProcessor::Log log;   // the tests run on JUCE's message thread

    {
        Inspector inspector;
        inspector.setPlugin (std::make_unique<WitnessProcessor> ("a", log), 48000.0, 512);

        const auto contains = [&log] (const std::string& e)
        {
            const auto entries = log.read();
            return std::find (entries.begin(), entries.end(), e) != entries.end();
        };
        // Waits up to 1000 × 10 ms = 10 s for the loop to prepare a.
        for (int tries = 0; tries < 1000 && ! contains ("prepare a"); ++tries)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        ASSERT_TRUE (contains ("prepare a"));

        // The loop adopts b on its own thread; a must not be destroyed there.
        inspector.setPlugin (std::make_unique<WitnessProcessor> ("b", log), 48000.0, 512);
        // Once b is adopted, a is held for disposal instead of being destroyed on the loop's
        // thread.
        for (int tries = 0; tries < 1000 && InspectorProbe::processorsAwaitingDisposal (inspector) == 0; ++tries)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_EQ (InspectorProbe::processorsAwaitingDisposal (inspector), 1);
        EXPECT_TRUE (contains ("prepare b"));
        EXPECT_FALSE (contains ("destroy a"));

        // A hand-over the loop never took is dropped at once, here.
        InspectorProbe::Parked parked (inspector);
        inspector.setPlugin (std::make_unique<WitnessProcessor> ("c", log), 48000.0, 512);
        inspector.setPlugin (nullptr, 48000.0, 512);
        EXPECT_TRUE (contains ("destroy c"));
        EXPECT_FALSE (contains ("prepare c"));
    }

    // Leaving the block destroyed the inspector, which disposed of a and then b, both after c and
    // both on this thread.
    EXPECT_EQ (log.read(), (std::vector<std::string> { "prepare a", "prepare b", "destroy c", "destroy a", "destroy b" }));
    EXPECT_FALSE (log.destroyedElsewhere);
}

TEST (InspectorPlugin, NoResultOfTheReplacedProcessorIsPublishedAfterTheHandOver)
{
    // The old processor's preview is not abandoned for the hand-over and
    // ends while the new processor is still being prepared (slowly): its
    // results must not appear in the report in between.
    class SlowToPrepare : public RecordingProcessor
    {
    public:
        void prepareToPlay (double rate, int block) override
        {
            // 300 ms in prepareToPlay leaves a window in which the old processor's preview can end
            // while the new one is not ready.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            RecordingProcessor::prepareToPlay (rate, block);
        }
    };

    Inspector inspector;
    std::atomic<int> sineStages { 0 };
    // Atomic because the status callback and this thread both touch it; only the test sine status
    // counts.
    inspector.setStatusCallback ([&sineStages] (const juce::String& text) { sineStages += text == "the test sine" ? 1 : 0; });

    auto old = std::make_unique<RecordingProcessor>();
    // 0.5 ms per block slows the old processor, so its preview is still running when the hand-over
    // comes.
    old->onBlock = [] (juce::AudioBuffer<float>&) { std::this_thread::sleep_for (std::chrono::microseconds (500)); };
    inspector.setPlugin (std::move (old), 48000.0, 512);

    // Waits up to 12 s for the old preview to reach its sine; exactly one sine stage must have
    // begun.
    for (int tries = 0; tries < 12000 && sineStages.load() == 0; ++tries)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_EQ (sineStages.load(), 1) << "the old processor's preview did not reach its sine";

    auto fresh = std::make_unique<SlowToPrepare>();
    // Halving gives 20·log10 (0.5) ≈ -6.02 dB, far from the near-0 dB counted as the old
    // processor's below, so each published result shows whose it is.
    fresh->transform = [] (float v) { return 0.5f * v; };
    auto* arriving = fresh.get();
    inspector.setPlugin (std::move (fresh), 48000.0, 512);

    auto r = std::make_unique<InspectionReport>();
    int oldResultsSeen = 0;
    // Polls every 0.5 ms, for at most 120000 tries or about 60 s, until a measured preview
    // appears.
    for (int tries = 0; tries < 120000 && ! (r->measured && r->preview); ++tries)
    {
        inspector.getReport (*r);
        // Any measured report within 1 dB of 0 counts as a result of the old processor.
        if (r->measured && std::abs (r->loudnessGainDb) < 1.0f)
            ++oldResultsSeen;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    EXPECT_EQ (oldResultsSeen, 0);
    ASSERT_TRUE (r->measured && r->preview);
    EXPECT_NEAR (r->loudnessGainDb, -6.02f, 0.05f) << "the first preview published is the new processor's";
    // Sequence 1: nothing was published between the hand-over and this preview.
    EXPECT_EQ (r->sequence, 1);
    EXPECT_FALSE (arriving->events().empty());
    inspector.setStatusCallback (nullptr);
}

} // namespace
} // namespace kestrom
