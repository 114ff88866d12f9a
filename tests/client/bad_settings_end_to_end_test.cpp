#include "client/bench_client.h"
#include "client/plugin_scan.h"
#include "fixtures/fixture_host.h"
#include "support/finite_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

// End to end through the real worker: absurd numbers in every setting the
// link carries. The worker stays up, holds each one to its range or ignores
// it, and the next full report holds only finite numbers.

#if defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{
namespace
{

constexpr int startMs = 15000;
constexpr double passPatienceMs = 120000.0;   // a preview and a full pass on a loaded machine
constexpr int blockSize = 512;
constexpr double gainLowDb = -60.0, gainHighDb = 24.0;   // the fixture's Gain range, normalised linearly

/** The effect fixture's parameter values and state, made in this process:
    a wire whose Gain and Latency are set as asked (Latency marks which
    request a report answers: every pass reports it exactly). */
class Fixture
{
public:
    Fixture() : instance (testing::hostFixture (KESTROM_FIXTURE_EFFECT, 48000.0, blockSize)) {}

    bool loaded() const { return instance != nullptr; }

    std::vector<float> values (float gainNormalised, int latency)
    {
        testing::setParameterText (*instance, "Latency", juce::String (latency));
        std::vector<float> v;
        for (auto* p : instance->getParameters())
            v.push_back (p->getName (64) == "Gain" ? gainNormalised : p->getValue());
        return v;
    }

    juce::MemoryBlock state (int latency)
    {
        testing::setParameterText (*instance, "Latency", juce::String (latency));
        juce::MemoryBlock block;
        instance->getStateInformation (block);
        return block;
    }

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** One absurd value, as a float and as an int, for every field at once. */
struct Absurd
{
    const char* what;
    float f;
    int i;
};

TEST (BadSettingsEndToEnd, EachFieldIgnoredOrClampedAndTheReportFinite)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    constexpr int intMax = std::numeric_limits<int>::max(), intMin = std::numeric_limits<int>::min();

    Fixture fixture;
    ASSERT_TRUE (fixture.loaded());
    juce::String error;
    const auto description = describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);
    ASSERT_TRUE (description.isNotEmpty()) << error;

    BenchClient client;
    ASSERT_TRUE (client.start (juce::File (KESTROM_BENCH_EXECUTABLE)));
    ASSERT_TRUE (client.waitFor (BenchEvent::Kind::hello, startMs).has_value());

    int marker = 1;
    /** The first full report that answers the request carrying this marker latency. */
    const auto fullReportMarked = [&client] (int latency) -> std::shared_ptr<const InspectionReport>
    {
        const double end = juce::Time::getMillisecondCounterHiRes() + passPatienceMs;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto event = client.nextEvent (5000);
            if (! event.has_value() || event->kind == BenchEvent::Kind::connectionLost || event->kind == BenchEvent::Kind::loadFailed)
                return nullptr;
            if (event->kind == BenchEvent::Kind::report && event->report->measured && ! event->report->preview
                && event->report->reportedLatency == latency)
                return event->report;
        }
        return nullptr;
    };

    ASSERT_TRUE (client.load (description, fixture.state (marker), 48000.0, blockSize));
    auto r = fullReportMarked (marker);
    ASSERT_NE (r, nullptr) << "the first load was not measured";

    // What the worker holds now; each round's expectations follow from it.
    float toneHz = 1000.0f, levelDb = -12.0f, gainNormalised = 60.0f / 84.0f;   // 0 dB
    const double rate = 48000.0;

    const std::vector<Absurd> rows {
        { "NaN", nan, 0 },
        { "+inf", inf, intMax },
        { "-inf", -inf, intMin },
        { "0", 0.0f, 0 },
        { "negative", -5.0f, -5 },
        { "1e12", 1.0e12f, intMax },
        { "INT_MAX", (float) intMax, intMax },
        { "INT_MIN", (float) intMin, intMin },
    };

    for (const auto& row : rows)
    {
        ++marker;
        ASSERT_TRUE (client.setTestSignal (row.f, row.f)) << row.what;
        ASSERT_TRUE (client.setAudioSettings ((double) row.f, blockSize)) << row.what;
        ASSERT_TRUE (client.setAudioSettings (rate, row.i)) << row.what;
        ASSERT_TRUE (client.setSettingSweep (row.i, row.i)) << row.what;
        ASSERT_TRUE (client.setViews (row.i, row.f)) << row.what;
        ASSERT_TRUE (client.setParameters (fixture.values (row.f, marker))) << row.what;

        r = fullReportMarked (marker);
        ASSERT_NE (r, nullptr) << row.what << ": the worker did not measure after it";
        EXPECT_EQ (testing::firstNonFinite (*r), "") << row.what;

        // NaN is ignored; anything else is held to its range.
        if (! std::isnan (row.f))
        {
            toneHz = std::clamp (row.f, 10.0f, 384000.0f);
            levelDb = std::clamp (row.f, -100.0f, 0.0f);
            gainNormalised = std::clamp (row.f, 0.0f, 1.0f);
        }
        EXPECT_EQ (r->testFrequencyHz, toneHz) << row.what;
        EXPECT_EQ (r->testLevelDb, levelDb) << row.what;
        EXPECT_EQ (r->sineSpectrum.binHz, (float) (rate / 16384.0)) << row.what << ": every one of these rates is ignored";
        if (levelDb > -100.0f)
            EXPECT_NEAR (r->loudnessGainDb, gainLowDb + (gainHighDb - gainLowDb) * gainNormalised, 0.1) << row.what;
    }

    // A load carrying an absurd rate or block size: the processor is
    // prepared at 48 kHz (the audio settings are moved away from it first).
    for (const auto& row : rows)
    {
        ++marker;
        ASSERT_TRUE (client.setAudioSettings (96000.0, blockSize)) << row.what;
        ASSERT_TRUE (client.load (description, fixture.state (marker), (double) row.f, row.i)) << row.what;

        r = fullReportMarked (marker);
        ASSERT_NE (r, nullptr) << row.what << ": a load with it was not measured";
        EXPECT_EQ (testing::firstNonFinite (*r), "") << row.what;
        EXPECT_EQ (r->sineSpectrum.binHz, (float) (48000.0 / 16384.0)) << row.what;
    }

    EXPECT_TRUE (client.isConnected());
}

} // namespace
} // namespace kestrom

#endif
