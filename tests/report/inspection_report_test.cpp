/*
 * Checks the default state of an InspectionReport and that its records come out the same whatever
 * memory they are built in. DefaultsOfEveryRecord compares fields against tables of expected
 * defaults, runs snapshotDefaults over both AnalysisSnapshot members, then checks counters, flags
 * and strings. RecordsMadeApartAreByteIdentical builds one report on the heap and one by placement
 * new over static storage filled with 0xA5. It then compares each sub-record byte for byte and
 * requires chosen bytes of the analysis image to be zero.
 */
#include "report/inspection_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace kestrom
{
namespace
{

// field names a failing check; actual is read when the table is built, so the table records the
// report as constructed.
struct DefaultCase
{
    const char* field;
    float actual;
    float expected;
};

/** Every non-zero default of an AnalysisSnapshot; the rest must be zero. */
std::vector<DefaultCase> snapshotDefaults (const AnalysisSnapshot& s)
{
    // The first seven entries have non-zero defaults; the zero entries sample scalars and the
    // first or last entry of arrays.
    return {
        { "traceScale", s.traceScale, 1.0f },
        { "levelSlope", s.levelSlope, 1.0f },
        { "noiseRatioDb", s.noiseRatioDb, -120.0f },
        { "evenDb", s.evenDb, -120.0f },
        { "oddDb", s.oddDb, -120.0f },
        { "noiseFloorDb", s.noiseFloorDb, -160.0f },
        { "spurDb", s.spurDb, -160.0f },
        { "latencySamples", s.latencySamples, 0.0f },
        { "latencyConfidence", s.latencyConfidence, 0.0f },
        { "magnitudeDb[0]", s.magnitudeDb[0], 0.0f },
        { "sineCurveDb[239]", s.sineCurveDb[239], 0.0f },
        { "thdPercent", s.thdPercent, 0.0f },
        { "fundamentalHz", s.fundamentalHz, 0.0f },
    };
}

TEST (InspectionReport, DefaultsOfEveryRecord)
{
    const auto r = std::make_unique<InspectionReport>();

    const std::vector<DefaultCase> cases {
        { "loudnessGainDb", r->loudnessGainDb, 0.0f },
        { "nullResidualDb", r->nullResidualDb, 0.0f },
        { "inputLoudnessDb", r->inputLoudnessDb, -120.0f },
        { "outputLoudnessDb", r->outputLoudnessDb, -120.0f },
        { "silenceDb", r->silenceDb, -160.0f },
        { "thdNoiseDb", r->thdNoiseDb, 0.0f },
        { "imdSmpteDb", r->imdSmpteDb, -160.0f },
        { "imdTwinToneDb", r->imdTwinToneDb, -160.0f },
        { "dynamics.lowLevelDb", r->dynamics.lowLevelDb, -32.0f },
        { "dynamics.highLevelDb", r->dynamics.highLevelDb, -12.0f },
        { "dynamics.attack63Ms", r->dynamics.attack63Ms, -1.0f },
        { "dynamics.attack90Ms", r->dynamics.attack90Ms, -1.0f },
        { "dynamics.release63Ms", r->dynamics.release63Ms, -1.0f },
        { "dynamics.release90Ms", r->dynamics.release90Ms, -1.0f },
        { "dynamics.burstRecovery63Ms", r->dynamics.burstRecovery63Ms, -1.0f },
        { "dynamics.burstDropDb", r->dynamics.burstDropDb, 0.0f },
        { "key.lowLevelDb", r->key.lowLevelDb, -32.0f },
        { "key.highLevelDb", r->key.highLevelDb, -12.0f },
        { "key.attack63Ms", r->key.attack63Ms, -1.0f },
        { "key.release63Ms", r->key.release63Ms, -1.0f },
        { "key.ratio", r->key.ratio, 0.0f },
        { "distortion.levelDb", r->distortion.levelDb, -12.0f },
        { "hammerstein.levelDb", r->hammerstein.levelDb, -12.0f },
        { "reverb.displaySeconds", r->reverb.displaySeconds, 1.0f },
        { "programInputLoudnessDb", r->programInputLoudnessDb, -120.0f },
        { "programOutputLoudnessDb", r->programOutputLoudnessDb, -120.0f },
        { "programLoudnessGainDb", r->programLoudnessGainDb, 0.0f },
        { "testFrequencyHz", r->testFrequencyHz, 1000.0f },
        { "testLevelDb", r->testLevelDb, -12.0f },
        { "settingValues[16]", r->settingValues[16], 0.0f },
        { "settingCurves[16][239]", r->settingCurves[16][239], 0.0f },
    };

    // Floats are compared exactly, since each default is a constant and no arithmetic has touched
    // it.
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.field;

    // The same table runs for both snapshots, and the failure message says which snapshot failed.
    for (const auto* snapshot : { &r->analysis, &r->programAnalysis })
        for (const auto& c : snapshotDefaults (*snapshot))
            EXPECT_EQ (c.actual, c.expected) << c.field << (snapshot == &r->analysis ? " in analysis" : " in programAnalysis");

    // settingIndex is the one counter here that starts at -1 rather than 0.
    EXPECT_EQ (r->settingIndex, -1);
    EXPECT_EQ (r->settingSteps, 0);
    EXPECT_EQ (r->sequence, 0);
    EXPECT_EQ (r->reportedLatency, 0);
    EXPECT_EQ (r->programRuns, 0);
    EXPECT_EQ (r->programSeconds, 0.0);
    EXPECT_EQ (r->passMs, 0.0);
    // One check covers five flags, so a failure does not say which of them is set.
    EXPECT_FALSE (r->measured || r->imdMeasured || r->programValid || r->reserved || r->preview);
    EXPECT_TRUE (r->settingName.isEmpty() && r->programName.isEmpty() && r->programError.isEmpty());
    for (const auto& label : r->settingLabels)
        EXPECT_TRUE (label.isEmpty());
    EXPECT_EQ (r->analysis.reservedWord, 0u);
    EXPECT_EQ (r->dynamics.frameCount, 0);
    EXPECT_EQ (r->levelMap.bandCount, 0);
    EXPECT_EQ (r->sineSpectrum.bins, 0);
    EXPECT_EQ (r->processing.sizeCount, 0);
}

// Compares the whole object representation, padding included, so two records with equal fields
// still differ if their padding bytes differ.
template <typename Record>
bool sameImage (const Record& a, const Record& b)
{
    return std::memcmp (&a, &b, sizeof (Record)) == 0;
}

TEST (InspectionReport, RecordsMadeApartAreByteIdentical)
{
    // One on the heap, one on the stack over storage dirtied first: padding
    // must not carry whatever the memory held before.
    const auto onHeap = std::make_unique<InspectionReport>();

    // Static storage starts out zeroed, so the 0xA5 fill is what makes it dirty; alignas gives the
    // placement new the report's own alignment.
    alignas (InspectionReport) static unsigned char storage[sizeof (InspectionReport)];
    std::memset (storage, 0xA5, sizeof storage);
    auto* onDirty = new (storage) InspectionReport; // default-initialised: nothing zeroes the storage first

    // Each record is compared on its own, so a failure names the record whose image differs.
    EXPECT_TRUE (sameImage (onHeap->analysis, onDirty->analysis));
    EXPECT_TRUE (sameImage (onHeap->programAnalysis, onDirty->programAnalysis));
    EXPECT_TRUE (sameImage (onHeap->dynamics, onDirty->dynamics));
    EXPECT_TRUE (sameImage (onHeap->key, onDirty->key));
    EXPECT_TRUE (sameImage (onHeap->distortion, onDirty->distortion));
    EXPECT_TRUE (sameImage (onHeap->levelMap, onDirty->levelMap));
    EXPECT_TRUE (sameImage (onHeap->sineSpectrum, onDirty->sineSpectrum));
    EXPECT_TRUE (sameImage (onHeap->hammerstein, onDirty->hammerstein));
    EXPECT_TRUE (sameImage (onHeap->reverb, onDirty->reverb));
    EXPECT_TRUE (sameImage (onHeap->processing, onDirty->processing));
    // The setting arrays are plain arrays rather than records, so they are compared as raw blocks
    // of their full size.
    EXPECT_EQ (std::memcmp (onHeap->settingCurves, onDirty->settingCurves, sizeof onHeap->settingCurves), 0);
    EXPECT_EQ (std::memcmp (onHeap->settingValid, onDirty->settingValid, sizeof onHeap->settingValid), 0);

    // The padding of a snapshot is zero, not just equal.
    const auto* bytes = reinterpret_cast<const unsigned char*> (&onDirty->analysis);
    // Offsets inside the analysis image that must read zero; a byte still holding 0xA5 here means
    // the constructor left it unwritten.
    for (size_t offset : { 1u, 2u, 3u, 9u, 10u, 11u, 25717u, 25730u, 25731u, 25732u, 25735u, 26757u, 26759u })
        EXPECT_EQ (bytes[offset], 0) << "byte " << offset << " of the analysis image";

    // An object made by placement new needs an explicit destructor call; the static storage itself
    // is never freed.
    onDirty->~InspectionReport();
}

} // namespace
} // namespace kestrom
