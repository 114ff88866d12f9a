#include "client/bench_client.h"
#include "client/plugin_scan.h"
#include "fixtures/fixture_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// End to end through the real worker: a coordinator that changes things at
// the worst moments. Every kind of request (load, audio settings, unload, a
// state block followed by a stream of parameter lists) arrives during every
// stage of a full pass of the sidechain-keyed compressor, the key stage
// (which re-prepares the hosted plug-in) most often. The worker must keep
// reporting, measure what it was last told, and end when the link closes.

#if defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{
namespace
{

constexpr int startMs = 15000;
constexpr double settlePatienceMs = 120000.0;   // a preview and a full pass on a loaded machine
constexpr double reportGapLimitMs = 4000.0;     // reports come at least once a second; a stuck worker sends none
constexpr double endLimitMs = 2500.0;           // below the exit watchdog's 3 s: the worker ended by itself
constexpr int blockSize = 512;
constexpr int parameterListsInAStream = 25;
constexpr int parameterListSpacingMs = 4;

const std::vector<juce::String> previewTexts { "pink noise", "the test sine" };

/** Normalised parameter values and state blocks of the effect fixture set
    up as a sidechain-keyed compressor with a given latency (which every
    pass reports exactly, whatever the compressor does to the level). Made
    from an instance in this process, as a coordinator would. */
class KeyedCompressor
{
public:
    KeyedCompressor() : instance (testing::hostFixture (KESTROM_FIXTURE_EFFECT, 48000.0, blockSize))
    {
        if (instance == nullptr)
            return;
        testing::setParameterText (*instance, "Compressor", "Sidechain");
        testing::setParameterText (*instance, "Threshold", "-30");
        testing::setParameterText (*instance, "Ratio", "4");
    }

    bool loaded() const { return instance != nullptr; }

    std::vector<float> parametersWithLatency (int samples)
    {
        testing::setParameterText (*instance, "Latency", juce::String (samples));
        std::vector<float> values;
        for (auto* p : instance->getParameters())
            values.push_back (p->getValue());
        return values;
    }

    juce::MemoryBlock stateWithLatency (int samples)
    {
        testing::setParameterText (*instance, "Latency", juce::String (samples));
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        return state;
    }

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** Times every report as it arrives, on the connection thread. */
struct ReportClock : BenchClient::Listener
{
    void reportReceived (bool, std::int64_t, std::shared_ptr<const InspectionReport>) override
    {
        const std::lock_guard<std::mutex> l (lock);
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (lastMs > 0.0)
            longestGapMs = std::max (longestGapMs, now - lastMs);
        lastMs = now;
    }

    /** The longest time without a report so far, the wait since the last one included. */
    double longestGap()
    {
        const std::lock_guard<std::mutex> l (lock);
        return std::max (longestGapMs, juce::Time::getMillisecondCounterHiRes() - lastMs);
    }

    std::mutex lock;
    double lastMs = 0.0, longestGapMs = 0.0;
};

/** Follows the status texts to tell which stage of which kind of pass the
    worker is in. A pass begins with "pink noise"; in a worker left alone a
    finished preview is followed by the full pass. */
struct PassTracker
{
    void see (const juce::String& status)
    {
        if (status == previewTexts[0])
        {
            previousWasPreview = pass == previewTexts;
            pass.clear();
        }
        pass.push_back (status);
    }

    bool inFullPass() const { return pass.size() > previewTexts.size() || previousWasPreview; }

    std::vector<juce::String> pass;
    bool previousWasPreview = false;
};

struct Action
{
    const char* what;
    /** Sends the request; k makes each round's settings differ from the last. */
    std::function<bool (int k)> send;
    /** True for the full report that shows the request was measured. */
    std::function<bool (int k, const InspectionReport&)> measured;
};

TEST (SettingsDuringPassesEndToEnd, WorkerKeepsReportingMeasuresTheLastRequestAndEnds)
{
    KeyedCompressor compressor;
    ASSERT_TRUE (compressor.loaded()) << "the effect fixture did not load from " << KESTROM_FIXTURE_EFFECT;
    juce::String error;
    const auto description = describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);
    ASSERT_TRUE (description.isNotEmpty()) << error;

    ReportClock clock;
    BenchClient client (&clock);
    ASSERT_TRUE (client.start (juce::File (KESTROM_BENCH_EXECUTABLE)));
    ASSERT_TRUE (client.waitFor (BenchEvent::Kind::hello, startMs).has_value());
    const int pid = client.getWorkerProcessId();

    PassTracker tracker;
    double rate = 48000.0;
    const auto latencyOf = [] (int k) { return 10 + 7 * (k % 9); };   // differs from one round to the next
    const auto showsLatency = [&latencyOf] (int k, const InspectionReport& r)
    {
        return r.reportedLatency == latencyOf (k) && std::abs (r.analysis.latencySamples - (float) latencyOf (k)) < 0.05f;
    };

