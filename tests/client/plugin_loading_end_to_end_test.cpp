// Plug-in loading through the real worker process, driven by the client
// library as a coordinator would.

#include "client/bench_client.h"
#include "client/plugin_scan.h"

#include <gtest/gtest.h>

#if defined (KESTROM_FIXTURE_EFFECT)
#include "support/load_failure_cases.h"

namespace kestrom::testing
{
namespace
{

constexpr int startMs = 15000;
constexpr int replyMs = 60000;          // generous: a full pass on a shared machine
const juce::String defaultFailure { "The plugin didn't start in the bench's process." };
const juce::String noFormatFailure { "No compatible plug-in format exists for this plug-in" };

/** A worker started through the client, with helpers to wait for what it says. */
struct Worker
{
    Worker() { started = client.start (juce::File (KESTROM_BENCH_EXECUTABLE)) && client.waitFor (BenchEvent::Kind::hello, startMs); }

    /** The next load-failed text, or nothing when none came in time. */
    std::optional<juce::String> nextFailure()
    {
        const auto event = client.waitFor (BenchEvent::Kind::loadFailed, replyMs);
        return event ? std::optional<juce::String> (event->text) : std::nullopt;
    }

    /** The next report of a completed full pass, or nullptr. */
    std::shared_ptr<const InspectionReport> nextFullReport()
    {
        for (;;)
        {
            const auto event = client.nextEvent (replyMs);
            if (! event || event->kind == BenchEvent::Kind::connectionLost)
                return nullptr;
            if (event->kind == BenchEvent::Kind::report && event->report->measured && ! event->report->preview)
                return event->report;
        }
    }

    BenchClient client;
    bool started = false;
};

/** The state an instance of the effect fixture saves with its gain at -6 dB,
    as a coordinator would keep it for a later load. */
juce::MemoryBlock effectStateAtMinus6Db()
{
    auto instance = hostFixture (KESTROM_FIXTURE_EFFECT, 48000.0, 512);
    juce::MemoryBlock state;
    if (instance != nullptr)
    {
        setParameterText (*instance, "Gain", "-6");
        instance->getStateInformation (state);
    }
    return state;
}

TEST (WorkerPluginLoading, FixturesLoadWithoutAFailureMessage)
{
    Worker worker;
    ASSERT_TRUE (worker.started);

    ASSERT_TRUE (worker.client.load (describeWith (KESTROM_FIXTURE_EFFECT), {}, 48000.0, 512));
    ASSERT_TRUE (worker.client.load (describeWith (KESTROM_FIXTURE_MONO), {}, 44100.0, 256));
    ASSERT_TRUE (worker.client.load (describeWith (KESTROM_FIXTURE_TONE), {}, 96000.0, 1024));
    // A load that must fail marks the end: messages are handled in order, so
    // a failure of any load above would have arrived before this one.
    ASSERT_TRUE (worker.client.load ("not a description", {}, 48000.0, 512));

    EXPECT_EQ (worker.nextFailure(), std::optional<juce::String> (defaultFailure));
    EXPECT_FALSE (worker.client.waitFor (BenchEvent::Kind::loadFailed, 300).has_value());
}

TEST (WorkerPluginLoading, SavedStateIsRestoredAndKeptThroughAFailedLoad)
{
    const auto state = effectStateAtMinus6Db();
    ASSERT_FALSE (state.isEmpty());

    Worker worker;
    ASSERT_TRUE (worker.started);
    ASSERT_TRUE (worker.client.load (describeWith (KESTROM_FIXTURE_EFFECT), state, 48000.0, 512));
    const auto restored = worker.nextFullReport();
    ASSERT_NE (restored, nullptr);
    EXPECT_NEAR (restored->loudnessGainDb, -6.0f, 0.05f);

    // A failed load keeps that processor, state and all: a new setting
    // measures it again.
    ASSERT_TRUE (worker.client.load (describeWith (KESTROM_FIXTURE_EFFECT, [] (auto& d) { d.pluginFormatName = "VST2"; }),
                                     state, 96000.0, 1024));
    EXPECT_EQ (worker.nextFailure(), std::optional<juce::String> (noFormatFailure));
    ASSERT_TRUE (worker.client.setTestSignal (500.0f, -20.0f));
    for (auto r = worker.nextFullReport(); ; r = worker.nextFullReport())
    {
        ASSERT_NE (r, nullptr);
        if (r->testFrequencyHz != 500.0f)
            continue;   // a report of the earlier settings still on its way
        EXPECT_NEAR (r->loudnessGainDb, -6.0f, 0.05f);
        EXPECT_EQ (r->sineSpectrum.binHz, (float) (48000.0 / 16384));   // still at the first load's rate
        break;
    }
}

TEST (WorkerPluginLoading, TheSecondOfTwoLoadsWinsWithItsRate)
{
    Worker worker;
    ASSERT_TRUE (worker.started);
    ASSERT_TRUE (worker.client.load (describeWith (KESTROM_FIXTURE_EFFECT), effectStateAtMinus6Db(), 48000.0, 512));
    ASSERT_TRUE (worker.client.load (describeWith (KESTROM_FIXTURE_MONO), {}, 44100.0, 256));

    // On a slow message thread the effect may still get a full pass before
    // the second load is handled; the mono fixture's must follow.
    for (auto r = worker.nextFullReport(); ; r = worker.nextFullReport())
    {
        ASSERT_NE (r, nullptr) << "no full pass at the second load's rate";
        if (r->sineSpectrum.binHz != (float) (44100.0 / 16384))
            continue;
        EXPECT_NEAR (r->loudnessGainDb, 0.0f, 0.05f);   // the mono fixture at its default gain, not the effect at -6
        break;
    }
}

TEST (WorkerPluginLoading, PathsTooLongForAnyFileAreRefusedWithoutHoldingTheWorker)
{
    // Made of separators, a path costs JUCE's path clean-up time quadratic
    // in its length: at 16 MB the message thread would never get to the
    // load that follows.
    const auto longPath = juce::String::repeatedString ("/", 16 << 20) + "tmp/program.wav";

    Worker worker;
    ASSERT_TRUE (worker.started);
    ASSERT_TRUE (worker.client.setAudioFile (juce::File::createFileWithoutCheckingPath (longPath)));
    ASSERT_TRUE (worker.client.load (describeWith (KESTROM_FIXTURE_EFFECT, [&longPath] (auto& d) { d.fileOrIdentifier = longPath; }),
                                     {}, 48000.0, 512));
    EXPECT_EQ (worker.nextFailure(), std::optional<juce::String> (defaultFailure));
}

TEST (WorkerPluginLoading, EachFailureSendsItsReason)
{
    // The same causes as the loader's own tests, sent one after another to
    // one worker: each failure answers its load, in order.
    const auto cases = loadFailureCases (KESTROM_FIXTURE_EFFECT);

    Worker worker;
    ASSERT_TRUE (worker.started);
    for (const auto& c : cases)
        ASSERT_TRUE (worker.client.load (c.description(), {}, 48000.0, 512)) << c.name;

    for (const auto& c : cases)
        EXPECT_EQ (worker.nextFailure(), std::optional<juce::String> (c.expected)) << c.name;
}

} // namespace
} // namespace kestrom::testing

#endif
