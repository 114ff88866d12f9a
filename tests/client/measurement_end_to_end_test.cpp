#include "client/bench_client.h"
#include "client/plugin_scan.h"
#include "fixture_parameter_values.h"
#include "inspector/status_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

// End to end: the real worker measures the effect fixture, whose processing
// is exactly known, through its whole cycle (load, preview, full pass) and
// the reports that reach the client hold the fixture's figures.

#if defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{
namespace
{

constexpr int startMs = 15000;
constexpr double passPatienceMs = 120000.0;     // a load, a preview and a full pass on a shared machine

const std::vector<juce::String> previewTexts { statusText::pinkNoise, statusText::testSine };
// The effect fixture has a sidechain bus, so its full pass includes the key.
const std::vector<juce::String> fullTexts { statusText::pinkNoise, statusText::testSine, statusText::levelSweep, statusText::stepResponse,
                                            statusText::sidechainKey, statusText::silence, statusText::intermodulation };

/** What one measured load brought back. */
struct Measurement
{
    std::vector<juce::String> statuses;
    size_t statusesAtPreview = 0;                   // statuses received when the preview report came
    std::shared_ptr<const InspectionReport> preview;
    std::shared_ptr<const InspectionReport> full;
    juce::String failure;
};

using testing::parameterValuesFor;

/** Starts a worker, loads the effect fixture, sets the given parameters
    (by name, as texts) and collects events until the first full pass's
    report arrives. */
Measurement measureEffect (const std::vector<std::pair<const char*, const char*>>& values)
{
    Measurement m;
    BenchClient client;
    if (! client.start (juce::File (KESTROM_BENCH_EXECUTABLE)) || ! client.waitFor (BenchEvent::Kind::hello, startMs))
    {
        m.failure = "the worker did not start";
        return m;
    }

    juce::String error;
    const auto description = describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);
    const auto parameters = parameterValuesFor (description, values);
    if (parameters.empty())
    {
        m.failure = "the fixture does not load in process: " + error;
        return m;
    }

    // The values queued before the load apply to the new processor at its first pass.
    if (! client.setParameters (parameters) || ! client.load (description, {}, 48000.0, 512))
    {
        m.failure = "no load sent";
        return m;
    }

    const double end = juce::Time::getMillisecondCounterHiRes() + passPatienceMs;
    bool laterStages = false;
    while (m.full == nullptr)
    {
        const double left = end - juce::Time::getMillisecondCounterHiRes();
        const auto event = left > 0 ? client.nextEvent ((int) left) : std::nullopt;
        if (! event.has_value())
        {
            m.failure = "no full report in time";
            break;
        }

        switch (event->kind)
        {
            case BenchEvent::Kind::status:
                // The later stages start right after the full pass is
                // published, possibly before its report reaches us.
                laterStages = laterStages || event->text.startsWith ("the distortion sweep, ")
                              || event->text.startsWith ("the level map, ");
                if (! laterStages)
                    m.statuses.push_back (event->text);
                break;
            case BenchEvent::Kind::report:
                if (event->report->measured && event->report->preview && m.preview == nullptr)
                {
                    m.preview = event->report;
                    m.statusesAtPreview = m.statuses.size();
                }
                else if (event->report->measured && ! event->report->preview)
                {
                    m.full = event->report;
                }
                break;
            case BenchEvent::Kind::loadFailed:
            case BenchEvent::Kind::connectionLost:
                m.failure = "load failed or worker lost: " + event->text;
                return m;
            case BenchEvent::Kind::hello:
            case BenchEvent::Kind::stalled:     // no stall time-out is set
                break;
        }
    }

    client.stop();
    return m;
}

/** The own-input compressor of the effect fixture (threshold -20 dB, 4:1,
    attack 10 ms, release 100 ms) on the step test's tone, simulated sample
    by sample: the static gains before the step up and at its end, and the
    time after the step until the gain has made 63.2 % of its change. */
