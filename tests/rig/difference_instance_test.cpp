// The difference rig: subtraction, alignment of the two paths, and the
// delay limits, with small in-process plug-ins.

#include "rig/difference_instance.h"
#include "rig/test_plugin.h"

#include <gtest/gtest.h>

#include <climits>

namespace kestrom::testing
{
namespace
{

constexpr double rate = 48000.0;
constexpr int block = 256;

/** A chain of the given plug-ins, already prepared. */
std::unique_ptr<ChainInstance> chainOf (std::vector<std::unique_ptr<TestPlugin>> plugins, int blockSize = block)
{
    auto chain = std::make_unique<ChainInstance> (nullptr);
    chain->prepareToPlay (rate, blockSize);
    for (auto& p : plugins)
        chain->insert (std::move (p), -1);
    return chain;
}

std::vector<std::unique_ptr<TestPlugin>> plugins (float gain, int delay)
{
    std::vector<std::unique_ptr<TestPlugin>> list;
    list.push_back (std::make_unique<TestPlugin> ("P", gain, delay));
    return list;
}

float peak (const std::vector<float>& x, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

TEST (DifferenceInstance, TwoIdenticalChainsGiveSilence)
{
    DifferenceInstance rig (chainOf (plugins (0.7f, 30)), chainOf (plugins (0.7f, 30)));
    rig.prepareToPlay (rate, block);
    EXPECT_EQ (rig.getLatencySamples(), 30);
    const auto output = run (rig, { testNoise (5000, 1), testNoise (5000, 2) }, block);
    EXPECT_EQ (peak (output[0]), 0.0f);
    EXPECT_EQ (peak (output[1]), 0.0f);
}

TEST (DifferenceInstance, APluginMinusAnEmptyChainIsItsEffectAgainstTheDelayedDrySignal)
{
    // (2 x[n - 100]) - x[n - 100] = x[n - 100]: the dry path is delayed by
    // the plug-in's latency.
    DifferenceInstance rig (chainOf (plugins (2.0f, 100)), chainOf ({}));
    rig.prepareToPlay (rate, block);
    EXPECT_EQ (rig.getLatencySamples(), 100);
    const std::vector<std::vector<float>> input { testNoise (4000, 3), testNoise (4000, 4) };
    const auto output = run (rig, input, block);
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (largestError (output[(size_t) c], input[(size_t) c], 100), 1e-6f) << "channel " << c;
}

TEST (DifferenceInstance, TheSecondChainIsDelayedByTheFirstsExcessAndViceVersa)
{
    struct Case { const char* name; int firstDelay, secondDelay; };
    for (const auto& c : { Case { "first 100 later", 130, 30 }, Case { "second 100 later", 30, 130 } })
    {
        // Gains 1.5 and 0.5 aligned give x[n - max]; misaligned they would not.
        DifferenceInstance rig (chainOf (plugins (1.5f, c.firstDelay)), chainOf (plugins (0.5f, c.secondDelay)));
        rig.prepareToPlay (rate, block);
        EXPECT_EQ (rig.getLatencySamples(), 130) << c.name;
        const std::vector<std::vector<float>> input { testNoise (4000, 5) };
        const auto output = run (rig, input, block);
        EXPECT_LT (largestError (output[0], input[0], 130), 1e-6f) << c.name;
    }
}

TEST (DifferenceInstance, AMonoBufferIsProcessedOnOneChannel)
{
    DifferenceInstance rig (chainOf (plugins (3.0f, 0)), chainOf (plugins (1.0f, 0)));
    rig.prepareToPlay (rate, block);
    const std::vector<std::vector<float>> input { testNoise (1000, 6) };
    const auto output = run (rig, input, block);
    EXPECT_LT (largestError (output[0], input[0], 0, 2.0f), 1e-6f);
}

TEST (DifferenceInstance, ABlockAsLongAsTheDelayLineStaysAligned)
{
    // The largest block the Inspector allows equals the delay line's length.
    constexpr int longBlock = DifferenceInstance::delayLineSamples;
    DifferenceInstance rig (chainOf (plugins (1.5f, 1000), longBlock), chainOf (plugins (0.5f, 0), longBlock));
    rig.prepareToPlay (rate, longBlock);
    const std::vector<std::vector<float>> input { testNoise (3 * longBlock, 7) };
    const auto output = run (rig, input, longBlock);
    EXPECT_LT (largestError (output[0], input[0], 1000), 1e-6f);
}

TEST (DifferenceInstance, ClaimsBeyondTheDelayLineAreBoundedAndNeverOverflow)
{
    struct Case { const char* name; int first, second; int latency; };
    const Case cases[] {
        { "2^30 against 0", 1 << 30, 0, 1 << 30 },
        { "0 against INT_MAX", 0, INT_MAX, INT_MAX },
        { "INT_MAX against a negative claim", INT_MAX, -5, INT_MAX },
    };
    for (const auto& c : cases)
    {
        auto a = std::make_unique<TestPlugin> ("A", 1.0f);
        a->claimLatency (c.first);
        auto b = std::make_unique<TestPlugin> ("B", 1.0f);
        b->claimLatency (c.second);
        std::vector<std::unique_ptr<TestPlugin>> first, second;
        first.push_back (std::move (a));
        second.push_back (std::move (b));
        DifferenceInstance rig (chainOf (std::move (first)), chainOf (std::move (second)));
        rig.prepareToPlay (rate, block);
        EXPECT_EQ (rig.getLatencySamples(), c.latency) << c.name;

        // Both paths are wires; the lagging one is held back by the longest
        // delay the line allows, so the output is x[n] - x[n - 65535] (or
        // its negative) and stays bounded.
        const std::vector<std::vector<float>> input { testNoise (70000, 8) };
        const auto output = run (rig, input, 4096);
        EXPECT_LE (peak (output[0]), 1.0f) << c.name;
        constexpr int d = DifferenceInstance::delayLineSamples - 1;
        const float sign = c.first > c.second ? 1.0f : -1.0f;
        for (size_t n = d; n < input[0].size(); n += 977)
            ASSERT_NEAR (output[0][n], sign * (input[0][n] - input[0][n - d]), 1e-6f) << c.name << " at " << n;
    }
}

TEST (DifferenceInstance, ALatencyChangeClearsTheDelayLines)
{
    // The first path is silent (gain 0) but claims 50 + 20 samples; the
    // empty second chain's dry signal is delayed by that.
    auto firstChain = chainOf ({});
    firstChain->insert (std::make_unique<TestPlugin> ("L", 0.0f, 50), -1);
    firstChain->insert (std::make_unique<TestPlugin> ("M", 0.0f, 20), -1);
    auto* first = firstChain.get();
    DifferenceInstance rig (std::move (firstChain), chainOf ({}));
    rig.prepareToPlay (rate, block);

    const auto filled = run (rig, { std::vector<float> (2048, 1.0f) }, block);
    EXPECT_EQ (filled[0][2047], -1.0f);
    first->setBypassed (1, true);       // the delay drops to 50

    // Kept, the line would hand back ones for 50 more samples; cleared, a
    // silent input gives silence at once.
    const auto output = run (rig, { std::vector<float> (block, 0.0f) }, block);
    EXPECT_EQ (peak (output[0]), 0.0f);
    rig.refreshLatency();
    EXPECT_EQ (rig.getLatencySamples(), 50);
}

TEST (DifferenceInstance, NameJoinsTheChainsWithAMinusSign)
{
    ChainInstance a (nullptr), b (nullptr);
    a.name = "Chain 1";
    b.name = "Chain 2";
    DifferenceInstance rig (a, b);
    EXPECT_EQ (rig.getName(), juce::String (juce::CharPointer_UTF8 ("Chain 1 \xe2\x88\x92 Chain 2")));
    juce::PluginDescription d;
    rig.fillInPluginDescription (d);
    EXPECT_EQ (d.pluginFormatName, "Kestrom chain");
    EXPECT_EQ (d.name, rig.getName());
}

} // namespace
} // namespace kestrom::testing
