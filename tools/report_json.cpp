/*
 * Turns an InspectionReport into a tree of juce::var objects and arrays, which reportJsonText then
 * writes as JSON text. Each record in the report has its own builder in the anonymous namespace,
 * and each builder returns an object assembled property by property with ObjectBuilder;
 * reportToJson nests these in a fixed order. Where a record stores its own count, that count is
 * clamped with filled before it sizes an array, so an out-of-range count cannot read past the
 * fixed storage; arrays sized by constants are written in full. Non-finite numbers become empty
 * vars, because JSON has no NaN or infinity. The EQ fit is appended only when a caller passes one.
 */
#include "tools/report_json.h"
#include "tools/response_eq.h"

#include "measure/frequency_grid.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestrom
{

namespace
{

/** A float as the double nearest its shortest decimal form, so that -12.3f
    is written as -12.3 rather than -12.300000190734863. */
juce::var number (float value)
{
    // NaN and infinity are turned into an empty var here, before to_chars could spell them out as
    // text.
    if (! std::isfinite (value))
        return {};

    // The shortest form of any float is far shorter than 32 characters; the last byte is held back
    // for the terminator written after the digits.
    char text[32];
    // std::to_chars for a float with no format argument writes the shortest text that reads back
    // as the same float, for example "-12.3".
    const auto end = std::to_chars (text, text + sizeof (text) - 1, value).ptr;
    *end = 0;
    // Parsing that text back as a double gives the double nearest the short decimal: "-12.3"
    // becomes -12.3 rather than the float's exact widened value.
    return std::strtod (text, nullptr);
}

// A double is kept exactly as it is; only non-finite values are replaced by an empty var.
juce::var number (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

juce::var integer (std::int32_t value)
{
    return juce::var ((int) value);
}

juce::var flag (bool value)
{
    return juce::var (value);
}

/** A count from the wire, kept within the array it counts. */
int filled (std::int32_t count, int capacity)
{
    // A negative count gives 0, and a count larger than the storage gives the capacity: with
    // capacity 512, a count of 900 reads only 512 values.
    return juce::jlimit (0, capacity, (int) count);
}

juce::var floats (const float* values, int count)
{
    juce::Array<juce::var> list;
    // Reserving once avoids regrowing the array while it is filled; a count of zero leaves the
    // list empty.
    list.ensureStorageAllocated (count);

    for (int i = 0; i < count; ++i)
        list.add (number (values[i]));

    return list;
}

juce::var flags (const std::uint8_t* values, int count)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (count);

    for (int i = 0; i < count; ++i)
        list.add (values[i] != 0 ? 1 : 0);

    return list;
}

juce::var integers (const std::int32_t* values, int count)
{
    juce::Array<juce::var> list;

    for (int i = 0; i < count; ++i)
        list.add (integer (values[i]));

    return list;
}

// Converts each of the first rowCount rows of a table with convert. Because convert may itself
// call rows, the same helper handles two-dimensional and three-dimensional tables.
template <typename Row, typename Convert>
juce::var rows (const Row* table, int rowCount, Convert convert)
{
    juce::Array<juce::var> list;

    for (int r = 0; r < rowCount; ++r)
        list.add (convert (table[r]));

    return list;
}

/** Builds one JSON object property by property. */
class ObjectBuilder
{
public:
    // setProperty replaces any earlier value with the same name. Returning the builder lets calls
    // chain.
    ObjectBuilder& add (const char* name, const juce::var& value)
    {
        object->setProperty (name, value);
        return *this;
    }

    // The var takes its own reference to the reference-counted object, so the result stays valid
    // after the builder is gone.
    juce::var done() { return juce::var (object.get()); }

private:
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };
};

// Arrays over the frequency grid and the shape bins are always written at full length. The two
// traces and the level lists are cut to their stored counts, while the raw traceLength and
// levelCount are still written as they were, so a reader can see when a count was clamped.
juce::var snapshotJson (const AnalysisSnapshot& a)
{
    const int traces = filled (a.traceLength, tracePoints);
    const int levels = filled (a.levelCount, levelPoints);

    return ObjectBuilder()
        .add ("latencyFound", flag (a.latencyFound))
        .add ("latencySamples", number (a.latencySamples))
        .add ("polarityInverted", flag (a.polarityInverted))
        .add ("latencyConfidence", number (a.latencyConfidence))
        .add ("magnitudeDb", floats (a.magnitudeDb, gridPoints))
        .add ("phaseDeg", floats (a.phaseDeg, gridPoints))
        .add ("residualDb", floats (a.residualDb, gridPoints))
        .add ("outputDb", floats (a.outputDb, gridPoints))
        .add ("valid", flags (a.valid, gridPoints))
        .add ("coherence", floats (a.coherence, gridPoints))
        .add ("hasInput", flags (a.hasInput, gridPoints))
        .add ("added", flags (a.added, gridPoints))
        .add ("noiseRatioDb", number (a.noiseRatioDb))
        .add ("inputTrace", floats (a.inputTrace, traces))
        .add ("outputTrace", floats (a.outputTrace, traces))
        .add ("traceLength", integer (a.traceLength))
        .add ("traceScale", number (a.traceScale))
        .add ("shapeIn", floats (a.shapeIn, shapeBins))
        .add ("shapeOut", floats (a.shapeOut, shapeBins))
        .add ("shapeValid", flags (a.shapeValid, shapeBins))
        .add ("levelInDb", floats (a.levelInDb, levels))
        .add ("levelOutDb", floats (a.levelOutDb, levels))
        .add ("levelCount", integer (a.levelCount))
        .add ("levelSlope", number (a.levelSlope))
        .add ("levelSlopeValid", flag (a.levelSlopeValid))
        .add ("evenDb", number (a.evenDb))
        .add ("oddDb", number (a.oddDb))
        .add ("evenOddValid", flag (a.evenOddValid))
        .add ("spareFlag", flag (a.spareFlag))
        .add ("harmonicsValid", flag (a.harmonicsValid))
        .add ("fundamentalHz", number (a.fundamentalHz))
        .add ("harmonicDb", floats (a.harmonicDb, harmonicCount))
        .add ("noiseFloorDb", number (a.noiseFloorDb))
        .add ("thdPercent", number (a.thdPercent))
        .add ("spurDb", number (a.spurDb))
        .add ("sineCurveDb", floats (a.sineCurveDb, gridPoints))
        .add ("sineMeasured", flag (a.sineMeasured))
        .done();
}

// The gain and output curves are cut to frameCount, clamped to dynamicsFrames; every other field
// is a single value.
juce::var dynamicsJson (const DynamicsRun& d)
{
    const int frames = filled (d.frameCount, dynamicsFrames);

    return ObjectBuilder()
        .add ("measured", flag (d.measured))
        .add ("levelDependent", flag (d.levelDependent))
        .add ("lowLevelDb", number (d.lowLevelDb))
        .add ("highLevelDb", number (d.highLevelDb))
        .add ("lowGainDb", number (d.lowGainDb))
        .add ("highGainDb", number (d.highGainDb))
        .add ("attack63Ms", number (d.attack63Ms))
        .add ("attack90Ms", number (d.attack90Ms))
        .add ("release63Ms", number (d.release63Ms))
        .add ("release90Ms", number (d.release90Ms))
        .add ("burstRecovery63Ms", number (d.burstRecovery63Ms))
        .add ("burstDropDb", number (d.burstDropDb))
        .add ("crestTested", flag (d.crestTested))
        .add ("sineGainDb", number (d.sineGainDb))
        .add ("noiseGainDb", number (d.noiseGainDb))
        .add ("frameCount", integer (d.frameCount))
        .add ("gainDb", floats (d.gainDb, frames))
        .add ("outputDb", floats (d.outputDb, frames))
        .done();
}

// The key-level and gain arrays always hold keySteps entries. Only the gain curve follows a stored
// count, frameCount, which is clamped to keyFrames.
juce::var keyJson (const KeyRun& k)
{
    return ObjectBuilder()
        .add ("measured", flag (k.measured))
        .add ("sweepMeasured", flag (k.sweepMeasured))
        .add ("keyed", flag (k.keyed))
        .add ("lowLevelDb", number (k.lowLevelDb))
        .add ("highLevelDb", number (k.highLevelDb))
        .add ("keyLevelDb", floats (k.keyLevelDb, keySteps))
        .add ("gainDb", floats (k.gainDb, keySteps))
        .add ("thresholdFound", flag (k.thresholdFound))
        .add ("thresholdDb", number (k.thresholdDb))
        .add ("ratio", number (k.ratio))
        .add ("keyOffGainDb", number (k.keyOffGainDb))
        .add ("keyOnGainDb", number (k.keyOnGainDb))
        .add ("attack63Ms", number (k.attack63Ms))
        .add ("release63Ms", number (k.release63Ms))
        .add ("frameCount", integer (k.frameCount))
        .add ("gainCurveDb", floats (k.gainCurveDb, filled (k.frameCount, keyFrames)))
        .done();
}

// count, clamped to distortionPoints, sizes all six per-point arrays; done is written raw beside
// it.
juce::var distortionJson (const DistortionSweep& d)
{
    const int points = filled (d.count, distortionPoints);

    return ObjectBuilder()
        .add ("count", integer (d.count))
        .add ("done", integer (d.done))
        .add ("levelDb", number (d.levelDb))
        .add ("frequencyHz", floats (d.frequencyHz, points))
        .add ("thdDb", floats (d.thdDb, points))
        .add ("thdNoiseDb", floats (d.thdNoiseDb, points))
        .add ("spurDb", floats (d.spurDb, points))
        .add ("noiseFloorDb", floats (d.noiseFloorDb, points))
        .add ("gainDb", floats (d.gainDb, points))
        .done();
}

// gainDb is written as levelMapLevels rows, each cut to the clamped band count. For example, with
// bandCount 5 every row holds 5 numbers, however many bands the storage has room for.
juce::var levelMapJson (const LevelMap& m)
{
    const int bands = filled (m.bandCount, levelMapBands);

    return ObjectBuilder()
        .add ("bandCount", integer (m.bandCount))
        .add ("bandsDone", integer (m.bandsDone))
        .add ("centreHz", floats (m.centreHz, bands))
        .add ("levelDb", floats (m.levelDb, levelMapLevels))
        .add ("gainDb", rows (m.gainDb, levelMapLevels, [bands] (const float (&row)[levelMapBands])
                              { return floats (row, bands); }))
        .add ("thresholdFound", flags (m.thresholdFound, bands))
        .add ("thresholdDb", floats (m.thresholdDb, bands))
        .add ("gainChangeDb", floats (m.gainChangeDb, bands))
        .done();
}

// Only the first bins levels are written, after bins is clamped to sineSpectrumBins.
juce::var sineSpectrumJson (const SineSpectrum& s)
{
    return ObjectBuilder()
        .add ("binHz", number (s.binHz))
        .add ("bins", integer (s.bins))
        .add ("levelDb", floats (s.levelDb, filled (s.bins, sineSpectrumBins)))
        .done();
}

// The aliases name fixed-size row and table types, so the lambdas can take rows by reference to
// their exact array type. harmonicDb and harmonicValid are orders by grid points. kernelDb and
// kernelValid nest one level deeper: orders by orders by grid points.
juce::var hammersteinJson (const HammersteinRun& h)
{
    using GridRow = float[gridPoints];
    using FlagRow = std::uint8_t[gridPoints];
    using GridTable = GridRow[hammersteinOrders];
    using FlagTable = FlagRow[hammersteinOrders];

    // Both row converters write the whole grid width, since these tables carry no count of their
    // own.
    const auto gridRow = [] (const GridRow& row) { return floats (row, gridPoints); };
    const auto flagRow = [] (const FlagRow& row) { return flags (row, gridPoints); };

    return ObjectBuilder()
        .add ("measured", flag (h.measured))
        .add ("harmonics", integer (h.harmonics))
        .add ("levelDb", number (h.levelDb))
        .add ("harmonicDb", rows (h.harmonicDb, hammersteinOrders, gridRow))
        .add ("harmonicValid", rows (h.harmonicValid, hammersteinOrders, flagRow))
        .add ("kernelDb", rows (h.kernelDb, hammersteinOrders, [&] (const GridTable& order)
                                { return rows (order, hammersteinOrders, gridRow); }))
        .add ("kernelValid", rows (h.kernelValid, hammersteinOrders, [&] (const FlagTable& order)
                                   { return rows (order, hammersteinOrders, flagRow); }))
        .done();
}

// Every array here has a fixed size, so nothing is clamped; the validity flags are written beside
// the values they qualify.
juce::var reverbJson (const ReverbRun& r)
{
    return ObjectBuilder()
        .add ("measured", flag (r.measured))
        .add ("displaySeconds", number (r.displaySeconds))
        .add ("envelopeDb", floats (r.envelopeDb, reverbSlots))
        .add ("decayDb", floats (r.decayDb, reverbSlots))
        .add ("bandHz", floats (r.bandHz, reverbBands))
        .add ("bandRt", floats (r.bandRt, reverbBands))
        .add ("bandEdt", floats (r.bandEdt, reverbBands))
        .add ("bandRtValid", flags (r.bandRtValid, reverbBands))
        .add ("bandEdtValid", flags (r.bandEdtValid, reverbBands))
        .add ("rt", number (r.rt))
        .add ("edt", number (r.edt))
        .add ("rtValid", flag (r.rtValid))
        .add ("preDelayMs", number (r.preDelayMs))
        .add ("c80Db", number (r.c80Db))
        .add ("reverberant", flag (r.reverberant))
        .done();
}

// sizeCount, clamped to timedBlockSizes, sizes all four arrays, so a block size and its timings
// share an index.
juce::var processingJson (const ProcessingTimes& p)
{
    const int sizes = filled (p.sizeCount, timedBlockSizes);

    return ObjectBuilder()
        .add ("measured", flag (p.measured))
        .add ("sizeCount", integer (p.sizeCount))
        .add ("blockSizes", integers (p.blockSizes, sizes))
        .add ("medianMs", floats (p.medianMs, sizes))
        .add ("maxMs", floats (p.maxMs, sizes))
        .add ("load", floats (p.load, sizes))
        .done();
}

// Lists the frequency of each grid index, so a reader can pair every grid-sized array with its
// frequencies; these doubles bypass the finite check.
juce::var gridJson()
{
    juce::Array<juce::var> list;

    for (int j = 0; j < gridPoints; ++j)
        list.add (measure::gridFrequencyHz (j));

    return list;
}

// Each band is written both as its numeric type and as a text kind from eqBandKind, with the fit's
// own sentence from describe at the end.
juce::var eqFitJson (const measure::EqFit& fit)
{
    juce::Array<juce::var> bands;

    for (const auto& band : fit.bands)
        bands.add (ObjectBuilder()
                       .add ("type", integer (band.type))
                       .add ("kind", eqBandKind (band))
                       .add ("frequencyHz", number (band.frequency))
                       .add ("gainDb", number (band.gainDb))
                       .add ("q", number (band.q))
                       .done());

    return ObjectBuilder()
        .add ("valid", flag (fit.valid))
        .add ("gainDb", number (fit.gainDb))
        .add ("bands", bands)
        .add ("rmsDb", number (fit.rmsDb))
        .add ("sentence", fit.describe())
        .done();
}

} // namespace

