/*
 * Tests InspectorProbe::render, which feeds a stimulus, and optionally a key, through the
 * Inspector's processor block by block and returns channel 0 of what comes out. A Rig parks the
 * Inspector's loop so that only the test's render reaches the RecordingProcessor, which records
 * each block's size and channel contents. The cases cover splitting into blocks, which buffer
 * channels carry the stimulus, the key or silence for each bus layout, a key shorter than the
 * stimulus, and output samples that are NaN or infinite.
 */
#include "parked_rig.h"
#include "support/test_processors.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace kestrom
{
namespace
{

using testing::RecordingProcessor;
using Buses = RecordingProcessor::Buses;

// Returns n values rising by 1 from start, e.g. ramp (3, 5) gives 5, 6, 7; distinct values make
// any misplaced sample show.
std::vector<float> ramp (size_t n, float start = 1.0f)
{
    std::vector<float> v (n);
    std::iota (v.begin(), v.end(), start);
    return v;
}

/** An Inspector holding one RecordingProcessor at 48 kHz, its loop parked
    so that the processor sees only what the test renders. */
struct Rig : testing::ParkedRig<RecordingProcessor>
{
    // Defaults to stereo in and out with 512-sample blocks.
    explicit Rig (const Buses& buses = RecordingProcessor::stereoInOut(), int block = 512)
        : ParkedRig (48000.0, block, buses)
    {
    }
};

TEST (InspectorRender, SplitsIntoBlocksAndReturnsChannelZero)
{
    Rig rig;
    rig.processor->transform = [] (float x) { return -2.0f * x; };
    const auto input = ramp (1000);
    // Prefilled with 7 so the size check below shows render replaces the output rather than
    // appending to it.
    std::vector<float> output { 7.0f };

    ASSERT_TRUE (InspectorProbe::render (rig.inspector, input, output));
    // 1000 samples at a block of 512 give one full block and a tail of 1000 - 512 = 488.
    EXPECT_EQ (rig.processor->blockSizes(), (std::vector<int> { 512, 488 }));
    ASSERT_EQ (output.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (output[i], -2.0f * input[i]) << "sample " << i;
    EXPECT_EQ (rig.inspector.getBlocksRendered(), 2u);
}

TEST (InspectorRender, EmptyInputRendersNothing)
{
    Rig rig;
    std::vector<float> output (5, 1.0f);
    // An empty stimulus still succeeds, clears the output and hands the processor no block.
    EXPECT_TRUE (InspectorProbe::render (rig.inspector, {}, output));
    EXPECT_TRUE (output.empty());
    EXPECT_TRUE (rig.processor->blockSizes().empty());
}

TEST (InspectorRender, ChannelLayouts)
{
    struct LayoutCase
    {
        const char* what;
        Buses buses;
        bool withKey;
        // Buffer channels the processor is handed; in every case here it is the larger of the
        // input and output channel counts, e.g. 2 for mono main plus mono sidechain into stereo
        // out.
        int expectedChannels;
        std::vector<bool> channelIsKey; // per buffer channel: key (true) or stimulus (false)
    };

    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    // Without a key the sidechain channels get the stimulus as well, as the stereo no-key case
    // expects.
    const std::vector<LayoutCase> cases {
        { "no input, stereo output", Buses().withOutput ("Out", stereo), false, 2, { false } },
        { "mono in, mono out", Buses().withInput ("In", mono).withOutput ("Out", mono), false, 1, { false } },
        { "stereo main + stereo sidechain, keyed",
          Buses().withInput ("In", stereo).withOutput ("Out", stereo).withInput ("Side", stereo), true, 4,
          { false, false, true, true } },
        { "stereo main + stereo sidechain, no key",
          Buses().withInput ("In", stereo).withOutput ("Out", stereo).withInput ("Side", stereo), false, 4,
          { false, false, false, false } },
        { "mono main + mono sidechain, keyed",
          Buses().withInput ("In", mono).withOutput ("Out", stereo).withInput ("Side", mono), true, 2,
          { false, true } },
    };

    const auto stimulus = ramp (700, 1.0f);
    // The key ramp starts at -1000 so no key sample can equal a stimulus sample.
    const auto key = ramp (700, -1000.0f);

    for (const auto& c : cases)
    {
        // 256-sample blocks split the 700 samples into 256, 256 and 188, so the channels are
        // checked across block joins.
        Rig rig (c.buses, 256);
        std::vector<float> output;
        ASSERT_TRUE (InspectorProbe::render (rig.inspector, stimulus, output, c.withKey ? &key : nullptr)) << c.what;

        const auto received = rig.processor->receivedChannels();
        ASSERT_EQ ((int) received.size(), c.expectedChannels) << c.what;
        for (size_t ch = 0; ch < c.channelIsKey.size(); ++ch)
            EXPECT_EQ (received[ch], c.channelIsKey[ch] ? key : stimulus) << c.what << ", channel " << ch;

        // Channels nobody feeds (outputs beyond the inputs) start every block silent.
        for (size_t ch = c.channelIsKey.size(); ch < received.size(); ++ch)
            EXPECT_EQ (received[ch], std::vector<float> (stimulus.size(), 0.0f)) << c.what << ", channel " << ch;
    }
}

TEST (InspectorRender, KeyShorterThanStimulusIsSilenceAfterItsEnd)
{
    Rig rig (Buses().withInput ("In", juce::AudioChannelSet::mono())
                    .withOutput ("Out", juce::AudioChannelSet::mono())
                    .withInput ("Side", juce::AudioChannelSet::mono()), 64);
    const auto stimulus = ramp (200);
    // 100 key samples against a 200-sample stimulus at 64-sample blocks: the key ends inside the
    // second block.
    const auto key = ramp (100, 500.0f);
    std::vector<float> output;

    ASSERT_TRUE (InspectorProbe::render (rig.inspector, stimulus, output, &key));
    const auto keyChannel = rig.processor->receivedChannels()[1];
    ASSERT_EQ (keyChannel.size(), 200u);
    EXPECT_TRUE (std::equal (key.begin(), key.end(), keyChannel.begin()));
    EXPECT_TRUE (std::all_of (keyChannel.begin() + 100, keyChannel.end(), [] (float x) { return x == 0.0f; }));
}

TEST (InspectorRender, OutputThatIsNotFiniteIsSilenceAndTheRestIsKept)
{
    Rig rig (RecordingProcessor::stereoInOut(), 4);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // NaN and both infinities must become 0; the largest finite float and the subnormal 1e-40 are
    // finite and must pass unchanged.
    const std::vector<float> wild { 0.5f, nan, -inf, inf, -0.25f, std::numeric_limits<float>::max(), nan, 1.0e-40f };
    // Runs on across blocks: with 4-sample blocks the eight values fill two blocks.
    size_t next = 0;
    rig.processor->onBlock = [&] (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i, ++next)
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.setSample (c, i, wild[next]);
    };

    std::vector<float> output;
    ASSERT_TRUE (InspectorProbe::render (rig.inspector, ramp (wild.size()), output));
    EXPECT_EQ (output, (std::vector<float> { 0.5f, 0.0f, 0.0f, 0.0f, -0.25f, std::numeric_limits<float>::max(), 0.0f, 1.0e-40f }));
}

} // namespace
} // namespace kestrom
