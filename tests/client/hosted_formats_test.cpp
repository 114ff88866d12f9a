// LV2 and LADSPA plug-ins through the real worker: loading, each failure
// text, the LADSPA host's state and rate, and measured truths of small Debian plug-ins whose processing is
// exactly known (ladspa-sdk's amp, delay and filter; lv2-examples' eg-amp,
// a gain in dB). scripts/setup-debian.sh installs them.

#include "client/bench_client.h"
#include "client/plugin_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace kestrom::testing
{
namespace
{

constexpr int startMs = 15000;
constexpr int replyMs = 120000;         // generous: a full pass on a shared machine
constexpr double rateHz = 48000.0;
constexpr int blockSize = 512;

const juce::String ladspaAmp { "/usr/lib/ladspa/amp.so" };
const juce::String ladspaDelay { "/usr/lib/ladspa/delay.so" };
const juce::String ladspaFilter { "/usr/lib/ladspa/filter.so" };
const juce::String lv2AmpBundle { "/usr/lib/lv2/eg-amp.lv2" };
const juce::String lv2AmpUri { "http://lv2plug.in/plugins/eg-amp" };

/** The one plug-in a path or URI names; fails the test when it is not one. */
juce::PluginDescription describe (const juce::String& pathOrUri)
{
    juce::String error;
    const auto found = findPlugins (pathOrUri, error);
    EXPECT_EQ (found.size(), 1u) << pathOrUri << ": " << error;
    return found.empty() ? juce::PluginDescription() : found.front().description;
}

/** A LADSPA plug-in's state: one float per parameter, the parameter's
    normalised value. */
juce::MemoryBlock ladspaState (std::initializer_list<float> normalised)
{
    juce::MemoryBlock state;
    for (const float value : normalised)
        state.append (&value, sizeof (value));
    return state;
}

struct Worker
{
    Worker() { started = client.start (juce::File (KESTROM_BENCH_EXECUTABLE)) && client.waitFor (BenchEvent::Kind::hello, startMs); }

    std::optional<juce::String> nextFailure()
    {
        const auto event = client.waitFor (BenchEvent::Kind::loadFailed, replyMs);
        return event ? std::optional<juce::String> (event->text) : std::nullopt;
    }

    /** The first full-pass report, or nullptr when a failure or nothing came. */
    std::shared_ptr<const InspectionReport> fullReport()
    {
        for (;;)
        {
            const auto event = client.nextEvent (replyMs);
            if (! event || event->kind == BenchEvent::Kind::connectionLost || event->kind == BenchEvent::Kind::loadFailed)
            {
                if (event && event->kind == BenchEvent::Kind::loadFailed)
                    ADD_FAILURE() << "load failed: " << event->text;
                return nullptr;
            }
            if (event->kind == BenchEvent::Kind::report && event->report->measured && ! event->report->preview)
                return event->report;
        }
    }

    std::shared_ptr<const InspectionReport> measure (const juce::PluginDescription& description, const juce::MemoryBlock& state)
    {
        if (! started || ! client.load (description, state, rateHz, blockSize))
            return nullptr;
        return fullReport();
    }

    BenchClient client;
    bool started = false;
};

/** The frequency where the magnitude response first falls through `levelDb`,
    interpolated on a log axis between grid points; 0 when it never does. */
double crossingHz (const InspectionReport& report, double levelDb)
{
    const auto& a = report.analysis;
    for (int j = 1; j < gridPoints; ++j)
        if (a.valid[j - 1] && a.valid[j] && a.magnitudeDb[j - 1] >= levelDb && a.magnitudeDb[j] < levelDb)
        {
            const double f0 = 20.0 * std::pow (1000.0, (j - 1) / 239.0), f1 = 20.0 * std::pow (1000.0, j / 239.0);
            const double t = (a.magnitudeDb[j - 1] - levelDb) / (a.magnitudeDb[j - 1] - a.magnitudeDb[j]);
            return f0 * std::pow (f1 / f0, t);
        }
    return 0.0;
}

//==============================================================================
TEST (HostedFormats, ScanFindsEachFormInItsOwnWay)
{
    juce::String error;

    const auto amp = findPlugins (ladspaAmp, error);
    ASSERT_EQ (amp.size(), 2u) << error;
    EXPECT_EQ (amp[0].label, "amp_mono");
    EXPECT_EQ (amp[1].label, "amp_stereo");
    // Each its own channels (JUCE's own scan gives both the first one's).
    EXPECT_EQ (amp[0].description.numInputChannels, 1);
    EXPECT_EQ (amp[1].description.numInputChannels, 2);
    EXPECT_EQ (amp[1].identifier, ladspaAmp + "#amp_stereo");

    const struct { juce::String argument; juce::String label; } picks[] {
        { ladspaAmp + "#amp_stereo", "amp_stereo" },
        { ladspaAmp + "#1", "amp_stereo" },
        { ladspaAmp + "#Mono Amplifier", "amp_mono" },
        { ladspaFilter + "#hpf", "hpf" },
    };
    for (const auto& p : picks)
    {
        const auto one = findPlugins (p.argument, error);
        ASSERT_EQ (one.size(), 1u) << p.argument << ": " << error;
        EXPECT_EQ (one[0].label, p.label) << p.argument;
    }

    const auto byBundle = findPlugins (lv2AmpBundle, error);
    const auto byUri = findPlugins (lv2AmpUri, error);
    ASSERT_EQ (byBundle.size(), 1u) << error;
    ASSERT_EQ (byUri.size(), 1u) << error;
    EXPECT_EQ (byBundle[0].description.fileOrIdentifier, lv2AmpUri);
    EXPECT_EQ (byBundle[0].description.pluginFormatName, "LV2");
    EXPECT_TRUE (byBundle[0].description.isDuplicateOf (byUri[0].description));

    const struct { juce::String argument; juce::String errorPart; } refusals[] {
        { ladspaAmp + "#amp_quad", "holds no plug-in \"amp_quad\"; it holds 0 amp_mono, 1 amp_stereo" },
        { ladspaAmp + "#7", "holds no plug-in \"7\"" },
        { "/nonexistent/x.so", "does not exist" },
        { "http://example.org/no-such-plugin", "No LV2 plug-in http://example.org/no-such-plugin was found" },
        { "/usr/lib/lv2/eg-amp.lv2/amp.ttl", "is not a plug-in" },
    };
    for (const auto& r : refusals)
    {
        error = {};
        EXPECT_TRUE (findPlugins (r.argument, error).empty()) << r.argument;
        EXPECT_TRUE (error.contains (r.errorPart)) << r.argument << ": " << error;
    }
}

TEST (HostedFormats, WorkerLoadsEachFormatAndSendsEachFailureText)
{
    auto missingLadspa = describe (ladspaAmp + "#amp_mono");
    missingLadspa.fileOrIdentifier = "/nonexistent/amp.so";
    auto ladspaPastTheEnd = describe (ladspaAmp + "#amp_mono");
    ladspaPastTheEnd.uniqueId = ladspaPastTheEnd.deprecatedUid = 7;     // the library holds two
    auto unknownLv2 = describe (lv2AmpUri);
    unknownLv2.fileOrIdentifier = "http://example.org/no-such-plugin";
    auto notLadspa = describe (ladspaAmp + "#amp_mono");
    notLadspa.fileOrIdentifier = "/usr/lib/lv2/eg-amp.lv2/amp.so";       // a shared object, but an LV2 one

    const std::vector<std::pair<juce::PluginDescription, juce::String>> failures {
        { missingLadspa, "No compatible plug-in format exists for this plug-in" },
        { ladspaPastTheEnd, ladspaAmp + " holds no LADSPA plug-in at position 7." },
        { notLadspa, "/usr/lib/lv2/eg-amp.lv2/amp.so is a shared library but not a LADSPA plug-in (it has no ladspa_descriptor)." },
        { unknownLv2, "Unable to locate plugin with the requested URI" },
    };

    Worker worker;
    ASSERT_TRUE (worker.started);

    // Successes first: a failure of any of them would arrive before the
    // failures' texts, since the worker handles messages in order.
    for (const auto& good : { ladspaAmp + "#amp_mono", ladspaAmp + "#amp_stereo", ladspaDelay, lv2AmpBundle })
        ASSERT_TRUE (worker.client.load (describe (good), {}, rateHz, blockSize)) << good;

    for (const auto& f : failures)
        ASSERT_TRUE (worker.client.load (f.first, {}, rateHz, blockSize));

    for (size_t i = 0; i < failures.size(); ++i)
        EXPECT_EQ (worker.nextFailure(), std::optional<juce::String> (failures[i].second)) << "failure case " << i;

    EXPECT_FALSE (worker.client.waitFor (BenchEvent::Kind::loadFailed, 300).has_value());
}

TEST (HostedFormats, Lv2AmpGainInDbIsMeasured)
{
    // eg-amp's only parameter is its gain from -90 to +24 dB; a normalised
    // value v stands for -90 + 114 v dB.
    const float minus6Db = (float) ((-6.0 + 90.0) / 114.0);

    Worker worker;
    ASSERT_TRUE (worker.started);
    ASSERT_TRUE (worker.client.load (describe (lv2AmpUri), {}, rateHz, blockSize));
    ASSERT_TRUE (worker.client.setParameters ({ minus6Db }));

    for (auto report = worker.fullReport();; report = worker.fullReport())
    {
        ASSERT_NE (report, nullptr) << "no full pass at -6 dB";
        if (std::abs (report->loudnessGainDb) < 0.5f)
            continue;   // the pass at the default 0 dB, before the parameter arrived
        EXPECT_NEAR (report->loudnessGainDb, -6.0f, 0.05f);
        EXPECT_NEAR (report->analysis.magnitudeDb[gridPoints / 2], -6.0f, 0.05f);
        break;
    }
}

TEST (HostedFormats, LadspaAmpDelayAndFilterTruths)
{
    Worker worker;
    ASSERT_TRUE (worker.started);

    // amp: gain is the parameter's normalised value itself (bounded below
    // only), so 0.5 is -6.02 dB. The mono amplifier in the worker's
    // stereo-first bus set-up: its one channel still carries the result.
    for (const auto* amp : { "#amp_mono", "#amp_stereo" })
    {
        const auto report = worker.measure (describe (ladspaAmp + amp), ladspaState ({ 0.5f }));
        ASSERT_NE (report, nullptr) << amp;
        EXPECT_NEAR (report->loudnessGainDb, -6.02f, 0.05f) << amp;
        EXPECT_NEAR (report->analysis.magnitudeDb[0], -6.02f, 0.05f) << amp << " at 20 Hz";
        EXPECT_NEAR (report->analysis.magnitudeDb[gridPoints - 1], -6.02f, 0.05f) << amp << " at 20 kHz";
    }

    // delay: 5 s times the normalised delay, wet only. 2^-7 of 5 s is
    // 39.0625 ms, exactly 1875 samples at 48 kHz.
    {
        const auto report = worker.measure (describe (ladspaDelay), ladspaState ({ 1.0f / 128.0f, 1.0f }));
        ASSERT_NE (report, nullptr);
        ASSERT_TRUE (report->analysis.latencyFound);
        EXPECT_NEAR (report->analysis.latencySamples, 1875.0f, 0.1f);
        EXPECT_NEAR (report->loudnessGainDb, 0.0f, 0.1f);
    }

    // lpf: a one-pole low-pass whose response is 3.01 dB down at its cutoff;
    // the cutoff is half the sample rate times the normalised value, so
    // 1/24 is 1 kHz. Tolerance: 3 %, a grid step is 2.9 %.
    {
        const auto report = worker.measure (describe (ladspaFilter + "#lpf"), ladspaState ({ 1.0f / 24.0f }));
        ASSERT_NE (report, nullptr);
        EXPECT_NEAR (report->analysis.magnitudeDb[0], 0.0f, 0.1f) << "20 Hz passes";
        EXPECT_NEAR (crossingHz (*report, -3.01), 1000.0, 30.0);
    }
}

TEST (HostedFormats, LadspaStateOfAnotherSizeIsIgnored)
{
    // The state is one float per parameter. The delay has two; a block of
    // one float (the delay that gives 1875 samples) must not be half
    // applied, nor its missing second value read from past its end: the
    // delay keeps its defaults (1 s, half wet), so the latency found is the
    // dry path's 0.
    Worker worker;
    ASSERT_TRUE (worker.started);
    const auto report = worker.measure (describe (ladspaDelay), ladspaState ({ 1.0f / 128.0f }));
    ASSERT_NE (report, nullptr);
    EXPECT_TRUE (report->analysis.latencyFound);
    EXPECT_NEAR (report->analysis.latencySamples, 0.0f, 0.5f);
}

TEST (HostedFormats, LadspaPlugInRunsAtTheRateItIsMeasuredAt)
{
    // A LADSPA plug-in learns the rate only when it is instantiated; the
    // same normalised delay is 1875 samples at 48 kHz and 3750 at 96 kHz.
    for (const double rate : { 48000.0, 96000.0 })
    {
        Worker worker;
        ASSERT_TRUE (worker.started);
        ASSERT_TRUE (worker.client.setAudioSettings (rate, blockSize));
        ASSERT_TRUE (worker.client.load (describe (ladspaDelay), ladspaState ({ 1.0f / 128.0f, 1.0f }), rate, blockSize));
        const auto report = worker.fullReport();
        ASSERT_NE (report, nullptr) << rate;
        EXPECT_NEAR (report->analysis.latencySamples, (float) (rate * 5.0 / 128.0), 0.1f) << rate;
    }
}

#if defined (KESTROM_LV2_HALF_BUNDLE)
TEST (HostedFormats, Lv2BundleOutsideTheStandardFoldersIsFoundByTheWorkerThroughLv2Path)
{
    // The scan adds the bundle's folder to LV2_PATH; a worker started after
    // it inherits that and finds the plug-in there.
    const auto bundle = juce::File (KESTROM_LV2_HALF_BUNDLE);
    juce::String error;
    const auto found = findPlugins (bundle.getFullPathName(), error);
    ASSERT_EQ (found.size(), 1u) << error;
    EXPECT_EQ (found[0].description.fileOrIdentifier, "urn:kestrom:test:half");
    EXPECT_TRUE (juce::StringArray::fromTokens (std::getenv ("LV2_PATH"), ":", "").contains (bundle.getParentDirectory().getFullPathName()));

    Worker worker;
    const auto report = worker.measure (found[0].description, {});
    ASSERT_NE (report, nullptr);
    EXPECT_NEAR (report->loudnessGainDb, -6.02f, 0.05f);
}
#endif

} // namespace
} // namespace kestrom::testing
