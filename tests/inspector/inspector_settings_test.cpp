#include "support/inspector_probe.h"
#include "support/test_processors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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
        { "setViews level moved 1 dB", [] (Inspector& i) { i.setViews (2, 1.0f); }, 0, Stamp::untouched,
          [] (Inspector& i) { return InspectorProbe::hammersteinDirty (i); } },

        { "setPlugin with an infinite rate and a huge block", [] (Inspector& i) { i.setPlugin (nullptr, HUGE_VAL, 1 << 30); }, 2, Stamp::zeroed,
          [] (Inspector& i) { return InspectorProbe::sampleRate (i) == 48000.0 && InspectorProbe::blockSize (i) == 65536; } },
        { "setPlugin empty", [] (Inspector& i) { i.setPlugin (nullptr, -1.0, 8); }, 2, Stamp::zeroed,
          [] (Inspector& i) { return InspectorProbe::sampleRate (i) == 48000.0 && InspectorProbe::blockSize (i) == 32; } },
        { "setStateBlock same bytes after setPlugin", [bytes] (Inspector& i) { i.setStateBlock (bytes); }, 1, Stamp::stamped },
    };

    for (const auto& c : cases)
    {
        InspectorProbe::setLastChange (inspector, sentinelMs);
        const int before = InspectorProbe::changeCounter (inspector);

        c.call (inspector);

        EXPECT_EQ (InspectorProbe::changeCounter (inspector) - before, c.bumps) << c.what;
        const double stamp = InspectorProbe::lastChange (inspector);
        switch (c.stamp)
        {
            case Stamp::untouched: EXPECT_EQ (stamp, sentinelMs) << c.what; break;
            case Stamp::stamped:   EXPECT_GT (stamp, sentinelMs) << c.what; break;
            case Stamp::zeroed:    EXPECT_EQ (stamp, 0.0) << c.what; break;
        }
        if (c.after)
            EXPECT_TRUE (c.after (inspector)) << c.what;
    }
}

TEST (InspectorSetters, WithoutProcessorGenerationsFollowTheCounter)
{
    Inspector inspector;
    inspector.setTestSignal (440.0f, -20.0f);
    inspector.setTestSignal (220.0f, -20.0f);
    const int target = InspectorProbe::changeCounter (inspector);

    // The loop wakes at least every 40 ms; allow it ample time on a busy machine.
    for (int tries = 0; tries < 500 && InspectorProbe::measuredGeneration (inspector) != target; ++tries)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_EQ (InspectorProbe::measuredGeneration (inspector), target);
    EXPECT_EQ (InspectorProbe::previewGeneration (inspector), target);
    EXPECT_EQ (inspector.getBlocksRendered(), 0u);

    InspectionReport published;
    inspector.getReport (published);
    EXPECT_EQ (published.sequence, 0);
    EXPECT_FALSE (published.measured);
}

/** Waits until the processor's log holds at least n events. */
std::vector<std::string> waitForEvents (const RecordingProcessor& p, size_t n)
{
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
    InspectorProbe::whileHoldingProcessor (inspector, [&]
    {
        inspector.setParameterValues ({ 0.9f, 0.9f, 0.3f, 0.7f });
        inspector.setPlugin (std::move (owned), 48000.0, 256);
        inspector.setStateBlock (juce::MemoryBlock ("new", 3)); // queued after the values, applied before them
    });

    const auto events = waitForEvents (*p, 3);
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events[0], "prepare");
    EXPECT_EQ (events[1], "state:new");
    EXPECT_EQ (events[2], "set:gain=0.900");
    // "hidden" is not automatable, "mix" already holds 0.3 and the fourth
    // value has no parameter: none of them is written.
    EXPECT_EQ (events.size(), 3u);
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
    EXPECT_EQ (InspectorProbe::queuedParameters (inspector), (std::vector<float> { 0.25f, 0.0f }));

    const int before = InspectorProbe::changeCounter (inspector);
    inspector.mirrorState (other);
    EXPECT_EQ (InspectorProbe::changeCounter (inspector), before + 1);
    inspector.mirrorState (other); // the same state again changes nothing
    EXPECT_EQ (InspectorProbe::changeCounter (inspector), before + 1);
}

TEST (InspectorPlugin, SetPluginPreparesAndResetsTheReport)
{
    Inspector inspector;
    auto owned = std::make_unique<RecordingProcessor>();
    auto* p = owned.get();

    inspector.setPlugin (std::move (owned), 0.0, 100);
    EXPECT_TRUE (inspector.hasPlugin());
    EXPECT_EQ (p->getSampleRate(), 48000.0);
    EXPECT_EQ (p->getBlockSize(), 100);
    EXPECT_TRUE (p->isNonRealtime());
    EXPECT_EQ (InspectorProbe::workBufferChannels (inspector), 2);

    inspector.setSampleRate (96000.0, 1024);
    EXPECT_EQ (p->getSampleRate(), 96000.0);
    EXPECT_EQ (p->getBlockSize(), 1024);
    const auto events = p->events();
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events[events.size() - 2], "release");
    EXPECT_EQ (events.back(), "prepare");

    inspector.setPlugin (nullptr, 48000.0, 512);
    EXPECT_FALSE (inspector.hasPlugin());
}

} // namespace
} // namespace kestrom
