/*
 * Turns an InspectionReport into plain-text lines for a person, one labelled line per measurement,
 * each label padded to a fixed column by line(). summariseReport writes the fixed measurements
 * first, then the views flagged as measured, then the later stages that have made progress, and
 * last a line naming the stages silentStages found silent. The helpers treat the report's floors
 * (-160 dB for levels, -120 dB for loudness, -200 dB for the sine spectrum) as "nothing there".
 * Before any array is read, its progress count is clamped to the array's capacity. silentStages
 * runs once per summary, and its pink-noise entry also decides how the loudness line reads.
 */
#include "tools/report_summary.h"

#include "inspector/status_texts.h"
#include "measure/frequency_grid.h"
#include "measure/level_amplitude.h"

#include <algorithm>
#include <cmath>

namespace kestrom
{

namespace
{

constexpr float floorDb = -160.0f;      // the report's floor for levels that were not there

// Formats a level with a sign and a unit; anything at or below the floor becomes a phrase instead
// of a number, so both the floor itself and -inf read "below -160 dB".
juce::String db (float value, int decimals = 1)
{
    if (value <= floorDb)
        return "below -160 dB";

    auto text = juce::String (value, decimals);

    if (text.startsWith ("-") && text.substring (1).containsOnly ("0."))   // a tiny negative value rounds to "-0.00"
        text = text.substring (1);

    // The sign is judged on the rounded text, so 0.04 at one decimal reads "0.0 dB", not "+0.0
    // dB", while 3.04 reads "+3.0 dB".
    return (text.getDoubleValue() > 0.0 ? "+" : "") + text + " dB";
}

juce::String ms (float value)
{
    // A negative time reads as "never reached"; any other time gets one decimal and "ms".
    return value < 0.0f ? juce::String ("never reached") : juce::String (value, 1) + " ms";
}

juce::String line (const char* label, const juce::String& text)
{
    // paddedRight only pads, so a label longer than 14 characters pushes its text right rather
    // than being cut.
    return juce::String (label).paddedRight (' ', 14) + text + "\n";
}

juce::String thdText (const AnalysisSnapshot& a)
{
    if (! a.harmonicsValid)
        return "not measured";

    const auto percent = a.thdPercent;
    // Percent to dB of amplitude: 1 % gives 20·log10(0.01) = -40 dB. Zero or negative percent
    // cannot be logged and goes to the floor, which db() prints as "below -160 dB".
    const auto asDb = percent > 0.0f ? 20.0f * std::log10 (percent / 100.0f) : floorDb;
    // Below 0.01 % five decimals are used so that small figures keep their digits, e.g. 0.00123 %
    // instead of 0.001 %.
    return juce::String (percent, percent < 0.01f ? 5 : 3) + " % (" + db (asDb) + ")";
}

juce::String eqText (const measure::EqFit& fit)
{
    if (! fit.valid)
        return "not fitted: too few valid points in the magnitude response";

    const auto sentence = fit.describe();
    // An empty description means no section was fitted, so the line starts with "Flat"; otherwise
    // the fitted sentence comes first, followed by the overall gain and the rms error of the fit.
    return (sentence.isNotEmpty() ? sentence + " Overall " : juce::String ("Flat, overall "))
           + db (fit.gainDb) + ", fits within " + juce::String (fit.rmsDb, 2) + " dB rms";
}

constexpr float loudnessFloorDb = -120.0f;    // the floor of the K-weighted loudness figures
constexpr float spectrumFloorDb = -200.0f;    // the floor of the test sine's spectrum

bool atFloor (const float* values, int count, float floor)
{
    // Returns true for a count of 0, since all_of over an empty range holds; most callers
    // therefore check their count is above zero first.
    return std::all_of (values, values + count, [floor] (float v) { return v <= floor; });
}

/** The stages whose output the worker found silent while their input was
    not, by the floors and flags it writes for them, named by their status
    texts. */
juce::StringArray silentStages (const InspectionReport& r)
{
    const auto& a = r.analysis;
    const auto& d = r.dynamics;
    const auto& k = r.key;
    // A stage whose input was already below the silence level is not expected to produce output,
    // so most checks first require an audible input level.
    const auto audible = [] (float levelDb) { return levelDb > measure::silenceLevelDb; };
    juce::StringArray stages;

    // Pink noise is judged by K-weighted loudness: above the -120 floor at the input, at or below
    // it at the output.
    if (r.inputLoudnessDb > loudnessFloorDb && r.outputLoudnessDb <= loudnessFloorDb)
        stages.add (statusText::pinkNoise);
    if (a.sineMeasured && audible (r.testLevelDb) && r.sineSpectrum.bins > 0
        && atFloor (r.sineSpectrum.levelDb, std::min (r.sineSpectrum.bins, sineSpectrumBins), spectrumFloorDb))
        stages.add (statusText::testSine);

    // Clamping keeps an out-of-range levelCount from reading past levelOutDb, and a count of 0
    // skips the check.
    const int levels = std::clamp (a.levelCount, 0, levelPoints);
    if (levels > 0 && atFloor (a.levelOutDb, levels, floorDb))
        stages.add (statusText::levelSweep);
    // Only both gains at the floor count here; when just one level is silent, dynamicsText reports
    // it instead.
    if (d.measured && audible (d.lowLevelDb) && d.lowGainDb <= floorDb && d.highGainDb <= floorDb)
        stages.add (statusText::stepResponse);
    if (k.sweepMeasured && audible (k.lowLevelDb) && atFloor (k.gainDb, keySteps, floorDb))
        stages.add (statusText::sidechainKey);
    if (d.measured && audible (r.testLevelDb) && ! r.imdMeasured)   // a completed full pass measures it unless silent
        stages.add (statusText::intermodulation);

    // The later stages, named without what their texts go on with.
    const auto later = [&stages] (const char* text) { stages.add (juce::String (text).trimCharactersAtEnd (", ")); };
    // The audio file is judged the same way as pink noise, by its own input and output loudness
    // against the -120 floor.
    if (r.programValid && r.programInputLoudnessDb > loudnessFloorDb && r.programOutputLoudnessDb <= loudnessFloorDb)
        later (statusText::audioFile);
    const int steps = std::clamp (r.settingDone, 0, settingStepsMax);
    // A negative settingIndex means no setting sweep took place; only the steps done are checked,
    // by their THD.
    if (r.settingIndex >= 0 && steps > 0 && atFloor (r.settingThdDb, steps, floorDb))
        later (statusText::settingSweep);
    const int points = std::clamp (r.distortion.done, 0, distortionPoints);
    if (points > 0 && audible (r.distortion.levelDb) && atFloor (r.distortion.gainDb, points, floorDb))
        later (statusText::distortionSweep);
    const int bands = std::clamp (r.levelMap.bandsDone, 0, levelMapBands);
    // The map counts as silent only when every level row is at the floor across all the bands
    // done.
    const auto mapSilent = [&r, bands]
    {
        for (const auto& row : r.levelMap.gainDb)
            if (! atFloor (row, bands, floorDb))
                return false;
        return true;
    };
    if (bands > 0 && mapSilent())
        later (statusText::levelMap);

    return stages;
}

juce::String dynamicsText (const DynamicsRun& d)
{
    // The gain text is built first because two of the branches below share it.
    const auto gains = db (d.lowGainDb, 2) + " at " + juce::String (d.lowLevelDb, 0) + " dBFS, " + db (d.highGainDb, 2)
                       + " at " + juce::String (d.highLevelDb, 0) + " dBFS";

    // Both gains at the floor means the output was silent at both levels, which reads the same as
    // no measurement.
    if (! d.measured || (d.lowGainDb <= floorDb && d.highGainDb <= floorDb))
        return "not measured";
    // A gain that does not depend on the level leaves no attack or release times to report.
    if (! d.levelDependent)
        return "gain does not depend on the level (" + gains + ")";
    if (d.lowGainDb <= floorDb || d.highGainDb <= floorDb)    // no time constants from a silent level
        return "gain " + gains + "; attack and release not measured";

    return "gain " + gains + "; attack " + ms (d.attack63Ms) + " (63 %), " + ms (d.attack90Ms) + " (90 %); release "
           + ms (d.release63Ms) + " (63 %), " + ms (d.release90Ms) + " (90 %)";
}

/** RT and EDT of the mid bands, pre-delay and C80. */
juce::String reverbText (const ReverbRun& v)
{
    const auto seconds = [] (float s) { return juce::String (s, 2) + " s"; };
    // RT relies on its own validity flag, whereas EDT is shown only when it is positive.
    return (v.rtValid ? "RT " + seconds (v.rt) : juce::String ("RT not measured"))
           + ", EDT " + (v.edt > 0.0f ? seconds (v.edt) : juce::String ("not measured"))
           + " (500 Hz and 1 kHz), pre-delay " + juce::String (v.preDelayMs, 1) + " ms, C80 " + db (v.c80Db)
           + (v.reverberant ? "" : ", not reverberant");
}

/** The branch m >= 2 of the highest-order model whose valid filter level peaks
    highest, with that level and where it lies. */
juce::String hammersteinText (const HammersteinRun& h)
{
    // harmonics is the model order, and the kernel arrays are indexed [order-1][branch-1][grid
    // point], so an order-3 model searches branches 2 and 3 of the third table.
    const int n = h.harmonics;
    if (n < 2 || n > hammersteinOrders)
        return "linear model only";

    int bestBranch = 0, bestPoint = 0;
    // Starts far below any real dB so that the first valid point always wins; a later point must
    // be strictly higher, so ties keep the earlier branch and point.
    float bestDb = -1.0e9f;
    for (int m = 2; m <= n; ++m)
        for (int j = 0; j < gridPoints; ++j)
            if (h.kernelValid[n - 1][m - 1][j] && h.kernelDb[n - 1][m - 1][j] > bestDb)
            {
                bestDb = h.kernelDb[n - 1][m - 1][j];
                bestBranch = m;
                bestPoint = j;
            }

    // No valid point was found in any branch above the first.
    if (bestBranch == 0)
        return "no branch above the linear one was measured";

    const auto hz = measure::gridFrequencyHz (bestPoint);
    // From 1 kHz up the value switches to kHz with two decimals, so 2500 Hz reads "2.50 kHz";
    // below that it shows whole hertz.
    const auto where = hz >= 1000.0 ? juce::String (hz / 1000.0, 2) + " kHz" : juce::String (hz, 0) + " Hz";
    return "strongest branch above the linear one: x^" + juce::String (bestBranch) + " at " + db (bestDb)
           + " (at " + where + ", order-" + juce::String (n) + " model)";
}

/** The smallest block size from which on every timed size keeps its load
    below 50 %. */
juce::String processingText (const ProcessingTimes& p)
{
    constexpr float loadLimit = 0.5f;
    int from = -1;
    // Walks down from the last index while loads stay under the limit, so from ends at the first
    // index of the unbroken run at the end: loads 0.9, 0.4, 0.3, 0.2 give from = 1. The first load
    // at or above the limit stops the walk, even if earlier indices fall below it again.
    for (int i = p.sizeCount - 1; i >= 0 && p.load[i] < loadLimit; --i)
        from = i;

    if (from < 0)
        return "no block size keeps the load below 50 %";

    return "load below 50 % from " + juce::String (p.blockSizes[from]) + " samples per block ("
           + juce::String (100.0f * p.load[from], 1) + " %, median " + juce::String (p.medianMs[from], 3) + " ms)";
}

//==============================================================================
// Later stages: one line each, only for the stages that ran.

juce::String hz (float value)
{
    // Below 1 kHz the value is rounded to whole hertz; from 1 kHz on it gets one decimal in kHz,
    // so 1500 reads "1.5 kHz".
    return value < 1000.0f ? juce::String (juce::roundToInt (value)) + " Hz" : juce::String (value / 1000.0f, 1) + " kHz";
}

juce::String distortionText (const DistortionSweep& d)
{
    // Silent points are counted separately and are never chosen as the worst; among the audible
    // ones, ties keep the earlier point.
    const int done = juce::jlimit (0, distortionPoints, d.done);
    int worst = -1, silent = 0;
    for (int l = 0; l < done; ++l)
    {
        if (d.gainDb[l] <= floorDb)
            ++silent;
        else if (worst < 0 || d.thdDb[l] > d.thdDb[worst])
            worst = l;
    }

    // The range runs from the first point to the last point done; with none done, both ends read
    // point 0.
    juce::String text = hz (d.frequencyHz[0]) + " to " + hz (d.frequencyHz[juce::jmax (0, done - 1)]) + " at "
                      + juce::String (d.levelDb, 0) + " dBFS";
    // A partial run states how many of its points were done.
    if (done < d.count)
        text << " (" << done << " of " << d.count << " points)";

    if (worst < 0)
        return text + ": output silent, not measured";

    text << ": worst THD " << db (d.thdDb[worst]) << " at " << hz (d.frequencyHz[worst]);
    if (silent > 0)
        text << "; output silent at " << silent << (silent == 1 ? " point" : " points");
    return text;
}

juce::String levelMapText (const LevelMap& m)
{
    const int done = juce::jlimit (0, levelMapBands, m.bandsDone);
    int silent = 0, thresholds = 0, lowest = -1, highest = -1;
    float smallestGain = 0.0f, largestGain = 0.0f;
    bool anyGain = false;

    // A band counts as silent only if all its levels are at the floor; audible gains from every
    // band feed one smallest/largest pair, which is used when no threshold was found.
    for (int b = 0; b < done; ++b)
    {
        bool allSilent = true;
        for (int s = 0; s < levelMapLevels; ++s)
        {
            if (m.gainDb[s][b] <= floorDb)
                continue;
            allSilent = false;
            // anyGain lets the first audible gain seed both extremes, rather than the 0 they start
            // at.
            smallestGain = anyGain ? juce::jmin (smallestGain, m.gainDb[s][b]) : m.gainDb[s][b];
            largestGain = anyGain ? juce::jmax (largestGain, m.gainDb[s][b]) : m.gainDb[s][b];
            anyGain = true;
        }
        silent += allSilent ? 1 : 0;

        if (m.thresholdFound[b] != 0)
        {
            ++thresholds;
            // lowest and highest are the indices of the bands with the lowest and highest
            // threshold found; ties keep the earlier band.
            if (lowest < 0 || m.thresholdDb[b] < m.thresholdDb[lowest])
                lowest = b;
            if (highest < 0 || m.thresholdDb[b] > m.thresholdDb[highest])
                highest = b;
        }
    }

    juce::String text;
    if (done < m.bandCount)
        text << "(" << done << " of " << m.bandCount << " bands) ";

    // This also holds when no band is done, since both counts are then 0.
    if (silent == done)
        return text + "output silent, not measured";

    const auto level = [&m] (int b) { return juce::String (m.thresholdDb[b], 1) + " dBFS at " + hz (m.centreHz[b]); };

    if (thresholds == 0)
        text << "gain does not depend on the level (" << db (smallestGain, 2) << " to " << db (largestGain, 2) << ")";
    else if (thresholds == 1)
        text << "threshold in 1 of " << done << " bands: " << level (lowest);
    else
        text << "threshold in " << thresholds << " of " << done << " bands: " << level (lowest) << " to " << level (highest);

    if (silent > 0)
        text << "; output silent in " << silent << (silent == 1 ? " band" : " bands");
    return text;
}

juce::String programText (const InspectionReport& r)
{
    // An error message replaces all of the figures.
    if (r.programError.isNotEmpty())
        return r.programName + ": " + r.programError;

    auto text = r.programName + " (" + juce::String (r.programSeconds, 1) + " s): ";
    // Uses the same -120 loudness floor as the silence check in silentStages.
    if (r.programOutputLoudnessDb <= -120.0f)
        return text + "output silent (loudness below -120 dB)";

    text << "loudness change " << db (r.programLoudnessGainDb, 2) << ", level slope ";
    text << (r.programAnalysis.levelSlopeValid ? juce::String (r.programAnalysis.levelSlope, 2) : juce::String ("not fitted"));
    return text;
}

juce::String settingText (const InspectionReport& r)
{
    // Lists only the steps done, each as its label and then "gain / THD".
    const int done = juce::jlimit (0, settingStepsMax, r.settingDone);
    auto text = r.settingName + " (gain / THD per step";
    if (done < r.settingSteps)
        text << ", " << done << " of " << r.settingSteps << " steps";
    text << "):";

    for (int k = 0; k < done; ++k)
    {
        text << (k == 0 ? " " : "; ") << r.settingLabels[k] << " ";
        // A silent step reads its gain down to the floors; it has no THD.
        text << db (r.settingGainDb[k]) << " / " << (r.settingThdDb[k] <= floorDb ? juce::String ("not measured") : db (r.settingThdDb[k]));
    }
    return text;
}

} // namespace

juce::String summariseReport (const InspectionReport& r, const measure::EqFit* eqFit)
{
    const auto& a = r.analysis;
    juce::String text;

    // The measured latency has two decimals because it can fall between samples; the reported
    // value is printed alongside so the two can be compared.
    if (a.latencyFound)
        text << line ("Latency", juce::String (a.latencySamples, 2) + " samples measured, "
                                 + juce::String (r.reportedLatency) + " reported, polarity "
                                 + (a.polarityInverted ? "inverted" : "normal"));
    else
        text << line ("Latency", "not found (reported " + juce::String (r.reportedLatency) + " samples)");

    // Computed once: its pink-noise entry reshapes the loudness line, and the whole list feeds the
    // last line.
    const auto silent = silentStages (r);
    const bool outputSilent = silent.contains (statusText::pinkNoise);
    // A silent output's loudness gain lies at or below its floors, and there
    // is nothing to gain-match for the null test.
    text << line ("Loudness gain", (outputSilent ? "below " : "") + db (r.loudnessGainDb, 2) + " (K-weighted), null residual "
                                   + (outputSilent ? juce::String ("not measured") : db (r.nullResidualDb)));
    // THD+N is shown when the harmonics are valid or when its own value lies above the floor.
    text << line ("Test tone", juce::String (r.testFrequencyHz, 1) + " Hz at " + juce::String (r.testLevelDb, 1)
                               + " dBFS: THD " + thdText (a) + ", THD+N "
                               + (a.harmonicsValid || r.thdNoiseDb > floorDb ? db (r.thdNoiseDb) : juce::String ("not measured")));
    text << line ("Noise floor", a.harmonicsValid ? db (a.noiseFloorDb) + " re the fundamental"
                                                  : juce::String ("not measured"));
    text << line ("Silence", r.silenceDb <= floorDb ? juce::String ("below -160 dBFS")
                                                    : juce::String (r.silenceDb, 1) + " dBFS");
    text << line ("IMD", r.imdMeasured ? "SMPTE " + db (r.imdSmpteDb) + ", twin-tone " + db (r.imdTwinToneDb)
                                       : juce::String ("not measured"));

    if (eqFit != nullptr)
        text << line ("EQ", eqText (*eqFit));

    text << line ("Dynamics", dynamicsText (r.dynamics));

    // The views appear only once they have been measured.
    if (r.reverb.measured)
        text << line ("Reverb", reverbText (r.reverb));
    if (r.hammerstein.measured)
        text << line ("Hammerstein", hammersteinText (r.hammerstein));
    if (r.processing.measured)
        text << line ("Processing", processingText (r.processing));

    // A later stage appears once it has started: it has a program result or error, at least one
    // setting step, THD point or map band.
    if (r.programValid || r.programError.isNotEmpty())
        text << line ("Audio file", programText (r));
    if (r.settingIndex >= 0 && r.settingDone > 0)
        text << line ("Setting sweep", settingText (r));
    if (r.distortion.count > 0 && r.distortion.done > 0)
        text << line ("THD sweep", distortionText (r.distortion));
    if (r.levelMap.bandCount > 0 && r.levelMap.bandsDone > 0)
        text << line ("Level map", levelMapText (r.levelMap));

    // The silent-stage line comes last and appears only when silentStages found something.
    if (! silent.isEmpty())
        text << line ("Output", "silent during " + silent.joinIntoString (", "));

    return text;
}

} // namespace kestrom
