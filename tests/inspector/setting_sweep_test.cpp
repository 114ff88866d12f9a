// The setting sweep: how many steps it takes, how it labels them, what it
// measures per step, and what it leaves behind when it stops.

#include "later_stage_rig.h"
#include "support/plain_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

namespace kestrom
{
namespace
{

using testing::StageRig;

// These are the stimulus level and tone frequency handed to every sweepSetting call; each case of
// the file sweeps with the same pair.
constexpr float levelDb = -12.0f;
constexpr float toneHz = 1000.0f;

/** A parameter whose step count, value text and unit a test chooses. */
class SweptParameter : public juce::AudioProcessorParameter
{
public:
    // The step count is what getNumSteps reports, and so what decides a discrete or continuous
    // sweep; textOf alone produces the value text that the sweep's labels and status lines are
    // built from.
    SweptParameter (int stepCount, juce::String unitText, std::function<juce::String (float)> textOf)
        : steps (stepCount), unit (std::move (unitText)), text (std::move (textOf)) {}

    float getValue() const override { return value.load(); }
    void setValue (float v) override { value.store (v); }
    float getDefaultValue() const override { return 0.5f; }
    juce::String getName (int) const override { return "Level"; }
    juce::String getLabel() const override { return unit; }
    juce::String getText (float v, int) const override { return text (v); }
    // This reads the leading number of the text, so "3 dB" parses as 3.
    float getValueForText (const juce::String& t) const override { return t.getFloatValue(); }
    int getNumSteps() const override { return steps; }

    // It starts at 0.3, which is neither the 0.5 default nor any sweep point tested (multiples of
    // 0.125 or 0.25), so a final check of exactly 0.3 proves the sweep put the value back rather
    // than leaving its last step or the default.
    std::atomic<float> value { 0.3f };

private:
    int steps;
    juce::String unit;
    std::function<juce::String (float)> text;
};

/** A gain of -24 + 24 v dB set by its one parameter, which says whether it
    was reset since its last block. */
class SweptGain : public testing::PlainProcessor<>
{
public:
    // The normalised value 0..1 maps linearly onto -24..0 dB, e.g. v = 0.25 gives -24 + 6 = -18
    // dB.
    static float gainDbAt (float v) { return -24.0f + 24.0f * v; }

    // With the defaults, the text is the gain with one decimal, e.g. v = 0 gives "-24.0", which is
    // what the expected labels and status lines are built from.
    explicit SweptGain (int steps = juce::AudioProcessor::getDefaultNumParameterSteps(), juce::String unit = "dB",
                        std::function<juce::String (float)> text = [] (float v) { return juce::String (gainDbAt (v), 1); })
        : PlainProcessor (Buses().withInput ("In", juce::AudioChannelSet::mono()).withOutput ("Out", juce::AudioChannelSet::mono()))
    {
        // addParameter makes the processor own the parameter; the raw pointer is kept only so
        // tests can read and set it directly.
        parameter = new SweptParameter (steps, std::move (unit), std::move (text));
        addParameter (parameter);
    }

    const juce::String getName() const override { return "Swept gain"; }
    // reset raises the flag and processBlock lowers it, so a true flag after a run means a reset
    // came after the last rendered block.
    void reset() override { resetSinceLastBlock = true; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // The flag is cleared before onBlock runs, so a hook that triggers a reset from inside the
        // block still leaves the flag raised.
        resetSinceLastBlock = false;
        if (onBlock)
            onBlock();
        // The dB value becomes a linear factor 10^(dB/20), e.g. v = 0.3 gives -16.8 dB, about
        // 0.1445.
        buffer.applyGain (std::pow (10.0f, 0.05f * gainDbAt (parameter->getValue())));
    }

