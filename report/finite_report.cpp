/*
 * Replaces every NaN or infinite number in an InspectionReport with a fixed fallback. Where a
 * validity flag vouches for a replaced figure, it clears that flag so the figure no longer counts
 * as measured. A single Replacer is passed through one helper per record and counts all
 * replacements. makeReportFinite calls the helpers for every part of the report and returns that
 * count. Fallbacks follow the kind of figure: dB floors for levels, 0 for frequencies and ratios,
 * and -1 ms for times that never occurred.
 */
#include "report/finite_report.h"

#include <cmath>
#include <cstdint>

namespace kestrom
{

// A record that gains a field must gain a line below: these sizes follow
// the layouts the codec checks, so a change stops here too.
static_assert (sizeof (AnalysisSnapshot) == 26760 && sizeof (DynamicsRun) == 26460 && sizeof (KeyRun) == 6212
               && sizeof (DistortionSweep) == 1164 && sizeof (LevelMap) == 1564 && sizeof (SineSpectrum) == 32780
               && sizeof (HammersteinRun) == 67212 && sizeof (ReverbRun) == 4972 && sizeof (ProcessingTimes) == 264,
               "a report record changed: make its new numbers finite here");

namespace
{
constexpr float levelFloorDb = -160.0f;         // levels, gains and grid curves
constexpr float deepFloorDb = -200.0f;          // the sine spectrum and the branch kernels
constexpr float loudnessFloorDb = -120.0f;      // loudness, the transfer noise ratio, even/odd figures
constexpr float hammersteinFloorDb = -100.0f;   // the Hammerstein sweep level: silence
constexpr float neverMs = -1.0f;                // a time that never occurred

/** Replaces non-finite numbers and counts them. Every call returns whether
    it replaced something, so that the caller can clear the flag that
    vouches for the figure; calls are combined with | so that all run. */
struct Replacer
{
    int replaced = 0;

    // Returns true only when it replaces. With a NaN and a fallback of -160, v becomes -160,
    // replaced goes from 0 to 1 and the call returns true.
    bool operator() (float& v, float fallback) noexcept
    {
        if (std::isfinite (v))
            return false;
        v = fallback;
        ++replaced;
        return true;
    }

    bool operator() (double& v, double fallback) noexcept
    {
        if (std::isfinite (v))
            return false;
        v = fallback;
        ++replaced;
        return true;
    }

    /** n values; where one is replaced, flags (when given) is cleared at the same index. */
    bool each (float* v, int n, float fallback, std::uint8_t* flags = nullptr) noexcept
    {
        // any stays true once a single entry is replaced. With n = 3 and only v[1] infinite, only
        // flags[1] becomes 0 and each returns true.
        bool any = false;
        for (int i = 0; i < n; ++i)
        {
            if ((*this) (v[i], fallback))
            {
                any = true;
                if (flags != nullptr)
                    flags[i] = 0;
            }
        }
        return any;
    }

