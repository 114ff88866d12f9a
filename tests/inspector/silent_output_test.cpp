#include "parked_rig.h"
#include "scripted_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace kestrom
{
namespace
{

using testing::ParkedRig;
using testing::ScriptedProcessor;

constexpr double fs = 48000.0;
constexpr float floorDb = -160.0f;

bool allAt (const float* values, int count, float expected)
{
    return std::all_of (values, values + count, [expected] (float v) { return v == expected; });
}

/** Peak of the channels from..to - 1 of a block. */
float peakOf (const juce::AudioBuffer<float>& b, int from, int to)
{
    float peak = 0.0f;
    for (int c = from; c < std::min (to, b.getNumChannels()); ++c)
        peak = std::max (peak, b.getMagnitude (c, 0, b.getNumSamples()));
    return peak;
}

/** A gate: the main channels pass while the detector channels (the
    sidechain's, or the main input's own) peak above openAbove in the block,
    and are silent otherwise. */
std::unique_ptr<ScriptedProcessor> gate (const ScriptedProcessor::Buses& buses, bool keyed, float openAbove)
{
    auto p = std::make_unique<ScriptedProcessor> (buses);
    auto* self = p.get();
    p->process = [self, keyed, openAbove] (juce::AudioBuffer<float>& b)
    {
        const int mainChannels = self->getChannelCountOfBus (true, 0);
        const float detector = keyed ? peakOf (b, mainChannels, self->getTotalNumInputChannels()) : peakOf (b, 0, mainChannels);
        if (detector <= openAbove)
            b.clear();
    };
    return p;
}

/** What a full pass leaves for a processor whose output is silent while its
    input is not: floors and "not measured" flags, never a figure. */
void expectSilentMainStages (const InspectionReport& r, const char* what)
{
    EXPECT_GT (r.inputLoudnessDb, -40.0f) << what;
    EXPECT_EQ (r.outputLoudnessDb, -120.0f) << what;
    EXPECT_EQ (r.loudnessGainDb, -120.0f - r.inputLoudnessDb) << what << ": the gain lies at the floors, not at 0 dB";
    EXPECT_LT (r.loudnessGainDb, -80.0f) << what;

    EXPECT_TRUE (r.analysis.sineMeasured) << what;
    EXPECT_FALSE (r.analysis.harmonicsValid) << what;
    EXPECT_FALSE (r.analysis.evenOddValid) << what;
    EXPECT_EQ (r.thdNoiseDb, floorDb) << what;
    EXPECT_TRUE (allAt (r.sineSpectrum.levelDb, r.sineSpectrum.bins, -200.0f)) << what;

    EXPECT_EQ (r.analysis.levelCount, 21) << what;
    EXPECT_TRUE (allAt (r.analysis.levelOutDb, 21, floorDb)) << what;
    EXPECT_FALSE (r.analysis.levelSlopeValid) << what;

    const auto& d = r.dynamics;
    EXPECT_TRUE (d.measured) << what;
    EXPECT_FALSE (d.levelDependent) << what << ": two floors are no level dependence";
    EXPECT_EQ (d.lowGainDb, floorDb) << what;
    EXPECT_EQ (d.highGainDb, floorDb) << what;
    for (const float t : { d.attack63Ms, d.attack90Ms, d.release63Ms, d.release90Ms, d.burstRecovery63Ms })
        EXPECT_EQ (t, -1.0f) << what;
    EXPECT_FALSE (d.crestTested) << what;
    EXPECT_TRUE (allAt (d.gainDb, d.frameCount, floorDb)) << what << ": no frame gain below the floor";
    EXPECT_TRUE (allAt (d.outputDb, d.frameCount, floorDb)) << what;

    EXPECT_EQ (r.silenceDb, floorDb) << what;
    EXPECT_FALSE (r.imdMeasured) << what;
    EXPECT_EQ (r.imdSmpteDb, floorDb) << what;
    EXPECT_EQ (r.imdTwinToneDb, floorDb) << what;
}

TEST (SilentOutput, AMutedProcessorReadsFloorsAndNothingMeasured)
{
    auto muted = std::make_unique<ScriptedProcessor> (testing::stereoWithSidechain (false));
    muted->process = [] (juce::AudioBuffer<float>& b) { b.clear(); };
    ParkedRig<ScriptedProcessor> rig (fs, 512, std::move (muted));

    auto r = std::make_unique<InspectionReport>();
    ASSERT_TRUE (InspectorProbe::measure (rig.inspector, *r, false));
    expectSilentMainStages (*r, "muted");

    const auto& k = r->key;
    EXPECT_TRUE (k.measured && k.sweepMeasured);
    EXPECT_TRUE (allAt (k.gainDb, keySteps, floorDb));
    EXPECT_FALSE (k.keyed);
    EXPECT_FALSE (k.thresholdFound);
    EXPECT_EQ (k.ratio, 0.0f);
    EXPECT_EQ (k.keyOffGainDb, floorDb);
    EXPECT_EQ (k.keyOnGainDb, floorDb);
    EXPECT_EQ (k.attack63Ms, -1.0f);
    EXPECT_EQ (k.release63Ms, -1.0f);
}

TEST (SilentOutput, AGateOpenOnlyWithItsSidechainShowsOnlyWhatTheKeyChanged)
{
    // Open while the sidechain peaks above -40 dBFS: shut through every stage
    // but the key's, where it opens from the -39 dB step up and while the key
    // is on in the timing test.
    ParkedRig<ScriptedProcessor> rig (fs, 512, gate (testing::stereoWithSidechain (false), true, 0.01f));

    auto r = std::make_unique<InspectionReport>();
    ASSERT_TRUE (InspectorProbe::measure (rig.inspector, *r, false));
    expectSilentMainStages (*r, "gate keyed from its sidechain");

    const auto& k = r->key;
    EXPECT_TRUE (k.sweepMeasured);
    EXPECT_EQ (k.gainDb[0], floorDb) << "shut without a key";
    EXPECT_NEAR (k.gainDb[keySteps - 1], 0.0f, 0.01f) << "open at the loudest key";
    EXPECT_TRUE (k.keyed) << "the output really changed with the key";
    EXPECT_FALSE (k.thresholdFound) << "no reduction from a silent unkeyed gain";
    EXPECT_EQ (k.ratio, 0.0f);
    EXPECT_EQ (k.keyOffGainDb, floorDb);
    EXPECT_NEAR (k.keyOnGainDb, 0.0f, 0.01f);
    EXPECT_EQ (k.attack63Ms, -1.0f) << "no time from the floor";
    EXPECT_EQ (k.release63Ms, -1.0f);
}

TEST (SilentOutput, SilentOnlyAtTheLowLevelOfTheStepTest)
{
    // Open while its own input peaks above -22 dBFS: shut for the -32 dBFS
    // tone, open for the -12 dBFS one.
    ParkedRig<ScriptedProcessor> rig (fs, 512, gate (testing::monoInOut(), false, 0.0794f));

    DynamicsRun run;
    ASSERT_TRUE (InspectorProbe::measureDynamics (rig.inspector, 0.0, -12.0f, run));
    EXPECT_EQ (run.lowGainDb, floorDb);
    EXPECT_NEAR (run.highGainDb, 0.0f, 0.01f);
    EXPECT_TRUE (run.levelDependent) << "the gain does change with the level";
    for (const float t : { run.attack63Ms, run.attack90Ms, run.release63Ms, run.release90Ms, run.burstRecovery63Ms })
        EXPECT_EQ (t, -1.0f) << "no time constant from a jump off the floor";
    EXPECT_EQ (run.burstDropDb, 0.0f);
    EXPECT_TRUE (run.crestTested) << "the high level is heard";
    EXPECT_EQ (*std::min_element (run.gainDb, run.gainDb + run.frameCount), floorDb);
}

} // namespace
} // namespace kestrom
