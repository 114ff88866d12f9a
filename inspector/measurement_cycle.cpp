#include "inspector/inspector.h"

#include <algorithm>
#include <memory>

namespace kestrom
{

namespace
{
constexpr int loopWaitMs = 40;              // the loop wakes at least this often
constexpr double holdBackMs = 150.0;        // settings must be still this long before a full pass
constexpr int viewCount = 3;                // Hammerstein, reverb, processing time: bits 0..2 of viewsMask
constexpr int hammersteinView = 0;

void mergePreview (const InspectionReport& preview, InspectionReport& report);

/** Copies the records the later stages and views wrote into the published
    report, so that a full-pass publication does not wipe them. The
    setting-sweep results come along only while they belong to the parameter
    the sweep is set to. */
void carryLaterStages (const InspectionReport& from, InspectionReport& to, int sweepParameterIndex)
{
    to.programValid = from.programValid;
    to.programRuns = from.programRuns;
    to.programName = from.programName;
    to.programError = from.programError;
    to.programSeconds = from.programSeconds;
    to.programAnalysis = from.programAnalysis;
    to.programLoudnessGainDb = from.programLoudnessGainDb;
    to.programNullResidualDb = from.programNullResidualDb;
    to.programInputLoudnessDb = from.programInputLoudnessDb;
    to.programOutputLoudnessDb = from.programOutputLoudnessDb;
    to.distortion = from.distortion;
    to.levelMap = from.levelMap;
    to.hammerstein = from.hammerstein;
    to.reverb = from.reverb;
    to.processing = from.processing;

    if (from.settingIndex != sweepParameterIndex)
        return;

    to.settingIndex = from.settingIndex;
    to.settingName = from.settingName;
    to.settingSteps = from.settingSteps;
    to.settingDone = from.settingDone;
    std::copy (std::begin (from.settingLabels), std::end (from.settingLabels), std::begin (to.settingLabels));
    std::copy (std::begin (from.settingValues), std::end (from.settingValues), std::begin (to.settingValues));
    std::copy (std::begin (from.settingGainDb), std::end (from.settingGainDb), std::begin (to.settingGainDb));
    std::copy (std::begin (from.settingThdDb), std::end (from.settingThdDb), std::begin (to.settingThdDb));
    std::copy (std::begin (from.settingLatency), std::end (from.settingLatency), std::begin (to.settingLatency));
    std::copy (&from.settingCurves[0][0], &from.settingCurves[0][0] + settingStepsMax * gridPoints, &to.settingCurves[0][0]);
    std::copy (&from.settingValid[0][0], &from.settingValid[0][0] + settingStepsMax * gridPoints, &to.settingValid[0][0]);
}

} // namespace

//==============================================================================
void Inspector::run()
{
    while (! threadShouldExit())
    {
        wait (loopWaitMs);

        const int g = changeCounter.load();
        const bool current = g == measuredGeneration;

        // Current: only requested views that are out of date remain.
        if (current && ! viewsWanted())
            continue;

        // Previewed: the full pass waits until the settings have been still
        // for a while, so a burst of changes gets previews and one full pass.
        if (! current && g == previewGeneration
            && juce::Time::getMillisecondCounterHiRes() - lastChange.load() < holdBackMs)
            continue;

        const juce::ScopedLock sl (processorLock);
        adoptRequests();

        // Every request moves the counter as it is posted: a generation read
        // before the requests were taken may already be stale, and measuring
        // it would cost a pass nobody wants.
        if (changeCounter.load() != g)
            continue;

        if (processor == nullptr)
        {
            measuredGeneration = g;
            previewGeneration = g;
            continue;
        }

        measuringGeneration = g;

        if (current)
        {
            busy.store (true);
            runViews();
            busy.store (false);
            continue;
        }

        if (g != previewGeneration)
        {
            // Stale: a quick preview, published at once and never abandoned
            // for a settings change.
            busy.store (true);
            previewPass = true;
            auto r = std::make_unique<InspectionReport>();
            const bool completed = measure (*r, true);
            previewPass = false;
            busy.store (false);
            previewGeneration = g;

            if (completed && ! threadShouldExit())
            {
                publishPreview (*r);

                // The Hammerstein view follows every published preview, also
                // uninterrupted; its stamp is set whatever it returned, so the
                // full pass of this generation does not repeat it.
                if ((viewsMask.load() & (1 << hammersteinView)) != 0)
                {
                    busy.store (true);
                    previewPass = true;
                    measureHammerstein();
                    previewPass = false;
                    busy.store (false);
                    viewStamps[hammersteinView] = g;
                }
            }
        }
        else
        {
            busy.store (true);
            const double t0 = juce::Time::getMillisecondCounterHiRes();
            auto r = std::make_unique<InspectionReport>();
            const bool completed = measure (*r, false);
            busy.store (false);

            if (! completed)
                continue;   // gave up: nothing is published, the generation stays unmeasured

            r->measured = true;
            r->passMs = juce::Time::getMillisecondCounterHiRes() - t0;

            publish ([this, &r] (InspectionReport& published)
            {
                r->sequence = published.sequence + 1;
                carryLaterStages (published, *r, sweepParameterIndex.load());
                published = *r;
            });

            measuredGeneration = measuringGeneration;
            busy.store (true);
            measuredLatency = r->analysis.latencyFound ? (double) r->analysis.latencySamples : 0.0;

            // The later stages, each only after the one before it
            // completed: one that gave up (the settings moved on, or the
            // thread is stopping) skips the rest until the next full pass.
            const bool chainGoesOn = runViews()
                                  && measureProgram()
                                  && sweepSetting (r->testLevelDb, r->testFrequencyHz)
                                  && sweepDistortion (measuredLatency, r->testLevelDb);
            if (chainGoesOn)
                sweepLevels (measuredLatency);

            busy.store (false);
        }
    }
}

void Inspector::publishPreview (const InspectionReport& preview)
{
    publish ([&preview] (InspectionReport& report) { mergePreview (preview, report); });
}

namespace
{
/** What a preview publishes: its stages' results over the published
    report, whose full-pass-only fields stay. */
void mergePreview (const InspectionReport& preview, InspectionReport& report)
{
    // The level sweep belongs to the full pass: keep the published one.
    auto& a = report.analysis;
    float keptIn[levelPoints], keptOut[levelPoints];
    std::copy (std::begin (a.levelInDb), std::end (a.levelInDb), keptIn);
    std::copy (std::begin (a.levelOutDb), std::end (a.levelOutDb), keptOut);
    const auto keptCount = a.levelCount;
    const auto keptSlope = a.levelSlope;
    const auto keptSlopeValid = a.levelSlopeValid;

    a = preview.analysis;

    std::copy (std::begin (keptIn), std::end (keptIn), a.levelInDb);
    std::copy (std::begin (keptOut), std::end (keptOut), a.levelOutDb);
    a.levelCount = keptCount;
    a.levelSlope = keptSlope;
    a.levelSlopeValid = keptSlopeValid;

    report.loudnessGainDb = preview.loudnessGainDb;
    report.nullResidualDb = preview.nullResidualDb;
    report.inputLoudnessDb = preview.inputLoudnessDb;
    report.outputLoudnessDb = preview.outputLoudnessDb;
    report.thdNoiseDb = preview.thdNoiseDb;
    report.sineSpectrum = preview.sineSpectrum;
    report.reportedLatency = preview.reportedLatency;
    report.testFrequencyHz = preview.testFrequencyHz;
    report.testLevelDb = preview.testLevelDb;
    report.reserved = preview.reserved;

    ++report.sequence;
    report.measured = true;
    report.preview = true;
}
} // namespace

bool Inspector::viewsWanted() const
{
    const int mask = viewsMask.load();

    for (int i = 0; i < viewCount; ++i)
        if ((mask & (1 << i)) != 0
            && (viewStamps[i] != measuredGeneration || (i == hammersteinView && hammersteinDirty.load())))
            return true;

    return false;
}

bool Inspector::runViews()
{
    // In the order of the bits of viewsMask. A view that gives up keeps its
    // old stamp, so viewsWanted stays true and the loop tries it again.
    const auto runView = [this] (int i)
    {
        switch (i)
        {
            case 0:  return measureHammerstein();
            case 1:  return measureReverb();
            default: return measurePerformance();
        }
    };

    const int mask = viewsMask.load();

    for (int i = 0; i < viewCount; ++i)
    {
        const bool outOfDate = viewStamps[i] != measuredGeneration || (i == hammersteinView && hammersteinDirty.load());
        if ((mask & (1 << i)) == 0 || ! outOfDate)
            continue;

        if (! runView (i))
            return false;

        viewStamps[i] = measuredGeneration;
    }

    return true;
}

} // namespace kestrom
