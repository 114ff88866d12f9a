#include "parked_rig.h"
#include "scripted_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace kestrom
{
namespace
{

using testing::ParkedRig;
using testing::ScriptedProcessor;

constexpr double fs = 48000.0;

InspectionReport published (Inspector& inspector)
{
    auto r = std::make_unique<InspectionReport>();
    inspector.getReport (*r);
    return *r;
}

/** Busy-waits (on the clock, not on a count) for the given time. */
void spinFor (double seconds)
{
    const auto start = juce::Time::getHighResolutionTicks();
    const auto ticks = (juce::int64) (seconds * (double) juce::Time::getHighResolutionTicksPerSecond());
    while (juce::Time::getHighResolutionTicks() - start < ticks)
    {
    }
}

/** A whole-sample delay line, cleared by reset. */
struct Delay
{
    explicit Delay (int samples) : line ((size_t) samples + 1, 0.0f) {}

    void process (juce::AudioBuffer<float>& b)
    {
        if (line.size() == 1)
            return;
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            line[position] = b.getSample (0, i);
            position = (position + 1) % line.size();
            b.setSample (0, i, line[position]);
        }
    }

    void clear() { std::fill (line.begin(), line.end(), 0.0f); position = 0; }

    std::vector<float> line;
    size_t position = 0;
};

//==============================================================================
// Hammerstein view

TEST (HammersteinView, WireIsALinearBranchAndTheSweepIsCachedPerRateAndLevel)
{
    ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
    rig.inspector.setViews (1, -6.0f);

    ASSERT_TRUE (InspectorProbe::measureHammerstein (rig.inspector));
    auto r = published (rig.inspector);
    ASSERT_TRUE (r.hammerstein.measured);
    EXPECT_EQ (r.hammerstein.harmonics, 7);
    EXPECT_NEAR (r.hammerstein.levelDb, -6.0f, 1.0e-4f);
    for (const int j : { 0, 60, 120, 180, 239 })
    {
        EXPECT_NEAR (r.hammerstein.harmonicDb[0][j], 0.0f, 0.05f) << "point " << j;
        EXPECT_NEAR (r.hammerstein.kernelDb[6][0][j], 0.0f, 0.1f) << "point " << j;
    }
    EXPECT_FALSE (InspectorProbe::hammersteinDirty (rig.inspector)) << "cleared when the view starts";

    // Reset before and after the render, the sweep itself passed in blocks.
    const auto events = rig.processor->events();
    ASSERT_GE (events.size(), 2u);
    EXPECT_EQ (events.back(), "reset");
    const auto takes = rig.processor->takes();
    ASSERT_GE (takes.size(), 2u);
    const auto* sweep = InspectorProbe::hammersteinSweep (rig.inspector);
    ASSERT_NE (sweep, nullptr);
    ASSERT_EQ (takes[takes.size() - 2].size(), (size_t) 1 << 19);   // 312456 + 24000 samples fit in 2^19
    EXPECT_TRUE (std::equal (sweep->signal.begin(), sweep->signal.end(), takes[takes.size() - 2].begin()));

    // Another processor keeps the cached sweep; another level or rate replaces it.
    rig.inspector.setPlugin (std::make_unique<ScriptedProcessor> (testing::monoInOut()), fs, 512);
    ASSERT_TRUE (InspectorProbe::measureHammerstein (rig.inspector));
    EXPECT_EQ (InspectorProbe::hammersteinSweep (rig.inspector), sweep);

    rig.inspector.setViews (1, -12.0f);
    ASSERT_TRUE (InspectorProbe::hammersteinDirty (rig.inspector));
    ASSERT_TRUE (InspectorProbe::measureHammerstein (rig.inspector));
    const auto* releveled = InspectorProbe::hammersteinSweep (rig.inspector);
    EXPECT_NE (releveled, sweep);
    EXPECT_NEAR (releveled->level, 0.25119f, 1.0e-5f);

    rig.inspector.setSampleRate (44100.0, 512);
    ASSERT_TRUE (InspectorProbe::measureHammerstein (rig.inspector));
    EXPECT_EQ (InspectorProbe::hammersteinSweep (rig.inspector)->sampleRate, 44100.0);
    EXPECT_EQ (InspectorProbe::hammersteinSweep (rig.inspector)->signal.size(), 284266u);
}

TEST (HammersteinView, SilentSweepLevelIsMeasuredAtItsFloors)
{
    ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
    rig.inspector.setViews (1, -120.0f);
    ASSERT_TRUE (InspectorProbe::measureHammerstein (rig.inspector));

    const auto r = published (rig.inspector);
    ASSERT_TRUE (r.hammerstein.measured);
    EXPECT_EQ (r.hammerstein.levelDb, -100.0f);
    for (int j = 0; j < gridPoints; ++j)
    {
        EXPECT_EQ (r.hammerstein.harmonicDb[0][j], -160.0f);
        for (int l = 1; l < 7; ++l)
            EXPECT_FALSE (r.hammerstein.harmonicValid[l][j]);
        for (int n = 1; n < 7; ++n)
            for (int m = 0; m <= n; ++m)
                EXPECT_TRUE (std::isfinite (r.hammerstein.kernelDb[n][m][j]) && ! r.hammerstein.kernelValid[n][m][j]);
    }
}

TEST (HammersteinView, ASettingsChangeDuringTheRenderPublishesNothing)
{
    ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
    rig.inspector.setViews (1, -6.0f);
    int blocks = 0;
    rig.processor->process = [&] (juce::AudioBuffer<float>&)
    {
        if (++blocks == 100)
            rig.inspector.setTestSignal (500.0f, -20.0f);     // bumps the settings generation
    };

    EXPECT_FALSE (InspectorProbe::measureHammerstein (rig.inspector));
    EXPECT_FALSE (published (rig.inspector).hammerstein.measured);
    EXPECT_LT (blocks, 120) << "the render stops at the next block";

    // In a preview run the same change does not stop it.
    blocks = 0;
    EXPECT_TRUE (InspectorProbe::measureHammerstein (rig.inspector, true));
    EXPECT_TRUE (published (rig.inspector).hammerstein.measured);
}

//==============================================================================
// Reverb view

TEST (ReverbView, WireIsNotReverberantAndLatencyIsCompensated)
{
    struct Case { int reported, actual; double preDelayMs; };
    // The response is read from the reported latency on: only the delay
    // beyond it shows as pre-delay.
    for (const auto c : { Case { 0, 0, 0.0 }, Case { 480, 480, 0.0 }, Case { 480, 720, 5.0 } })
    {
        ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
        auto delay = std::make_shared<Delay> (c.actual);
        rig.processor->process = [delay] (juce::AudioBuffer<float>& b) { delay->process (b); };
        rig.processor->onReset = [delay] { delay->clear(); };
        rig.processor->setLatencySamples (c.reported);

        ASSERT_TRUE (InspectorProbe::measureReverb (rig.inspector)) << c.reported << "/" << c.actual;
        const auto r = published (rig.inspector);
        ASSERT_TRUE (r.reverb.measured) << c.reported << "/" << c.actual;
        EXPECT_NEAR (r.reverb.preDelayMs, c.preDelayMs, 0.05) << c.reported << "/" << c.actual;
        EXPECT_FALSE (r.reverb.reverberant) << c.reported << "/" << c.actual;

        // Sweep, 12 s of tail and the latency: 141266 + 576000 + latency samples.
        const auto takes = rig.processor->takes();
        EXPECT_EQ (takes[takes.size() - 2].size(), 141266u + 576000u + (size_t) c.reported);
    }
}

TEST (ReverbView, CombReverbGivesItsReverberationTime)
{
    // Six feedback combs with gains for a 1 s decay: every mode decays at
    // exactly the same rate, so the response is a pure 1 s exponential decay.
    ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
    struct Comb { std::vector<float> line; size_t at = 0; float gain = 0.0f; };
    auto combs = std::make_shared<std::vector<Comb>>();
    for (const int d : { 1116, 1188, 1277, 1356, 1422, 1491 })
        combs->push_back ({ std::vector<float> ((size_t) d, 0.0f), 0, (float) std::pow (10.0, -3.0 * d / fs) });

    rig.processor->process = [combs] (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample (0, i);
            float y = 0.0f;
            for (auto& c : *combs)
            {
                const float out = c.line[c.at];
                c.line[c.at] = x + c.gain * out;
                c.at = (c.at + 1) % c.line.size();
                y += out;
            }
            b.setSample (0, i, y / 6.0f);
        }
    };
    rig.processor->onReset = [combs] { for (auto& c : *combs) { std::fill (c.line.begin(), c.line.end(), 0.0f); c.at = 0; } };

    ASSERT_TRUE (InspectorProbe::measureReverb (rig.inspector));
    const auto r = published (rig.inspector);
    ASSERT_TRUE (r.reverb.measured);
    EXPECT_TRUE (r.reverb.reverberant);
    ASSERT_TRUE (r.reverb.rtValid);
    EXPECT_NEAR (r.reverb.rt, 1.0f, 0.05f);
    EXPECT_NEAR (r.reverb.preDelayMs, 1116.0 / 48.0, 1.0);    // the shortest comb's first echo
}