struct CompressorTruth
{
    double lowGainDb, highGainDb, attack63Ms;
};

CompressorTruth simulateCompressorStep()
{
    constexpr double fs = 48000.0, thresholdDb = -20.0, ratio = 4.0, attackS = 0.010, releaseS = 0.100;
    const double aLow = std::pow (10.0, -32.0 / 20.0), aHigh = std::pow (10.0, -12.0 / 20.0);
    const int step = (int) fs, end = (int) (2.5 * fs);
    const double betaAttack = 1.0 - std::exp (-1.0 / (attackS * fs)), betaRelease = 1.0 - std::exp (-1.0 / (releaseS * fs));

    std::vector<double> gainDb ((size_t) end);
    double e = 0.0;
    for (int n = 0; n < end; ++n)
    {
        const double k = std::abs ((n < step ? aLow : aHigh) * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * n / fs));
        e += (k > e ? betaAttack : betaRelease) * (k - e);
        const double level = 20.0 * std::log10 (std::max (e, 1.0e-9));
        gainDb[(size_t) n] = level > thresholdDb ? -(level - thresholdDb) * (1.0 - 1.0 / ratio) : 0.0;
    }

    CompressorTruth t { gainDb[(size_t) step - 1], 0.0, -1.0 };
    const int settled = (int) (2.3 * fs);
    for (int n = settled; n < end; ++n)
        t.highGainDb += gainDb[(size_t) n] / (end - settled);

    const double target = t.lowGainDb + 0.632 * (t.highGainDb - t.lowGainDb);
    for (int n = step; n < end && t.attack63Ms < 0.0; ++n)
        if (gainDb[(size_t) n] <= target)
            t.attack63Ms = 1000.0 * (n - step) / fs;
    return t;
}

struct Case
{
    const char* what;
    std::vector<std::pair<const char*, const char*>> values;
    std::function<void (const InspectionReport&)> check;
};

