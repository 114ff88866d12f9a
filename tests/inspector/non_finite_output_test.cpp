#include "support/finite_scan.h"
#include "support/inspector_probe.h"
#include "support/test_processors.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

// Processors that output NaN, infinity or figures too loud for single
// precision, measured by a running Inspector through the whole cycle: every
// number of every record published is finite, and what could not be
// measured is flagged so.

namespace kestrom
{
namespace
{

using testing::RecordingProcessor;
using Buses = RecordingProcessor::Buses;

constexpr double patienceSeconds = 120.0;   // a full pass on a shared machine

struct BrokenCase
{
    const char* what;
    std::function<void (RecordingProcessor&)> breakIt;
    bool silentWhereBroken;     // its output reads as silence: nothing measured is valid
};

TEST (NonFiniteOutput, EveryPublishedNumberIsFiniteAndFlaggedInvalid)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    const std::vector<BrokenCase> cases {
        { "NaN everywhere", [nan] (RecordingProcessor& p) { p.transform = [nan] (float) { return nan; }; }, true },
        { "alternating infinities", [inf] (RecordingProcessor& p) { p.transform = [inf] (float x) { return x >= 0.0f ? inf : -inf; }; }, true },
        { "an unstable filter", [] (RecordingProcessor& p)
          {
              // s[n] = x[n] + 1.5 s[n-1], y[n] = s[n] - 0.5 s[n]: the state
              // overflows to infinity within a few hundred samples, and from
              // then on infinity minus infinity makes every output NaN.
              auto state = std::make_shared<std::vector<float>>();
              p.onBlock = [state] (juce::AudioBuffer<float>& b)
              {
                  state->resize ((size_t) b.getNumChannels(), 0.0f);
                  for (int c = 0; c < b.getNumChannels(); ++c)
                  {
                      auto& s = (*state)[(size_t) c];
                      for (int i = 0; i < b.getNumSamples(); ++i)
                      {
                          s = b.getSample (c, i) + 1.5f * s;
                          b.setSample (c, i, s - 0.5f * s);
                      }
                  }
              };
          }, true },
        { "the largest finite output", [] (RecordingProcessor& p)
          {
              p.transform = [] (float x) { return x >= 0.0f ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max(); };
          }, false },
    };

    for (const auto& c : cases)
    {
        Inspector inspector;
        auto owned = std::make_unique<RecordingProcessor> (
            Buses().withInput ("In", juce::AudioChannelSet::stereo())
                   .withOutput ("Out", juce::AudioChannelSet::stereo())
                   .withInput ("Side", juce::AudioChannelSet::stereo()));    // the key stage runs too
        c.breakIt (*owned);
        inspector.setPlugin (std::move (owned), 48000.0, 512);

        auto r = std::make_unique<InspectionReport>();
        const double end = juce::Time::getMillisecondCounterHiRes() + patienceSeconds * 1000.0;
        bool previewSeen = false;
        while (! (r->measured && ! r->preview) && juce::Time::getMillisecondCounterHiRes() < end)
        {
            inspector.getReport (*r);
            if (r->measured && r->preview && ! previewSeen)
            {
                previewSeen = true;
                EXPECT_EQ (testing::firstNonFinite (*r), "") << c.what << ", preview";
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        ASSERT_TRUE (r->measured && ! r->preview) << c.what << ": no full pass in time";
        EXPECT_TRUE (previewSeen) << c.what;
        EXPECT_EQ (testing::firstNonFinite (*r), "") << c.what;
        EXPECT_TRUE (r->dynamics.measured && r->key.measured) << c.what << ": the later stages of the pass ran";

        if (c.silentWhereBroken)
        {
            const auto& a = r->analysis;
            EXPECT_FALSE (a.latencyFound) << c.what;
            EXPECT_FALSE (a.harmonicsValid) << c.what;
            EXPECT_FALSE (a.evenOddValid) << c.what;
            EXPECT_EQ (std::count (std::begin (a.valid), std::end (a.valid), 1), 0) << c.what;
            EXPECT_EQ (r->outputLoudnessDb, -120.0f) << c.what;
            EXPECT_EQ (r->silenceDb, -160.0f) << c.what;
            EXPECT_FALSE (r->key.keyed) << c.what;
        }
    }
}

} // namespace
} // namespace kestrom