TEST (ReverbView, AReportedLatencyOf2To30SamplesIsBoundedTo4Seconds)
{
    // A processor claiming six hours of latency: the render stops at 4 s of
    // latency beyond the sweep and tail, and the view completes.
    ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
    rig.processor->setLatencySamples (1 << 30);

    ASSERT_TRUE (InspectorProbe::measureReverb (rig.inspector));
    const auto takes = rig.processor->takes();
    EXPECT_EQ (takes[takes.size() - 2].size(), 141266u + 576000u + 192000u);
}

TEST (ReverbView, SilentTestLevelLeavesTheRecordUnmeasured)
{
    ParkedRig<ScriptedProcessor> rig (fs, 512, testing::monoInOut());
    rig.inspector.setTestSignal (1000.0f, -100.0f);
    ASSERT_TRUE (InspectorProbe::measureReverb (rig.inspector));
    const auto r = published (rig.inspector);
    EXPECT_FALSE (r.reverb.measured);
    EXPECT_EQ (r.reverb.displaySeconds, 1.0f);
}

//==============================================================================
// Processing-time view

/** Records, per block size it was prepared for, how many blocks it processed,
    and spends spend(blockSize, timedIndex) seconds in each block. */
struct TimedProcessor : ScriptedProcessor
{
    TimedProcessor() : ScriptedProcessor (testing::monoInOut())
    {
        process = [this] (juce::AudioBuffer<float>& b)
        {
            const int n = b.getNumSamples();
            const int index = blocksOf[n]++;
            if (spend)
                spinFor (spend (n, index - 3));
        };
    }