TEST (MeasurementEndToEnd, FixtureFiguresReachTheClient)
{
    constexpr double testAmplitude = 0.25118864315095801;      // the default test level, -12 dB
    constexpr double a2 = 0.1, a3 = 0.05;
    const double A = testAmplitude;

    const std::vector<Case> cases {
        { "gain -6 dB", { { "Gain", "-6" } }, [] (const InspectionReport& r)
          {
              EXPECT_NEAR (r.loudnessGainDb, -6.0f, 0.02f);
              int valid = 0;
              for (int j = 0; j < gridPoints; ++j)
                  if (r.analysis.valid[j] != 0)
                  {
                      ++valid;
                      EXPECT_NEAR (r.analysis.magnitudeDb[j], -6.0f, 0.05f) << "grid point " << j;
                  }
              EXPECT_GT (valid, 200);
          } },
        { "latency 100 samples", { { "Latency", "100" } }, [] (const InspectionReport& r)
          {
              EXPECT_TRUE (r.analysis.latencyFound);
              EXPECT_NEAR (r.analysis.latencySamples, 100.0f, 0.05f);
              EXPECT_EQ (r.reportedLatency, 100);
          } },
        { "polynomial shaper", { { "Shaper", "Polynomial" }, { "Polynomial a2", "0.1" }, { "Polynomial a3", "0.05" } }, [A] (const InspectionReport& r)
          {
              const double h1 = A + 0.75 * a3 * A * A * A, h2 = 0.5 * a2 * A * A, h3 = 0.25 * a3 * A * A * A;
              ASSERT_TRUE (r.analysis.harmonicsValid);
              EXPECT_NEAR (r.analysis.harmonicDb[1], 20.0 * std::log10 (h2 / h1), 0.2);
              EXPECT_NEAR (r.analysis.harmonicDb[2], 20.0 * std::log10 (h3 / h1), 0.2);
          } },
        { "compressor on its own input", { { "Compressor", "Own input" } }, [] (const InspectionReport& r)
          {
              // Measured in 2 ms frames: the attack time to within a frame and a half.
              const auto truth = simulateCompressorStep();
              EXPECT_TRUE (r.dynamics.measured);
              EXPECT_TRUE (r.dynamics.levelDependent);
              EXPECT_NEAR (r.dynamics.highGainDb - r.dynamics.lowGainDb, truth.highGainDb - truth.lowGainDb, 0.3);
              EXPECT_NEAR (r.dynamics.attack63Ms, truth.attack63Ms, 3.0) << "simulated " << truth.attack63Ms;
          } },
        { "compressor keyed from the sidechain", { { "Compressor", "Sidechain" }, { "Threshold", "-30" }, { "Ratio", "4" } },
          [] (const InspectionReport& r)
          {
              // The fixture's peak detector rides a little below the key
              // tone's peaks, so the knee shows up slightly above -30 dBFS.
              EXPECT_TRUE (r.key.measured);
              EXPECT_TRUE (r.key.sweepMeasured);
              EXPECT_TRUE (r.key.keyed);
              ASSERT_TRUE (r.key.thresholdFound);
              EXPECT_NEAR (r.key.thresholdDb, -30.0f, 2.0f);
              EXPECT_NEAR (r.key.ratio, 4.0f, 0.2f);
              EXPECT_GT (r.key.attack63Ms, 0.0f);
          } },
        { "a silent output (polynomial with no terms)", { { "Shaper", "Polynomial" }, { "Polynomial a1", "0" } },
          [] (const InspectionReport& r)
          {
              // Nothing comes out: floors and "not measured", never a figure.
              EXPECT_EQ (r.outputLoudnessDb, -120.0f);
              EXPECT_GT (r.inputLoudnessDb, -40.0f);
              EXPECT_EQ (r.loudnessGainDb, r.outputLoudnessDb - r.inputLoudnessDb);
              EXPECT_FALSE (r.analysis.harmonicsValid);
              EXPECT_EQ (r.thdNoiseDb, -160.0f);
              EXPECT_FALSE (r.imdMeasured);
              EXPECT_EQ (r.imdSmpteDb, -160.0f);
              EXPECT_TRUE (r.dynamics.measured);
              EXPECT_FALSE (r.dynamics.levelDependent);
              EXPECT_EQ (r.dynamics.lowGainDb, -160.0f);
              EXPECT_EQ (r.dynamics.attack63Ms, -1.0f);
              EXPECT_EQ (r.dynamics.release63Ms, -1.0f);
              EXPECT_TRUE (r.key.sweepMeasured);
              EXPECT_FALSE (r.key.keyed);
              EXPECT_FALSE (r.key.thresholdFound);
          } },
    };

    for (const auto& c : cases)
    {
        const auto m = measureEffect (c.values);
        ASSERT_TRUE (m.failure.isEmpty()) << c.what << ": " << m.failure;

        // Exactly one preview, then one full pass.
        ASSERT_GE (m.statuses.size(), previewTexts.size() + fullTexts.size()) << c.what;
        const size_t previews = (m.statuses.size() - fullTexts.size()) / previewTexts.size();
        EXPECT_EQ (previews, 1u) << c.what;
        std::vector<juce::String> expected;
        for (size_t p = 0; p < previews; ++p)
            expected.insert (expected.end(), previewTexts.begin(), previewTexts.end());
        expected.insert (expected.end(), fullTexts.begin(), fullTexts.end());
        EXPECT_EQ (m.statuses, expected) << c.what;

        ASSERT_NE (m.preview, nullptr) << c.what << ": no preview report";
        // The report timer sends the preview some time after its stages; the
        // full pass may have begun by then, but not before the preview ended.
        EXPECT_GE (m.statusesAtPreview, previewTexts.size()) << c.what;
        EXPECT_EQ (m.full->sequence, (int) previews + 1) << c.what;

        c.check (*m.full);
    }
}

} // namespace
} // namespace kestrom

#endif
