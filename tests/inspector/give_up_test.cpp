/*
 * Checks that each measurement the Inspector runs gives up as soon as its settings change during a
 * full pass, yet runs to its end during a preview. Each Case builds its processor twice, on a
 * fresh ParkedRig, once for a full pass and once for a preview. The processor's process function
 * is wrapped so that it counts blocks and calls InspectorProbe::bump in block changeAtBlock. The
 * case's run lambda then checks what the measurement left, and the loop checks the completion flag
 * and how many blocks were processed after the change.
 */
#include "inspector/status_texts.h"
#include "parked_rig.h"
#include "scripted_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>

namespace kestrom
{
namespace
{

using testing::ParkedRig;
using testing::ScriptedProcessor;

constexpr double fs = 48000.0;
// Level handed to the dynamics and key measurements.
constexpr float testLevelDb = -12.0f;

/** One measurement and what it must leave behind when the settings change
    while it renders: a full pass gives up at once, a preview runs to its end. */
struct Case
{
    const char* what;
    // Called once per run, so the full pass and the preview never share a processor's state.
    std::function<std::unique_ptr<ScriptedProcessor>()> make;
    // With changeAtBlock it fixes where the change lands: block 1 of 100 samples puts it in the
    // render case's first 100 samples.
    int blockSize;
    int changeAtBlock;                  // the block during which the settings change
    /** Runs the measurement as a preview or a full pass, checks what it left
        and returns whether it completed. */
    std::function<bool (Inspector&, ScriptedProcessor&, bool preview)> run;
};

std::unique_ptr<ScriptedProcessor> plain (const ScriptedProcessor::Buses& buses)
{
    return std::make_unique<ScriptedProcessor> (buses);
}

// Counts the entries of s.valid equal to 1; the pink-noise case uses more than 100 of them to tell
// a filled snapshot from an untouched one.
int countValid (const AnalysisSnapshot& s)
{
    return (int) std::count (std::begin (s.valid), std::end (s.valid), 1);
}

// Channel set of input bus 1, the sidechain bus in the stereoWithSidechain layout.
juce::AudioChannelSet sidechainOf (juce::AudioProcessor& p)
{
    return p.getBusesLayout().getChannelSet (true, 1);
}

TEST (GivesUp, OnlyOutsideAPreview)
{
    const Case cases[] = {
        { "render", [] { return plain (testing::monoInOut()); }, 100, 1,
          [] (Inspector& inspector, ScriptedProcessor& p, bool preview)
          {
              // Input is the ramp 1, 2, …, 1000, so each output sample names the input position it
              // came from.
              std::vector<float> input (1000), output;
              std::iota (input.begin(), input.end(), 1.0f);
              const bool completed = InspectorProbe::render (inspector, input, output, nullptr, preview);
              // A full pass stops after block 1, so the last take holds only its 100 samples; a
              // preview's take holds all 1000.
              EXPECT_EQ (p.takes().back().size(), preview ? 1000u : 100u) << "samples the processor saw";
              EXPECT_EQ (output.size(), 1000u);
              if (output.size() == 1000u)
              {
                  EXPECT_EQ (output[99], 100.0f) << "the rendered block is kept";
                  // Sample 100 opens block 2: 101 when the preview went on, 0 when the full pass
                  // stopped and padded the rest.
                  EXPECT_EQ (output[100], preview ? 101.0f : 0.0f) << "and zeros follow it when it gave up";
              }
              return completed;
          } },

        { "pink noise", [] { return plain (testing::monoInOut()); }, 512, 3,
          [] (Inspector& inspector, ScriptedProcessor&, bool preview)
          {
              AnalysisSnapshot snapshot;
              Inspector::PinkResult result;
              const bool completed = InspectorProbe::pinkNoise (inspector, 32768, 0.1f, snapshot, result, 0.15, preview);
              // Nothing of an abandoned measurement reaches the caller's records.
              EXPECT_EQ (snapshot.latencyFound, preview);
              EXPECT_EQ (countValid (snapshot) > 100, preview);
              // An abandoned pass leaves inputLoudnessDb at -120; a completed preview replaces it.
              EXPECT_EQ (result.inputLoudnessDb == -120.0f, ! preview);
              return completed;
          } },

        { "step response, during the crest test's sine",
          [] { return std::make_unique<testing::TestCompressor> (testing::monoInOut(), testing::TestCompressor::Settings {}); },
          512, 700,
          [] (Inspector& inspector, ScriptedProcessor&, bool preview)
          {
              DynamicsRun run;
              const bool completed = InspectorProbe::measureDynamics (inspector, 0.0, testLevelDb, run, preview);
              // The step measurement finishes before block 700, about 7.5 s in at 512 samples a
              // block, so measured and levelDependent hold in both modes; only the crest test is
              // cut short.
              EXPECT_TRUE (run.measured && run.levelDependent);
              EXPECT_EQ (run.crestTested, preview);
              return completed;
          } },

        { "sidechain key, during the step test", [] { return plain (testing::stereoWithSidechain (false)); }, 512, 10,
          [] (Inspector& inspector, ScriptedProcessor& p, bool preview)
          {
              KeyRun run;
              const bool completed = InspectorProbe::measureKey (inspector, 0.0, testLevelDb, run, preview);
              EXPECT_TRUE (run.measured);
              EXPECT_EQ (run.sweepMeasured, preview);
              // A full pass quitting in block 10 leaves no frames; a preview fills them.
              EXPECT_EQ (run.frameCount > 0, preview);
              EXPECT_TRUE (sidechainOf (p).isDisabled()) << "the sidechain is off again";
              return completed;
          } },

        // Block 80 lies in a preview's test sine (its pink noise takes 78
        // blocks) and in a full pass's pink noise.
        { "main pass", [] { return plain (testing::monoInOut()); }, 512, 80,
          [] (Inspector& inspector, ScriptedProcessor&, bool preview)
          {
              std::vector<juce::String> statuses;
              inspector.setStatusCallback ([&statuses] (const juce::String& text) { statuses.push_back (text); });
              auto r = std::make_unique<InspectionReport>();
              const bool completed = InspectorProbe::measure (inspector, *r, preview);
              // Cleared before statuses goes out of scope, since the callback holds a reference to
              // it.
              inspector.setStatusCallback (nullptr);
              // A preview goes on from pink noise to the test sine; a full pass quits in block 80,
              // still inside pink noise, so only that status was reported.
              EXPECT_EQ (statuses, preview ? (std::vector<juce::String> { statusText::pinkNoise, statusText::testSine })
                                           : (std::vector<juce::String> { statusText::pinkNoise }));
              EXPECT_EQ (r->analysis.latencyFound, preview);
              EXPECT_EQ (r->analysis.sineMeasured, preview);
              EXPECT_FALSE (r->imdMeasured);
              return completed;
          } },
    };

    for (const auto& c : cases)
    {
        for (const bool preview : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (preview ? ", preview" : ", full pass"));
            ParkedRig<ScriptedProcessor> rig (fs, c.blockSize, c.make());
            auto* inspector = &rig.inspector;
            // Keeps the processor's own process function so the wrapper can still call it; it may
            // be empty, hence the check before the call.
            auto work = rig.processor->process;
            // Shared so the count made inside the copied lambda can be read here after the run.
            auto blocks = std::make_shared<int> (0);
            const int changeAt = c.changeAtBlock;
            rig.processor->process = [work, blocks, inspector, changeAt] (juce::AudioBuffer<float>& b)
            {
                // The change is made at the start of block changeAt, before that block's own work
                // runs.
                if (++*blocks == changeAt)
                    InspectorProbe::bump (*inspector);      // as a setter on the message thread would
                if (work)
                    work (b);
            };

            // completed must be false for a full pass and true for a preview.
            EXPECT_EQ (c.run (rig.inspector, *rig.processor, preview), preview);
            EXPECT_GE (*blocks, changeAt) << "the settings changed";
            // A full pass must process no block after the one in which the change came.
            if (! preview)
                EXPECT_EQ (*blocks, changeAt) << "gave up at once";
        }
    }
}

} // namespace
} // namespace kestrom
