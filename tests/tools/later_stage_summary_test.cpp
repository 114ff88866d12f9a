// The summary's lines for the later stages: present only when the stage
// ran, with its key figures, and "silent" or "not measured" rather than a
// figure where nothing came out.

#include "tools/report_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrom
{
namespace
{

// Fills a 43-point distortion sweep of which only the first `done` points count. Point l sits at
// 25·2^(l/6) Hz, so point 0 is 25 Hz and point 42 is 25·2^7 = 3200 Hz, the "25 Hz to 3.2 kHz" the
// summary should print. Point 16 is moved to 999.02 Hz so that it prints as "999 Hz".
void fillDistortion (InspectionReport& r, int done, float thdAt1k, bool silent)
{
    auto& d = r.distortion;
    d.count = 43;
    d.done = done;
    d.levelDb = -12.0f;
    for (int l = 0; l < 43; ++l)
    {
        d.frequencyHz[l] = 25.0f * std::pow (2.0f, (float) l / 6.0f);
        // -160 dB is the value every silent case uses for THD and gain, and the summary is
        // expected to print "silent" or "not measured" for it.
        d.thdDb[l] = silent ? -160.0f : -90.0f;
        d.gainDb[l] = silent ? -160.0f : 0.0f;
    }
    d.frequencyHz[16] = 999.02f;
    // A silent sweep ignores thdAt1k, so no point can stand out as the worst.
    if (! silent)
        d.thdDb[16] = thdAt1k;
}

// Fills a 31-band level map with the same gain at all 9 levels. Band b is centred at 20·2^(b/3)
// Hz, so band 30 is 20480 Hz ("20.5 kHz").
void fillMap (InspectionReport& r, float gainDb, int thresholdBands, bool silent)
{
    auto& m = r.levelMap;
    m.bandCount = m.bandsDone = 31;
    for (int b = 0; b < 31; ++b)
    {
        m.centreHz[b] = 20.0f * std::pow (2.0f, (float) b / 3.0f);
        for (int s = 0; s < 9; ++s)
            m.gainDb[s][b] = silent ? -160.0f : gainDb;
        m.thresholdFound[b] = b < thresholdBands ? 1 : 0;
        // Thresholds rise by 0.1 dB per band: -28.7 dBFS at band 0 and -25.7 dBFS at band 30, the
        // two ends the compressor case expects.
        m.thresholdDb[b] = b < thresholdBands ? -28.7f + 0.1f * (float) b : 0.0f;
    }
}

TEST (LaterStageSummary, EachStageThatRanGetsOneLine)
{
    struct Case
    {
        const char* what;
        std::function<void (InspectionReport&)> fill;
        // Substrings that must appear in the summary, and substrings that must not.
        std::vector<const char*> present, absent;
    };

    const std::vector<Case> cases {
        { "nothing ran", [] (InspectionReport&) {},
          {}, { "Audio file", "Setting sweep", "THD sweep", "Level map" } },
        { "a THD sweep", [] (InspectionReport& r) { fillDistortion (r, 43, -37.9f, false); },
          { "THD sweep     25 Hz to 3.2 kHz at -12 dBFS: worst THD -37.9 dB at 999 Hz" }, { "points)", "silent" } },
        { "an unfinished THD sweep", [] (InspectionReport& r) { fillDistortion (r, 5, -37.9f, false); },
          { "(5 of 43 points)", "worst THD -90.0 dB at 25 Hz" }, {} },
        { "a THD sweep of silence", [] (InspectionReport& r) { fillDistortion (r, 43, 0.0f, true); },
          { "THD sweep", "output silent, not measured", "Output        silent during the distortion sweep" }, { "worst" } },
        { "a level map of a wire", [] (InspectionReport& r) { fillMap (r, 0.0f, 0, false); },
          { "Level map     gain does not depend on the level (0.00 dB to 0.00 dB)" }, { "threshold" } },
        { "a compressor's map", [] (InspectionReport& r) { fillMap (r, -3.0f, 31, false); },
          { "threshold in 31 of 31 bands: -28.7 dBFS at 20 Hz to -25.7 dBFS at 20.5 kHz" }, { "does not depend" } },
        { "a map of silence", [] (InspectionReport& r) { fillMap (r, 0.0f, 0, true); },
          { "Level map     output silent, not measured", "silent during the level map" }, { "does not depend" } },
        { "an audio file", [] (InspectionReport& r)
          {
              r.programValid = true;
              r.programName = "song.flac";
              r.programSeconds = 30.0;
              r.programLoudnessGainDb = -6.02f;
              r.programOutputLoudnessDb = -30.0f;
              r.programAnalysis.levelSlope = 0.98f;
              r.programAnalysis.levelSlopeValid = true;
          },
          { "Audio file    song.flac (30.0 s): loudness change -6.02 dB, level slope 0.98" }, {} },
        { "an audio file that came out silent", [] (InspectionReport& r)
          {
              r.programValid = true;
              r.programName = "song.flac";
              r.programSeconds = 3.0;
              r.programInputLoudnessDb = -23.0f;
              r.programLoudnessGainDb = -97.0f;
          },
          { "song.flac (3.0 s): output silent", "silent during the audio file" }, { "loudness change" } },
        { "an unreadable audio file", [] (InspectionReport& r)
          {
              r.programName = "pipe.wav";
              r.programError = "Kestrom can't read that file.";
          },
          { "Audio file    pipe.wav: Kestrom can't read that file." }, {} },
        { "a setting sweep", [] (InspectionReport& r)
          {
              r.settingIndex = 0;
              r.settingName = "Gain";
              r.settingSteps = 3;
              r.settingDone = 2;
              r.settingLabels[0] = "-60.00 dB";
              r.settingGainDb[0] = -60.0f;
              r.settingThdDb[0] = -140.2f;
              r.settingLabels[1] = "-18.00 dB";
              r.settingGainDb[1] = -18.0f;
              // A THD of -160 dB at the second step is expected to print as "not measured" beside
              // its gain. The third step never ran, hence "2 of 3 steps".
              r.settingThdDb[1] = -160.0f;
          },
          { "Setting sweep Gain (gain / THD per step, 2 of 3 steps): -60.00 dB -60.0 dB / -140.2 dB; -18.00 dB -18.0 dB / not measured" },
          { "silent during the setting sweep" } },
        { "a setting sweep that muted at every step", [] (InspectionReport& r)
          {
              r.settingIndex = 0;
              r.settingName = "Mute";
              // Both steps ran, and both give -107 dB of gain, so the summary should call the
              // output silent during the setting sweep.
              r.settingSteps = r.settingDone = 2;
              r.settingGainDb[0] = r.settingGainDb[1] = -107.0f;
              r.settingThdDb[0] = r.settingThdDb[1] = -160.0f;
          },
          { "silent during the setting sweep" }, {} },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a fresh report, so fields set by one case cannot leak into the
        // next.
        auto r = std::make_unique<InspectionReport>();
        c.fill (*r);
        // Every check below is a substring match on this one summary text, and a failure prints
        // the whole text.
        const auto text = summariseReport (*r);
        for (const char* p : c.present)
            EXPECT_TRUE (text.contains (p)) << c.what << ": \"" << p << "\" not in:\n" << text;
        for (const char* a : c.absent)
            EXPECT_FALSE (text.contains (a)) << c.what << ": \"" << a << "\" in:\n" << text;
    }
}

} // namespace
} // namespace kestrom