// settingSteps, clamped to settingStepsMax, sizes the labels, values, per-step figures and the
// per-step curve rows. Each curve row is still written at full grid width.
juce::var reportToJson (const InspectionReport& r, const measure::EqFit* eqFit)
{
    const int steps = filled (r.settingSteps, settingStepsMax);
    juce::Array<juce::var> labels;

    for (int k = 0; k < steps; ++k)
        labels.add (r.settingLabels[k]);

    // The builder is kept in a variable so the optional eqFit property can be added after the
    // fixed chain.
    ObjectBuilder json;
    json.add ("gridFrequencyHz", gridJson())
        .add ("analysis", snapshotJson (r.analysis))
        .add ("measured", flag (r.measured))
        .add ("loudnessGainDb", number (r.loudnessGainDb))
        .add ("nullResidualDb", number (r.nullResidualDb))
        .add ("inputLoudnessDb", number (r.inputLoudnessDb))
        .add ("outputLoudnessDb", number (r.outputLoudnessDb))
        .add ("silenceDb", number (r.silenceDb))
        .add ("thdNoiseDb", number (r.thdNoiseDb))
        .add ("imdMeasured", flag (r.imdMeasured))
        .add ("imdSmpteDb", number (r.imdSmpteDb))
        .add ("imdTwinToneDb", number (r.imdTwinToneDb))
        .add ("dynamics", dynamicsJson (r.dynamics))
        .add ("key", keyJson (r.key))
        .add ("distortion", distortionJson (r.distortion))
        .add ("levelMap", levelMapJson (r.levelMap))
        .add ("settingIndex", integer (r.settingIndex))
        .add ("settingName", r.settingName)
        .add ("settingSteps", integer (r.settingSteps))
        .add ("settingDone", integer (r.settingDone))
        .add ("settingLabels", labels)
        .add ("settingValues", floats (r.settingValues, steps))
        .add ("settingGainDb", floats (r.settingGainDb, steps))
        .add ("settingThdDb", floats (r.settingThdDb, steps))
        .add ("settingLatency", floats (r.settingLatency, steps))
        .add ("settingCurves", rows (r.settingCurves, steps, [] (const float (&row)[gridPoints])
                                     { return floats (row, gridPoints); }))
        .add ("settingValid", rows (r.settingValid, steps, [] (const std::uint8_t (&row)[gridPoints])
                                    { return flags (row, gridPoints); }))
        .add ("sineSpectrum", sineSpectrumJson (r.sineSpectrum))
        .add ("hammerstein", hammersteinJson (r.hammerstein))
        .add ("reverb", reverbJson (r.reverb))
        .add ("processing", processingJson (r.processing))
        .add ("programValid", flag (r.programValid))
        .add ("programRuns", integer (r.programRuns))
        .add ("programName", r.programName)
        .add ("programError", r.programError)
        .add ("programSeconds", number (r.programSeconds))
        .add ("programAnalysis", snapshotJson (r.programAnalysis))
        .add ("programLoudnessGainDb", number (r.programLoudnessGainDb))
        .add ("programNullResidualDb", number (r.programNullResidualDb))
        .add ("programInputLoudnessDb", number (r.programInputLoudnessDb))
        .add ("programOutputLoudnessDb", number (r.programOutputLoudnessDb))
        .add ("reportedLatency", integer (r.reportedLatency))
        .add ("testFrequencyHz", number (r.testFrequencyHz))
        .add ("testLevelDb", number (r.testLevelDb))
        .add ("passMs", number (r.passMs))
        .add ("sequence", integer (r.sequence))
        .add ("reserved", flag (r.reserved))
        .add ("preview", flag (r.preview));

    // A null eqFit leaves the property out entirely, rather than writing an empty one.
    if (eqFit != nullptr)
        json.add ("eqFit", eqFitJson (*eqFit));

    return json.done();
}

// Serialises the tree from reportToJson using juce::JSON's default layout.
juce::String reportJsonText (const InspectionReport& report, const measure::EqFit* eqFit)
{
    return juce::JSON::toString (reportToJson (report, eqFit));
}

} // namespace kestrom