    std::function<double (int, int)> spend;      // block size, timed index (negative while warming up)
    std::map<int, int> blocksOf;
};

int expectedCount (int B) { return std::clamp ((int) (0.5 * fs / B), 8, 400); }

TEST (ProcessingTimeView, CountsAndLoadOfAProcessorThatSpendsHalfEachBlock)
{
    ParkedRig<TimedProcessor> rig (fs, 256);
    rig.processor->spend = [] (int B, int) { return 0.5 * B / fs; };
    const auto before = rig.inspector.getBlocksRendered();

    ASSERT_TRUE (InspectorProbe::measurePerformance (rig.inspector));
    const auto t = published (rig.inspector).processing;
    ASSERT_TRUE (t.measured);
    ASSERT_EQ (t.sizeCount, 16);

    const int sizes[] = { 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 4096, 8192, 16384 };
    std::uint64_t total = 0;
    float lowest = 100.0f;
    for (int i = 0; i < 16; ++i)
    {
        const int B = sizes[i];
        EXPECT_EQ (t.blockSizes[i], B);
        EXPECT_EQ (rig.processor->blocksOf[B], expectedCount (B) + 3) << B;
        total += (std::uint64_t) expectedCount (B) + 3;

        // Spinning on the clock, a block never takes less than half its
        // duration; a busy machine stretches blocks that lose the processor
        // as their time runs out, so above it only gross errors are caught.
        EXPECT_GE (t.load[i], 0.49f) << B;
        EXPECT_LE (t.load[i], 2.5f) << B;
        lowest = std::min (lowest, t.load[i]);
        EXPECT_GE (t.maxMs[i], t.medianMs[i]) << B;
        EXPECT_NEAR (t.medianMs[i], t.load[i] * B * 1000.0 / fs, 1.0e-3) << B;
    }
    EXPECT_LE (lowest, 0.6f) << "at least one size ran undisturbed";
    EXPECT_EQ (expectedCount (32), 400);
    EXPECT_EQ (expectedCount (4096), 8);
    EXPECT_EQ (rig.inspector.getBlocksRendered() - before, total);

    // Prepared again for the Inspector's own rate and block size, then reset.
    const auto events = rig.processor->events();
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events[events.size() - 3], "release");
    EXPECT_EQ (events[events.size() - 2], "prepare");
    EXPECT_EQ (events.back(), "reset");
    EXPECT_EQ (rig.processor->getBlockSize(), 256);
    EXPECT_EQ (rig.processor->getSampleRate(), fs);
}