    SweptParameter* parameter = nullptr;
    std::atomic<bool> resetSinceLastBlock { false };
    std::function<void()> onBlock;
};

TEST (SettingSweep, StepsFollowADiscreteParameterElseTheClampedSetting)
{
    // This is the largest int, used as a step count that the cases below treat as continuous.
    constexpr int continuous = 0x7fffffff;
    struct Case { int parameterSteps; int sweepSteps; int expected; };
    // By these cases, a parameter of 2 or 5 steps fixes the count, while 0, 18 or the largest int
    // fall back to the requested count held within 2..17.
    const Case cases[] = {
        { 5, 9, 5 },            // a discrete parameter visits each of its settings
        { 2, 12, 2 },
        { continuous, 9, 9 },
        { continuous, 40, 17 }, // the setter clamps
        { continuous, 1, 2 },
        { 0, 4, 4 },
        { 18, 3, 3 },           // too many settings to visit all of them
    };

    for (const auto& c : cases)
    {
        auto owned = std::make_unique<SweptGain> (c.parameterSteps);
        StageRig rig (std::move (owned));
        rig.inspector.setSettingSweep (0, c.sweepSteps);
        ASSERT_TRUE (LaterStageProbe::sweepSetting (rig.inspector, levelDb, toneHz)) << c.parameterSteps;

        const auto r = rig.published();
        ASSERT_EQ (r->settingSteps, c.expected) << c.parameterSteps << ", " << c.sweepSteps;
        EXPECT_EQ (r->settingDone, c.expected);
        // Values are evenly spaced over 0..1, k / (n - 1), e.g. n = 5 gives 0, 0.25, 0.5, 0.75, 1.
        for (int k = 0; k < c.expected; ++k)
            EXPECT_FLOAT_EQ (r->settingValues[k], (float) k / (float) (c.expected - 1)) << k;
    }
}

TEST (SettingSweep, LabelsCarryTheirUnitOnceAndStatusTextsTheBareValue)
{
    struct Case { const char* text; const char* unit; const char* label; };
    const Case cases[] = {
        { "3 dB", "dB", "3 dB" },       // already there
        { "3", "dB", "3 dB" },
        { " 3 ", " dB ", "3 dB" },      // both trimmed
        { "3", "", "3" },
        { "Off", "", "Off" },
    };

    for (const auto& c : cases)
    {
        const juce::String text (c.text);
        // The text function ignores its value, so both steps get the same text and so the same
        // label.
        StageRig rig (std::make_unique<SweptGain> (2, c.unit, [text] (float) { return text; }));
        rig.inspector.setSettingSweep (0, 2);
        ASSERT_TRUE (LaterStageProbe::sweepSetting (rig.inspector, levelDb, toneHz));

        const auto r = rig.published();
        EXPECT_EQ (r->settingLabels[0], juce::String (c.label)) << c.text << " / " << c.unit;
        EXPECT_EQ (r->settingLabels[1], juce::String (c.label));
        // The status line takes the trimmed text without the unit, e.g. " 3 " becomes "Level at
        // 3", while the label becomes "3 dB".
        EXPECT_EQ (rig.texts().front(), "the setting sweep, Level at " + text.trim()) << c.text;
    }
}

TEST (SettingSweep, GainPerStepEqualsTheSettingAndTheParameterIsPutBack)
{
    auto owned = std::make_unique<SweptGain>();
    auto* p = owned.get();
    StageRig rig (std::move (owned));
    // The default step count is continuous, so five evenly spaced values 0..1 give -24, -18, -12,
    // -6 and 0 dB.
    rig.inspector.setSettingSweep (0, 5);
    ASSERT_TRUE (LaterStageProbe::sweepSetting (rig.inspector, levelDb, toneHz));

    const auto r = rig.published();
    EXPECT_EQ (r->settingIndex, 0);
    EXPECT_EQ (r->settingName, "Level");
    ASSERT_EQ (r->settingDone, 5);
    for (int k = 0; k < 5; ++k)
    {
        const float expected = SweptGain::gainDbAt (0.25f * (float) k);
        EXPECT_NEAR (r->settingGainDb[k], expected, 0.02f) << k;
        EXPECT_EQ (r->settingLabels[k], juce::String (expected, 1) + " dB") << k;
        // A pure gain adds no distortion, so THD sits near the analysis floor.
        EXPECT_LT (r->settingThdDb[k], -110.0f) << k;
        EXPECT_EQ (r->settingLatency[k], 0.0f) << k;

        int valid = 0;
        for (int j = 0; j < gridPoints; ++j)
            if (r->settingValid[k][j] != 0)
            {
                ++valid;
                EXPECT_NEAR (r->settingCurves[k][j], expected, 0.05f) << k << " at grid point " << j;
            }
        // More than half of the grid must be valid, or the curve check above could pass on almost
        // no points.
        EXPECT_GT (valid, gridPoints / 2) << k;
    }

    const std::vector<juce::String> texts { "the setting sweep, Level at -24.0", "the setting sweep, Level at -18.0",
                                            "the setting sweep, Level at -12.0", "the setting sweep, Level at -6.0",
                                            "the setting sweep, Level at 0.0" };
    EXPECT_EQ (rig.texts(), texts);
    EXPECT_EQ (p->parameter->getValue(), 0.3f);
    // The run must end with a reset after its last block.
    EXPECT_TRUE (p->resetSinceLastBlock.load());
}

TEST (SettingSweep, AStopKeepsTheStepsDonePutsTheParameterBackAndResets)
{
    auto owned = std::make_unique<SweptGain>();
    auto* p = owned.get();
    StageRig rig (std::move (owned));
    rig.inspector.setSettingSweep (0, 9);
    // The hook runs inside every block; once the third step's status is posted, bump changes the
    // settings, so that step is abandoned mid-render.
    p->onBlock = [&rig]
    {
        if (rig.statuses().size() == 3)     // the third step: the settings change under it
            InspectorProbe::bump (rig.inspector);
    };

    EXPECT_FALSE (LaterStageProbe::sweepSetting (rig.inspector, levelDb, toneHz));

    const auto r = rig.published();
    // The planned count stays at 9 while only the two finished steps count as done; step 1 sits at
    // 1/8 = 0.125, i.e. -21 dB, and the abandoned step 2 leaves an empty label.
    EXPECT_EQ (r->settingSteps, 9);
    EXPECT_EQ (r->settingDone, 2);
    EXPECT_NEAR (r->settingGainDb[1], SweptGain::gainDbAt (0.125f), 0.02f);
    EXPECT_EQ (r->settingLabels[2], juce::String());
    EXPECT_EQ (p->parameter->getValue(), 0.3f);
    EXPECT_TRUE (p->resetSinceLastBlock.load());
}

TEST (SettingSweep, SilentStepsReadTheFloorsNotUnityGain)
{
    // Deriving from SweptGain keeps the one parameter; the override clears the buffer and never
    // runs onBlock or clears the reset flag.
    struct Mute : SweptGain
    {
        void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override { b.clear(); }
    };
    StageRig muted (std::make_unique<Mute>());
    muted.inspector.setSettingSweep (0, 2);
    ASSERT_TRUE (LaterStageProbe::sweepSetting (muted.inspector, levelDb, toneHz));

    const auto r = muted.published();
    ASSERT_EQ (r->settingDone, 2);
    for (int k = 0; k < 2; ++k)
    {
        // Gain reads as output floor minus input loudness, far below 0 dB, so silence is never
        // mistaken for unity.
        EXPECT_LT (r->settingGainDb[k], -90.0f) << k << ": the output's loudness floor minus the input's";
        EXPECT_EQ (r->settingThdDb[k], -160.0f) << k;
    }
}

TEST (SettingSweep, NoSuchParameterClearsTheBlock)
{
    StageRig rig (std::make_unique<SweptGain>());
    rig.inspector.setSettingSweep (0, 2);
    // The first run fills the block, so the clearing after the out-of-range index is observable,
    // e.g. label 0 held "-24.0 dB".
    ASSERT_TRUE (LaterStageProbe::sweepSetting (rig.inspector, levelDb, toneHz));
    ASSERT_EQ (rig.published()->settingDone, 2);

    rig.inspector.setSettingSweep (1, 2);       // the processor has one parameter
    // An index past the last parameter still returns true, with the whole sweep block emptied
    // rather than left stale.
    EXPECT_TRUE (LaterStageProbe::sweepSetting (rig.inspector, levelDb, toneHz));
    const auto r = rig.published();
    EXPECT_EQ (r->settingIndex, -1);
    EXPECT_EQ (r->settingSteps, 0);
    EXPECT_EQ (r->settingDone, 0);
    EXPECT_EQ (r->settingName, juce::String());
    EXPECT_EQ (r->settingLabels[0], juce::String());
    EXPECT_EQ (r->settingGainDb[1], 0.0f);
}

#ifdef KESTROM_FIXTURE_EFFECT
TEST (SettingSweep, FixtureGainStepsReadTheirOwnValue)
{
    auto plugin = testing::effectWith ({});
    ASSERT_NE (plugin, nullptr) << "the effect fixture did not load from " << KESTROM_FIXTURE_EFFECT;
    StageRig rig (std::move (plugin));
    // Five steps across -60..24 dB are 21 dB apart, giving the values below; this fixture's text
    // has two decimals, e.g. "-60.00 dB".
    rig.inspector.setSettingSweep (0, 5);       // Gain, -60 .. 24 dB
    ASSERT_TRUE (LaterStageProbe::sweepSetting (rig.inspector, levelDb, toneHz));

    const auto r = rig.published();
    EXPECT_EQ (r->settingName, "Gain");
    ASSERT_EQ (r->settingDone, 5);
    const float values[] = { -60.0f, -39.0f, -18.0f, 3.0f, 24.0f };
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_NEAR (r->settingGainDb[k], values[k], 0.02f) << k;
        EXPECT_EQ (r->settingLabels[k], juce::String (values[k], 2) + " dB") << k;
    }
    EXPECT_EQ (rig.texts().front(), "the setting sweep, Gain at -60.00");
}
#endif

} // namespace
} // namespace kestrom
