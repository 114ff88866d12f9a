// The chain rig's processing, slots, latency and locking, with small
// in-process plug-ins.

#include "rig/chain_instance.h"
#include "rig/test_plugin.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

namespace kestrom::testing
{
namespace
{

// Every preparedChain uses this sample rate and block size, and the tests pass block to run as the
// block length.
constexpr double rate = 48000.0;
constexpr int block = 256;

// The chain is built with nullptr and prepared before any insert, so each plug-in inserted later
// is prepared with the chain's settings.
std::unique_ptr<ChainInstance> preparedChain()
{
    auto chain = std::make_unique<ChainInstance> (nullptr);
    chain->prepareToPlay (rate, block);
    return chain;
}

// Lists the slot names in order, so insert, move and remove can be checked by name.
std::vector<juce::String> slotNames (const ChainInstance& chain)
{
    std::vector<juce::String> names;
    for (int i = 0; i < chain.size(); ++i)
        names.push_back (chain.plugin (i)->getName());
    return names;
}

// A bypassed slot drops out of both processing and latency, so a chain of bypassed plug-ins must
// match an empty one.
TEST (ChainInstance, EmptyOrAllBypassedPassesAudioUnchangedAtLatencyZero)
{
    struct Case { const char* name; int slots; };
    for (const auto& c : { Case { "empty", 0 }, Case { "one bypassed", 1 }, Case { "three bypassed", 3 } })
    {
        auto chain = preparedChain();
        for (int i = 0; i < c.slots; ++i)
        {
            // Each slot would triple the signal and add 64 samples of latency if it were active.
            chain->insert (std::make_unique<TestPlugin> ("G" + juce::String (i), 3.0f, 64), -1);
            chain->setBypassed (i, true);
        }

        const std::vector<std::vector<float>> input { testNoise (1000, 1), testNoise (1000, 2) };
        const auto output = run (*chain, input, block);
        // Exact equality: with nothing active the samples must come through untouched, not merely
        // close.
        EXPECT_EQ (output, input) << c.name;
        EXPECT_EQ (chain->getLatencySamples(), 0) << c.name;
        EXPECT_EQ (chain->activeCount(), 0) << c.name;
    }
}

// Gains 2 and 0.25 multiply to 0.5, and latencies 10 and 22 add to 32, so each output channel is
// half the input delayed by 32 samples.
TEST (ChainInstance, SlotsRunInSeriesAndLatenciesAdd)
{
    auto chain = preparedChain();
    chain->insert (std::make_unique<TestPlugin> ("A", 2.0f, 10), -1);
    chain->insert (std::make_unique<TestPlugin> ("B", 0.25f, 22), -1);
    EXPECT_EQ (chain->getLatencySamples(), 32);

    const std::vector<std::vector<float>> input { testNoise (2000, 3), testNoise (2000, 4) };
    const auto output = run (*chain, input, block);
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (largestError (output[(size_t) c], input[(size_t) c], 32, 0.5f), 1e-6f) << "channel " << c;
}

// The mono plug-in is fed the average (0.25 + -0.75) / 2 = -0.25; its gain of 2 gives -0.5, which
// is copied to both outputs.
TEST (ChainInstance, StereoIntoAMonoPluginIsAveragedAndSpreadBack)
{
    auto chain = preparedChain();
    auto mono = std::make_unique<TestPlugin> ("M", 2.0f, 0, TestPlugin::mono());
    auto* p = mono.get();
    chain->insert (std::move (mono), -1);

    const std::vector<std::vector<float>> input { std::vector<float> (block, 0.25f), std::vector<float> (block, -0.75f) };
    const auto output = run (*chain, input, block);
    ASSERT_EQ (p->lastInput.size(), 1u);
    EXPECT_FLOAT_EQ (p->lastInput[0][5], -0.25f);
    EXPECT_FLOAT_EQ (output[0][5], -0.5f);
    EXPECT_FLOAT_EQ (output[1][5], -0.5f);
}

// Both plug-in inputs get the one channel, and only the plug-in's first output comes back, scaled
// by 3.
TEST (ChainInstance, MonoIntoAStereoPluginFeedsBothInputsAndTakesChannelZero)
{
    auto chain = preparedChain();
    auto stereo = std::make_unique<TestPlugin> ("S", 3.0f);
    auto* p = stereo.get();
    chain->insert (std::move (stereo), -1);

    const std::vector<std::vector<float>> input { testNoise (block, 5) };
    const auto output = run (*chain, input, block);
    ASSERT_EQ (p->lastInput.size(), 2u);
    EXPECT_EQ (p->lastInput[0], input[0]);
    EXPECT_EQ (p->lastInput[1], input[0]);
    EXPECT_LT (largestError (output[0], input[0], 0, 3.0f), 1e-6f);
}

// A third channel goes around the plug-ins untouched while the second still gets the gain of 2.
TEST (ChainInstance, ChannelsBeyondTheSecondAreLeftAndAChannelFreeBufferIsHarmless)
{
    auto chain = preparedChain();
    chain->insert (std::make_unique<TestPlugin> ("G", 2.0f), -1);

    const std::vector<std::vector<float>> input { testNoise (block, 6), testNoise (block, 7), testNoise (block, 8) };
    const auto output = run (*chain, input, block);
    EXPECT_LT (largestError (output[1], input[1], 0, 2.0f), 1e-6f);
    EXPECT_EQ (output[2], input[2]);

    juce::AudioBuffer<float> none (0, block);
    juce::MidiBuffer midi;
    chain->processBlock (none, midi);   // must neither read nor write a channel
}

TEST (ChainInstance, BypassChangesTheLatencyAtOnceAndSkipsThePlugin)
{
    auto chain = preparedChain();
    chain->insert (std::make_unique<TestPlugin> ("L", 1.0f, 64), -1);
    // dynamic_cast recovers the TestPlugin from the chain's base pointer, so its block counter can
    // be read after slot 0 is bypassed.
    auto* p = dynamic_cast<TestPlugin*> (chain->plugin (0));
    chain->insert (std::make_unique<TestPlugin> ("M", 1.0f, 6), -1);
    EXPECT_EQ (chain->getLatencySamples(), 70);

    // Bypassing slot 0 removes its 64 samples at once, leaving only slot 1's 6; the block counter
    // must not move while the slot is bypassed.
    chain->setBypassed (0, true);
    EXPECT_EQ (chain->getLatencySamples(), 6);
    EXPECT_TRUE (chain->isBypassed (0));
    const int before = p->blocks;
    run (*chain, { testNoise (block) }, block);
    EXPECT_EQ (p->blocks, before);

    chain->setBypassed (0, false);
    EXPECT_EQ (chain->getLatencySamples(), 70);
    chain->setBypassed (7, true);   // out of range: nothing
    EXPECT_FALSE (chain->isBypassed (7));
}

// The sum saturates at INT_MAX and negative claims count as 0. For example, three times 2^30 is
// past INT_MAX, so it clamps, and INT_MIN adds nothing, which leaves INT_MAX.
TEST (ChainInstance, LatencySumCannotOverflowWhateverThePluginsClaim)
{
    struct Case { const char* name; std::vector<int> claims; int expected; };
    const Case cases[] {
        { "three times 2^30", { 1 << 30, 1 << 30, 1 << 30 }, INT_MAX },
        { "INT_MAX twice", { INT_MAX, INT_MAX }, INT_MAX },
        { "INT_MAX and 1", { INT_MAX, 1 }, INT_MAX },
        { "a negative claim counts as none", { -500, 40 }, 40 },
        { "INT_MIN and INT_MAX", { INT_MIN, INT_MAX }, INT_MAX },
        { "2^30 plus small", { 1 << 30, 12 }, (1 << 30) + 12 },
    };
    for (const auto& c : cases)
    {
        auto chain = preparedChain();
        for (int claim : c.claims)
        {
            auto p = std::make_unique<TestPlugin> ("P");
            p->claimLatency (claim);
            chain->insert (std::move (p), -1);
        }
        EXPECT_EQ (chain->getLatencySamples(), c.expected) << c.name;
    }
}

TEST (ChainInstance, InsertPositionsMoveAndRemove)
{
    auto chain = preparedChain();
    chain->insert (std::make_unique<TestPlugin> ("A"), -1);
    chain->insert (std::make_unique<TestPlugin> ("B"), 99);     // past the end appends
    chain->insert (std::make_unique<TestPlugin> ("C"), 2);      // exactly the end appends
    EXPECT_EQ (slotNames (*chain), (std::vector<juce::String> { "A", "B", "C" }));

    // move(0, 2) takes A out and puts it last, so A B C becomes B C A.
    chain->move (0, 2);
    EXPECT_EQ (slotNames (*chain), (std::vector<juce::String> { "B", "C", "A" }));
    // A negative source, a target past the end and a move onto itself each leave the order as it
    // was.
    for (auto [from, to] : { std::pair { -1, 0 }, std::pair { 0, 3 }, std::pair { 1, 1 } })
    {
        chain->move (from, to);
        EXPECT_EQ (slotNames (*chain), (std::vector<juce::String> { "B", "C", "A" })) << from << " -> " << to;
    }

    chain->insert (std::make_unique<TestPlugin> ("D"), 0);
    EXPECT_EQ (slotNames (*chain), (std::vector<juce::String> { "D", "B", "C", "A" }));

    // A remove index past the end returns nullptr; a valid one hands back the plug-in's ownership
    // to the caller.
    EXPECT_EQ (chain->remove (4), nullptr);
    auto removed = chain->remove (1);
    ASSERT_NE (removed, nullptr);
    EXPECT_EQ (removed->getName(), "B");
    EXPECT_EQ (slotNames (*chain), (std::vector<juce::String> { "D", "C", "A" }));
    EXPECT_EQ (chain->plugin (3), nullptr);
    EXPECT_EQ (chain->plugin (-1), nullptr);

    // clear empties every slot, and the chain then exposes no parameters.
    chain->clear();
    EXPECT_EQ (chain->size(), 0);
    EXPECT_TRUE (chain->getParameters().isEmpty());
}

TEST (ChainInstance, InsertedPluginsArePreparedWithTheChainsSettings)
{
    auto chain = std::make_unique<ChainInstance> (nullptr);
    // Settings unlike rate and block, so the 96000 and 128 the plug-in reports can only have come
    // from the chain.
    chain->prepareToPlay (96000.0, 128);
    auto p = std::make_unique<TestPlugin> ("A");
    auto* raw = p.get();
    chain->insert (std::move (p), -1);
    EXPECT_EQ (raw->prepares, 1);
    EXPECT_EQ (raw->getSampleRate(), 96000.0);
    EXPECT_EQ (raw->getBlockSize(), 128);
}

TEST (ChainInstance, SoleActivePlugin)
{
    auto chain = preparedChain();
    // A plug-in is returned only when exactly one slot is active: none for an empty chain, for two
    // active slots, or when all slots are bypassed.
    EXPECT_EQ (chain->soleActivePlugin(), nullptr);
    chain->insert (std::make_unique<TestPlugin> ("A"), -1);
    chain->insert (std::make_unique<TestPlugin> ("B"), -1);
    EXPECT_EQ (chain->soleActivePlugin(), nullptr);
    chain->setBypassed (0, true);
    EXPECT_EQ (chain->soleActivePlugin(), chain->plugin (1));
    chain->setBypassed (1, true);
    EXPECT_EQ (chain->soleActivePlugin(), nullptr);
}

// The audio path does not wait for the lock: a block that arrives while another thread holds it
// goes out equal to the input, and the plug-in's block count stays put.
TEST (ChainInstance, ABlockMeetingAHeldLockPassesUntouched)
{
    auto chain = preparedChain();
    auto p = std::make_unique<TestPlugin> ("G", 4.0f);
    auto* raw = p.get();
    chain->insert (std::move (p), -1);

    // Another thread re-prepares the chain and, inside the slot's prepare,
    // waits: the chain's lock is held all that time.
    juce::WaitableEvent entered, release;
    // onPrepare reports that the lock is held, then waits for release, with each wait bounded at
    // 10 seconds so a failure cannot hang the test.
    raw->onPrepare = [&] { entered.signal(); release.wait (10000); };
    std::thread other ([&] { chain->prepareToPlay (rate, block); });
    ASSERT_TRUE (entered.wait (10000));

    const std::vector<std::vector<float>> input { testNoise (block, 9), testNoise (block, 10) };
    const int blocksBefore = raw->blocks;
    EXPECT_EQ (run (*chain, input, block), input);
    EXPECT_EQ (raw->blocks, blocksBefore);

    release.signal();
    other.join();
    // Cleared because the lambda captures the local events by reference and must not outlive them.
    raw->onPrepare = nullptr;
    // With the lock free again the gain of 4 applies.
    const auto processed = run (*chain, input, block);
    EXPECT_LT (largestError (processed[0], input[0], 0, 4.0f), 1e-6f);
}

} // namespace
} // namespace kestrom::testing

namespace kestrom::testing
{
namespace
{

// Only a matching mono or stereo pair is accepted; mixed widths, a disabled input, surround
// layouts and a layout with no buses are all refused.
TEST (Rig, AcceptsMonoOrStereoWithTheInputMatchingTheOutput)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* name; Set input, output; bool expected; };
    const Case cases[] {
        { "stereo", Set::stereo(), Set::stereo(), true },
        { "mono", Set::mono(), Set::mono(), true },
        { "mono into stereo", Set::mono(), Set::stereo(), false },
        { "stereo into mono", Set::stereo(), Set::mono(), false },
        { "no input", Set::disabled(), Set::stereo(), false },
        { "nothing at all", Set::disabled(), Set::disabled(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };
    // A single chain, never prepared, serves every case because only the layout check is called.
    ChainInstance chain (nullptr);
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (chain.isBusesLayoutSupported (layout), c.expected) << c.name;
    }
    EXPECT_FALSE (chain.isBusesLayoutSupported ({})) << "no buses";
}

} // namespace
} // namespace kestrom::testing
