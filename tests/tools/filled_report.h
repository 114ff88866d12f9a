/*
 * Inline functions that build one InspectionReport with every record set. fillSnapshot fills an
 * AnalysisSnapshot and is used for both the main pass and the program analysis. magnitudeDb is
 * shared with the setting curves, which scale its bump. Everything is inline in a header, so
 * several tests can include it.
 */
#pragma once

// A report with every record measured, filled in-process with simple known
// values, for the tests of what people read (the HTML page). The values are
// chosen so that each plot has a shape a test can find again: a bump in the
// magnitude, an invalid stretch, harmonics falling 5 dB each, and so on.

#include "measure/frequency_grid.h"
#include "report/inspection_report.h"

#include <cmath>
#include <memory>

namespace kestrom::filled
{

// The sample rate behind the trace sine and the block times, and the rate the page is given in the
// browser test.
constexpr double rate = 48000.0;
// Both ends are inclusive, so 16 points are invalid.
constexpr int invalidFrom = 200;       // grid points 200 .. 215 of the main pass are not valid
constexpr int invalidTo = 215;

/** Magnitude of the filled main pass at grid point j: +2 dB with a 4 dB
    bump centred on 1 kHz. */
inline float magnitudeDb (int j)
{
    // At 1 kHz octaves is 0 and the value is 2 + 4 = 6 dB. One octave away it is 2 + 4e^-1 ≈ 3.47
    // dB, and two octaves away about 2.07 dB.
    const double octaves = std::log2 (measure::gridFrequencyHz (j) / 1000.0);
    return (float) (2.0 + 4.0 * std::exp (-octaves * octaves));
}

inline void fillSnapshot (AnalysisSnapshot& a)
{
    a.latencyFound = true;
    a.latencySamples = 12.5f;

    for (int j = 0; j < gridPoints; ++j)
    {
        const bool valid = j < invalidFrom || j > invalidTo;
        a.magnitudeDb[j] = magnitudeDb (j);
        // A straight fall from 0 degrees at the first grid point to -90 at the last.
        a.phaseDeg[j] = (float) (-90.0 * j / (gridPoints - 1));
        // The invalid stretch also has low coherence, so the two agree.
        a.coherence[j] = valid ? 0.99f : 0.2f;
        a.valid[j] = valid ? 1 : 0;
        a.hasInput[j] = 1;
        a.outputDb[j] = -20.0f;
        a.residualDb[j] = -90.0f;
        // A narrow peak at grid points 118, 119 and 120 only.
        a.sineCurveDb[j] = std::abs (j - 119) < 2 ? -12.0f : -140.0f;
    }

    a.traceLength = tracePoints;
    a.traceScale = 0.3f;
    for (int i = 0; i < tracePoints; ++i)
    {
        // A 1 kHz sine at 48 kHz repeats every 48 samples. The output at half the input is -6 dB.
        a.inputTrace[i] = 0.25f * (float) std::sin (2.0 * 3.141592653589793 * 1000.0 * i / rate);
        a.outputTrace[i] = 0.5f * a.inputTrace[i];
    }

    for (int b = 0; b < shapeBins; ++b)
    {
        // The bin centres are spread evenly across -0.25 .. 0.25, and the output is half the
        // input.
        a.shapeIn[b] = -0.25f + 0.5f * (b + 0.5f) / shapeBins;
        a.shapeOut[b] = 0.5f * a.shapeIn[b];
        a.shapeValid[b] = 1;
    }

    // Levels run from -60 to 0 dB in 3 dB steps. The output is always 2 dB above the input, hence
    // slope 1.
    a.levelCount = 21;
    for (int i = 0; i < 21; ++i)
    {
        a.levelInDb[i] = -60.0f + 3.0f * i;
        a.levelOutDb[i] = a.levelInDb[i] + 2.0f;
    }
    a.levelSlope = 1.0f;
    a.levelSlopeValid = true;

    a.harmonicsValid = true;
    a.fundamentalHz = 1000.0f;
    for (int h = 0; h < harmonicCount; ++h)
        a.harmonicDb[h] = h == 0 ? 0.0f : -40.0f - 5.0f * h;
    a.noiseFloorDb = -120.0f;
    a.thdPercent = 1.0f;
    a.sineMeasured = true;
}

/** Every record measured. */
inline std::unique_ptr<InspectionReport> report()
{
    auto report = std::make_unique<InspectionReport>();
    auto& r = *report;
    r.measured = true;
    r.loudnessGainDb = 2.5f;
    r.thdNoiseDb = -39.0f;
    r.passMs = 4321.0;
    fillSnapshot (r.analysis);

    auto& d = r.dynamics;
    d.measured = true;
    d.levelDependent = true;
    d.lowGainDb = 0.0f;
    d.highGainDb = -6.0f;
    d.attack63Ms = 12.0f;
    d.attack90Ms = 30.0f;
    d.release63Ms = 150.0f;
    d.release90Ms = 400.0f;
    d.frameCount = 3249;
    for (int i = 0; i < d.frameCount; ++i)
    {
        // Frames are 2 ms apart, so 3249 frames span about 6.5 s. From 1 s the gain falls toward
        // -6 dB with a 12 ms time constant, reaching about -3.79 dB at 1.012 s, and it returns to
        // 0 at 2.5 s.
        const double t = i * 0.002;
        d.gainDb[i] = (float) (t >= 1.0 && t < 2.5 ? -6.0 * (1.0 - std::exp (-(t - 1.0) / 0.012)) : 0.0);
        d.outputDb[i] = -20.0f;
    }

    auto& k = r.key;
    k.measured = true;
    k.sweepMeasured = true;
    k.keyed = true;
    k.thresholdFound = true;
    k.thresholdDb = -30.0f;
    k.ratio = 4.0f;
    k.attack63Ms = 20.0f;
    k.release63Ms = 80.0f;
    for (int s = 0; s < keySteps; ++s)
    {
        k.keyLevelDb[s] = -60.0f + 3.0f * s;
        // Above -30 dB the gain drops 0.75 dB per dB, so the output rises a quarter dB per dB,
        // matching ratio 4. At a key level of -18 dB the gain is -9 dB.
        k.gainDb[s] = k.keyLevelDb[s] > -30.0f ? -0.75f * (k.keyLevelDb[s] + 30.0f) : 0.0f;
    }
    k.frameCount = 1499;
    for (int i = 0; i < k.frameCount; ++i)
        k.gainCurveDb[i] = i * 0.002 >= 0.5 && i * 0.002 < 2.0 ? -10.0f : 0.0f;

    auto& x = r.distortion;
    x.count = 12;
    x.done = 10;
    for (int i = 0; i < x.count; ++i)
    {
        x.frequencyHz[i] = (float) (25.0 * std::pow (2.0, i));
        // The frequencies double from 25 Hz. Only the first 10 (25 Hz .. 12.8 kHz) are done and
        // get values; the last two hold -160.
        x.thdDb[i] = i < x.done ? -80.0f + 2.0f * i : -160.0f;
        x.thdNoiseDb[i] = x.thdDb[i] + 3.0f;
        x.noiseFloorDb[i] = -110.0f;
        x.gainDb[i] = 0.0f;
    }

    auto& m = r.levelMap;
    m.bandCount = 31;
    m.bandsDone = 31;
    for (int l = 0; l < levelMapLevels; ++l)
        m.levelDb[l] = -48.0f + 6.0f * l;
    for (int b = 0; b < levelMapBands; ++b)
    {
        m.centreHz[b] = (float) (20.0 * std::pow (2.0, b / 3.0));
        for (int l = 0; l < levelMapLevels; ++l)
            m.gainDb[l][b] = b >= 15 ? std::min (0.0f, -0.5f * (m.levelDb[l] + 24.0f)) : 0.5f;
        m.thresholdFound[b] = b >= 15 ? 1 : 0;
        m.thresholdDb[b] = b >= 15 ? -22.0f : 0.0f;
        // Gain at the top level minus gain at the bottom level.
        m.gainChangeDb[b] = m.gainDb[levelMapLevels - 1][b] - m.gainDb[0][b];
    }

    r.settingIndex = 10;
    r.settingName = "Filter gain";
    r.settingSteps = 5;
    r.settingDone = 5;
    for (int s = 0; s < r.settingSteps; ++s)
    {
        r.settingLabels[s] = juce::String (-12 + 6 * s) + " dB";
        r.settingValues[s] = s / 4.0f;
        r.settingGainDb[s] = -1.0f + 0.5f * s;
        for (int j = 0; j < gridPoints; ++j)
        {
            // Each setting scales the 4 dB bump to its own label. At 1 kHz setting 0 gives -12 dB
            // and setting 4 gives +12 dB, and the flat 2 dB is removed.
            r.settingCurves[s][j] = (float) (-12 + 6 * s) * (magnitudeDb (j) - 2.0f) / 4.0f;
            r.settingValid[s][j] = 1;
        }
    }

    r.programValid = true;
    r.programRuns = 1;
    r.programName = "take.wav";
    r.programSeconds = 12.5;
    fillSnapshot (r.programAnalysis);

    auto& h = r.hammerstein;
    h.measured = true;
    h.harmonics = 3;
    for (int n = 0; n < h.harmonics; ++n)
        for (int j = 0; j < gridPoints; ++j)
        {
            // Only the kernel set for three harmonics (first index 2) is filled, each branch 20 dB
            // below the last.
            h.kernelDb[h.harmonics - 1][n][j] = -20.0f * n;
            h.kernelValid[h.harmonics - 1][n][j] = 1;
            h.harmonicDb[n][j] = n == 0 ? 0.0f : -30.0f - 10.0f * n;
            h.harmonicValid[n][j] = 1;
        }

    auto& v = r.reverb;
    v.measured = true;
    v.displaySeconds = 1.5f;
    for (int i = 0; i < reverbSlots; ++i)
    {
        // Slot centres span 1.5 s. The decay falls 60 dB per 0.8 s, so it is -30 dB at 0.4 s.
        const double t = (i + 0.5) * 1.5 / reverbSlots;
        v.decayDb[i] = (float) (-60.0 * t / 0.8);        // RT 0.8 s
        v.envelopeDb[i] = v.decayDb[i] - 3.0f;
    }
    for (int b = 0; b < reverbBands; ++b)
    {
        v.bandHz[b] = (float) (31.25 * std::pow (2.0, b));
        v.bandRt[b] = 0.8f;
        v.bandEdt[b] = 0.7f;
        // Bands double from 31.25 Hz, and from band 9 (16 kHz) up they are marked invalid.
        v.bandRtValid[b] = b < 9 ? 1 : 0;
        v.bandEdtValid[b] = b < 9 ? 1 : 0;
    }
    v.rt = 0.8f;
    v.edt = 0.7f;
    v.rtValid = true;
    v.preDelayMs = 20.0f;
    v.c80Db = 3.0f;
    v.reverberant = true;

    auto& p = r.processing;
    p.measured = true;
    p.sizeCount = 16;
    const int sizes[] = { 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 4096, 8192, 16384 };
    for (int i = 0; i < p.sizeCount; ++i)
    {
        p.blockSizes[i] = sizes[i];
        // Load is 0.05 + 1/size, and the median time is load × block duration. At 48 samples the
        // block is 1 ms and the load about 0.0708, giving about 0.0708 ms.
        const double blockMs = sizes[i] * 1000.0 / rate;
        p.load[i] = (float) (0.05 + 1.0 / sizes[i]);
        p.medianMs[i] = (float) (p.load[i] * blockMs);
        p.maxMs[i] = 2.0f * p.medianMs[i];
    }

    return report;
}

} // namespace kestrom::filled