TEST (ProcessingTimeView, MedianIsTheFifthOfEightTimedBlocks)
{
    // At 4096 samples, 8 blocks are timed; block k of them spends 5 * 2^k ms,
    // so the sorted list's element 4 is 80 ms, with 40 and 160 ms beside it:
    // far enough apart that a busy machine, which only ever lengthens a
    // block, cannot make one look like another. The last is 640 ms.
    ParkedRig<TimedProcessor> rig (fs, 512);
    rig.processor->spend = [] (int B, int k) { return B == 4096 && k >= 0 ? 0.005 * (1 << k) : 0.0; };

    ASSERT_TRUE (InspectorProbe::measurePerformance (rig.inspector));
    const auto t = published (rig.inspector).processing;
    ASSERT_EQ (t.blockSizes[13], 4096);
    EXPECT_GE (t.medianMs[13], 80.0f);
    EXPECT_LT (t.medianMs[13], 150.0f);
    EXPECT_GE (t.maxMs[13], 640.0f);
    EXPECT_NEAR (t.load[13], t.medianMs[13] / (4096 * 1000.0 / fs), 1.0e-4);
}

TEST (ProcessingTimeView, GivingUpPublishesNothingAndStillRestoresTheProcessor)
{
    ParkedRig<TimedProcessor> rig (fs, 512);
    rig.processor->spend = [&] (int B, int k)
    {
        if (B == 128 && k == 0)
            rig.inspector.setTestSignal (500.0f, -20.0f);
        return 0.0;
    };

    EXPECT_FALSE (InspectorProbe::measurePerformance (rig.inspector));
    EXPECT_FALSE (published (rig.inspector).processing.measured);
    EXPECT_EQ (rig.processor->blocksOf.count (192), 0u) << "no size after the one that gave up";
    EXPECT_EQ (rig.processor->blocksOf[128], 4) << "the view stops after the current block";

    const auto events = rig.processor->events();
    EXPECT_EQ (events[events.size() - 2], "prepare");
    EXPECT_EQ (events.back(), "reset");
    EXPECT_EQ (rig.processor->getBlockSize(), 512);
}

} // namespace
} // namespace kestrom