    /** Takes events until pred accepts one; false when the worker went
        quiet for longer than reports may pause, or the patience ran out. */
    const auto takeUntil = [&] (const std::function<bool (const BenchEvent&)>& pred, juce::String& why)
    {
        const double end = juce::Time::getMillisecondCounterHiRes() + settlePatienceMs;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto event = client.nextEvent ((int) reportGapLimitMs);
            if (! event.has_value())
            {
                why = "the worker went silent";
                return false;
            }
            if (event->kind == BenchEvent::Kind::connectionLost || event->kind == BenchEvent::Kind::loadFailed)
            {
                why = "the worker failed or went away: " + event->text;
                return false;
            }
            if (event->kind == BenchEvent::Kind::status)
                tracker.see (event->text);
            if (pred (*event))
                return true;
        }
        why = "no such event in time";
        return false;
    };

    const auto fullReportThat = [] (std::function<bool (const InspectionReport&)> check)
    {
        return [check] (const BenchEvent& e)
        {
            return e.kind == BenchEvent::Kind::report && e.report->measured && ! e.report->preview && check (*e.report);
        };
    };

    const std::vector<Action> actions {
        { "a load", [&] (int k) { return client.load (description, compressor.stateWithLatency (latencyOf (k)), rate, blockSize); },
          showsLatency },
        { "audio settings", [&] (int k)
          {
              rate = std::vector<double> { 44100.0, 96000.0, 48000.0 }[(size_t) (k % 3)];
              return client.setAudioSettings (rate, blockSize);
          },
          [&] (int, const InspectionReport& r) { return r.sineSpectrum.binHz == (float) (rate / 16384.0); } },
        { "an unload", [&] (int) { return client.unload(); },
          [] (int, const InspectionReport&) { return false; } },   // handled below: a reset, then a load
        { "a state block and a stream of parameter lists", [&] (int k)
          {
              bool sent = client.setState (compressor.stateWithLatency (latencyOf (k + 4)));
              for (int i = parameterListsInAStream - 1; i >= 0; --i)
              {
                  sent = client.setParameters (compressor.parametersWithLatency (latencyOf (k + i))) && sent;
                  std::this_thread::sleep_for (std::chrono::milliseconds (parameterListSpacingMs));
              }
              return sent;    // the last list names latencyOf (k)
          },
          showsLatency },
    };

    // The first load.
    juce::String why;
    int k = 0;
    ASSERT_TRUE (client.load (description, compressor.stateWithLatency (latencyOf (k)), rate, blockSize));
    ASSERT_TRUE (takeUntil (fullReportThat ([&] (const InspectionReport& r) { return showsLatency (k, r); }), why)) << why;

    // Every stage, the key stage three times over.
    const std::vector<juce::String> stages { "pink noise", "the test sine", "the level sweep", "the step response",
                                             "the sidechain key", "silence", "two-tone intermodulation",
                                             "the sidechain key", "the sidechain key" };
    bool keyMeasured = false;

    for (const auto& stage : stages)
    {
        for (const auto& action : actions)
        {
            ++k;
            const auto round = juce::String (action.what) + " during " + stage;

            // A new test tone starts a preview and then a full pass.
            ASSERT_TRUE (client.setTestSignal (k % 2 == 0 ? 1000.0f : 1001.0f, -12.0f)) << round;
            ASSERT_TRUE (takeUntil ([&] (const BenchEvent& e)
                                    { return e.kind == BenchEvent::Kind::status && e.text == stage && tracker.inFullPass(); },
                                    why)) << round << ": " << why;

            ASSERT_TRUE (action.send (k)) << round;

            if (juce::String (action.what) == "an unload")
            {
                ASSERT_TRUE (takeUntil ([] (const BenchEvent& e)
                                        { return e.kind == BenchEvent::Kind::report && ! e.report->measured; },
                                        why)) << round << ": no reset report, " << why;
                ASSERT_TRUE (client.load (description, compressor.stateWithLatency (latencyOf (k)), rate, blockSize)) << round;
                ASSERT_TRUE (takeUntil (fullReportThat ([&] (const InspectionReport& r) { return showsLatency (k, r); }), why))
                    << round << ": the reload was not measured, " << why;
            }
            else
            {
                ASSERT_TRUE (takeUntil (fullReportThat ([&] (const InspectionReport& r) { return action.measured (k, r); }), why))
                    << round << ": the request was not measured, " << why;
            }

            EXPECT_LT (clock.longestGap(), reportGapLimitMs) << round;
        }
    }

    // The compressor is still measured as keyed after all of it.
    ASSERT_TRUE (client.setTestSignal (997.0f, -12.0f));
    ASSERT_TRUE (takeUntil (fullReportThat ([&] (const InspectionReport& r)
                                            {
                                                keyMeasured = r.key.measured && r.key.keyed;
                                                return r.testFrequencyHz == 997.0f;
                                            }), why)) << why;
    EXPECT_TRUE (keyMeasured);
    EXPECT_LT (clock.longestGap(), reportGapLimitMs);

    // Closing the link ends the worker by itself, not by its exit watchdog.
    const double closedMs = juce::Time::getMillisecondCounterHiRes();
    client.stop();
    const auto ended = [pid]
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        const auto state = stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
        return stat.isEmpty() || state == "Z" || state == "X";
    };
    while (! ended() && juce::Time::getMillisecondCounterHiRes() - closedMs < 10000.0)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_TRUE (ended());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - closedMs, endLimitMs);
}

} // namespace
} // namespace kestrom

#endif