    // The length comes from the array type, so plain arrays cannot be passed with a wrong count.
    template <size_t N>
    bool each (float (&v)[N], float fallback) noexcept
    {
        return each (v, (int) N, fallback);
    }
};

void snapshot (Replacer& fix, AnalysisSnapshot& a)
{
    // The single | evaluates both fixes even when the first one already replaced, so a NaN
    // confidence is still cleaned; || would skip it. If either number was bad, polarity is
    // withdrawn together with latencyFound.
    if (fix (a.latencySamples, 0.0f) | fix (a.latencyConfidence, 0.0f))
    {
        a.latencyFound = false;
        a.polarityInverted = false;
    }

    for (int j = 0; j < gridPoints; ++j)
    {
        // One bad number at grid point j clears both valid[j] and added[j] and leaves the other
        // points alone.
        if (fix (a.magnitudeDb[j], levelFloorDb) | fix (a.phaseDeg[j], 0.0f) | fix (a.residualDb[j], levelFloorDb)
            | fix (a.outputDb[j], levelFloorDb) | fix (a.coherence[j], 0.0f))
        {
            a.valid[j] = 0;
            a.added[j] = 0;
        }
    }

    fix (a.noiseRatioDb, loudnessFloorDb);
    fix.each (a.inputTrace, 0.0f);
    fix.each (a.outputTrace, 0.0f);
    fix (a.traceScale, 1.0f);

    // A bad value in either shape array withdraws only that bin's flag.
    for (int b = 0; b < shapeBins; ++b)
        if (fix (a.shapeIn[b], 0.0f) | fix (a.shapeOut[b], 0.0f))
            a.shapeValid[b] = 0;

    // Both level arrays and the slope share one flag, so a single bad entry anywhere clears
    // levelSlopeValid.
    if (fix.each (a.levelInDb, levelFloorDb) | fix.each (a.levelOutDb, levelFloorDb) | fix (a.levelSlope, 1.0f))
        a.levelSlopeValid = false;

    if (fix (a.evenDb, loudnessFloorDb) | fix (a.oddDb, loudnessFloorDb))
        a.evenOddValid = false;

    // A bad harmonic figure also clears evenOddValid, so the even/odd figures are withdrawn even
    // when evenDb and oddDb themselves were finite.
    if (fix (a.fundamentalHz, 0.0f) | fix.each (a.harmonicDb, levelFloorDb) | fix (a.thdPercent, 0.0f))
    {
        a.harmonicsValid = false;
        a.evenOddValid = false;
    }

    fix (a.noiseFloorDb, levelFloorDb);
    fix (a.spurDb, levelFloorDb);
    fix.each (a.sineCurveDb, levelFloorDb);
}

void dynamics (Replacer& fix, DynamicsRun& d)
{
    fix (d.lowLevelDb, levelFloorDb);
    fix (d.highLevelDb, levelFloorDb);

    if (fix (d.lowGainDb, levelFloorDb) | fix (d.highGainDb, levelFloorDb))
        d.levelDependent = false;

    // Each time falls back to neverMs, the value that stands for an event that never occurred.
    for (float* t : { &d.attack63Ms, &d.attack90Ms, &d.release63Ms, &d.release90Ms, &d.burstRecovery63Ms })
        fix (*t, neverMs);

    fix (d.burstDropDb, 0.0f);

    if (fix (d.sineGainDb, levelFloorDb) | fix (d.noiseGainDb, levelFloorDb))
        d.crestTested = false;

    fix.each (d.gainDb, levelFloorDb);
    fix.each (d.outputDb, levelFloorDb);
}

void key (Replacer& fix, KeyRun& k)
{
    fix (k.lowLevelDb, levelFloorDb);
    fix (k.highLevelDb, levelFloorDb);
    fix.each (k.keyLevelDb, levelFloorDb);

    // A bad gain entry withdraws both keyed and thresholdFound. The next check also clears
    // thresholdFound when the threshold or the ratio is bad.
    if (fix.each (k.gainDb, levelFloorDb))
    {
        k.keyed = false;
        k.thresholdFound = false;
    }

    if (fix (k.thresholdDb, 0.0f) | fix (k.ratio, 0.0f))
        k.thresholdFound = false;

    fix (k.keyOffGainDb, levelFloorDb);
    fix (k.keyOnGainDb, levelFloorDb);
    fix (k.attack63Ms, neverMs);
    fix (k.release63Ms, neverMs);
    fix.each (k.gainCurveDb, levelFloorDb);
}

void distortion (Replacer& fix, DistortionSweep& s)
{
    fix (s.levelDb, levelFloorDb);
    fix.each (s.frequencyHz, 0.0f);
    fix.each (s.thdDb, levelFloorDb);
    fix.each (s.thdNoiseDb, levelFloorDb);
    fix.each (s.spurDb, levelFloorDb);
    fix.each (s.noiseFloorDb, levelFloorDb);
    fix.each (s.gainDb, levelFloorDb);
}

void levelMap (Replacer& fix, LevelMap& m)
{
    fix.each (m.centreHz, 0.0f);
    fix.each (m.levelDb, levelFloorDb);
    fix.each (&m.gainDb[0][0], levelMapLevels * levelMapBands, levelFloorDb);
    // thresholdFound serves as a per-band flag array here and is cleared at each band whose
    // threshold was replaced.
    fix.each (m.thresholdDb, levelMapBands, 0.0f, m.thresholdFound);
    fix.each (m.gainChangeDb, 0.0f);
}

void sineSpectrum (Replacer& fix, SineSpectrum& s)
{
    fix (s.binHz, 0.0f);
    fix.each (s.levelDb, deepFloorDb);
}

void hammerstein (Replacer& fix, HammersteinRun& h)
{
    fix (h.levelDb, hammersteinFloorDb);
    // The arrays are walked flat: index i of harmonicDb pairs with index i of harmonicValid, which
    // requires both to have the same shape. The same holds for the kernels.
    fix.each (&h.harmonicDb[0][0], hammersteinOrders * gridPoints, levelFloorDb, &h.harmonicValid[0][0]);
    fix.each (&h.kernelDb[0][0][0], hammersteinOrders * hammersteinOrders * gridPoints, deepFloorDb,
              &h.kernelValid[0][0][0]);
}

void reverb (Replacer& fix, ReverbRun& r)
{
    fix (r.displaySeconds, 1.0f);
    fix.each (r.envelopeDb, levelFloorDb);
    fix.each (r.decayDb, levelFloorDb);
    fix.each (r.bandHz, 0.0f);
    // Each band's RT and EDT have their own flag arrays, cleared only where that band's value was
    // replaced.
    fix.each (r.bandRt, reverbBands, 0.0f, r.bandRtValid);
    fix.each (r.bandEdt, reverbBands, 0.0f, r.bandEdtValid);

    if (fix (r.rt, 0.0f))
        r.rtValid = false;

    fix (r.edt, 0.0f);
    fix (r.preDelayMs, neverMs);
    fix (r.c80Db, 0.0f);
}

void processing (Replacer& fix, ProcessingTimes& p)
{
    fix.each (p.medianMs, neverMs);
    fix.each (p.maxMs, neverMs);
    fix.each (p.load, 0.0f);
}
} // namespace

// Returns the total number of replacements across the report. A result of 0 means every number was
// already finite and no flag was touched.
int makeReportFinite (InspectionReport& r) noexcept
{
    Replacer fix;

    snapshot (fix, r.analysis);
    fix (r.loudnessGainDb, 0.0f);
    fix (r.nullResidualDb, 0.0f);
    fix (r.inputLoudnessDb, loudnessFloorDb);
    fix (r.outputLoudnessDb, loudnessFloorDb);
    fix (r.silenceDb, levelFloorDb);
    fix (r.thdNoiseDb, 0.0f);
    fix (r.imdSmpteDb, levelFloorDb);
    fix (r.imdTwinToneDb, levelFloorDb);
    dynamics (fix, r.dynamics);
    key (fix, r.key);
    distortion (fix, r.distortion);
    levelMap (fix, r.levelMap);

    fix.each (r.settingValues, 0.0f);
    fix.each (r.settingGainDb, levelFloorDb);
    fix.each (r.settingThdDb, 0.0f);
    fix.each (r.settingLatency, 0.0f);
    // The setting curves are walked flat against settingValid, one flag per curve point.
    fix.each (&r.settingCurves[0][0], settingStepsMax * gridPoints, levelFloorDb, &r.settingValid[0][0]);

    sineSpectrum (fix, r.sineSpectrum);
    hammerstein (fix, r.hammerstein);
    reverb (fix, r.reverb);
    processing (fix, r.processing);

    // programSeconds and passMs are doubles and go through the double overload.
    fix (r.programSeconds, 0.0);
    snapshot (fix, r.programAnalysis);
    fix (r.programLoudnessGainDb, 0.0f);
    fix (r.programNullResidualDb, 0.0f);
    fix (r.programInputLoudnessDb, loudnessFloorDb);
    fix (r.programOutputLoudnessDb, loudnessFloorDb);

    // The settings a pass echoes are finite once the Inspector's setters
    // have held them to their ranges; a fresh report's values otherwise.
    fix (r.testFrequencyHz, 1000.0f);
    fix (r.testLevelDb, -12.0f);
    fix (r.passMs, 0.0);

    return fix.replaced;
}

} // namespace kestrom
