/*
 * Checks the JSON form of an inspection report by writing it with reportJsonText, parsing the text
 * back with juce::JSON and reading the result the way a script would. The tests pin the number of
 * fields per record and at the top level, the defaults and the frequency grid, and which arrays
 * are cut to their fill count while the rest keep their full size. They also check that
 * out-of-range counts are clamped, that NaN and infinities become null, and that the eqFit object
 * appears only when a fit is passed in.
 */
#include "tools/report_json.h"

#include "measure/frequency_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace kestrom
{

namespace
{

/** Converts, writes as text and parses the text again, so that every check
    sees what a script reading the file would see. */
juce::var throughText (const InspectionReport& report)
{
    // A parse failure is only a non-fatal failure carrying JUCE's message. The caller still gets
    // whatever parsed holds, so every later check fails too rather than the test stopping here.
    juce::var parsed;
    const auto result = juce::JSON::parse (reportJsonText (report), parsed);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return parsed;
}

int length (const juce::var& v)
{
    // Gives -1 for anything that is not an array, so a missing property or an object is told apart
    // from an empty array, which gives 0.
    return v.isArray() ? v.size() : -1;
}

TEST (ReportJson, EveryRecordAndFieldIsPresent)
{
    const auto report = std::make_unique<InspectionReport>();
    const auto json = throughText (*report);

    // Field counts per record: a field left out of the conversion shows here.
    struct Record
    {
        const char* name;
        int fields;
    };
    // Each name is looked up at the top level. A record that is absent or not an object gives a
    // null dynamic object, and ASSERT_NE then ends the test.
    const Record records[] = {
        { "analysis", 37 },  { "dynamics", 18 },    { "key", 16 },     { "distortion", 9 },
        { "levelMap", 8 },   { "sineSpectrum", 3 }, { "hammerstein", 7 }, { "reverb", 15 },
        { "processing", 6 }, { "programAnalysis", 37 },
    };

    for (const auto& record : records)
    {
        auto* object = json[record.name].getDynamicObject();
        ASSERT_NE (object, nullptr) << record.name;
        EXPECT_EQ (object->getProperties().size(), record.fields) << record.name;
    }

    // The report's own top-level fields plus the grid.
    ASSERT_NE (json.getDynamicObject(), nullptr);
    // Counts every top-level property, the records and gridFrequencyHz included, so adding or
    // dropping any top-level field changes this number.
    EXPECT_EQ (json.getDynamicObject()->getProperties().size(), 48);

    // Spot checks by name catch a renamed field even when the total count stays the same.
    for (const char* field : { "measured", "loudnessGainDb", "silenceDb", "imdSmpteDb", "settingIndex", "settingLabels",
                               "programName", "programError", "reportedLatency", "testFrequencyHz", "passMs",
                               "sequence", "reserved", "preview" })
        EXPECT_TRUE (json.hasProperty (field)) << field;
}

TEST (ReportJson, DefaultsAndTheGrid)
{
    const auto report = std::make_unique<InspectionReport>();
    const auto json = throughText (*report);

    // The values of a freshly constructed report as they reach the file: -1 where nothing was
    // chosen or measured, -12 dB for the test level and -160 dB for the silence floor.
    EXPECT_EQ ((int) json["settingIndex"], -1);
    EXPECT_EQ ((double) json["testLevelDb"], -12.0);
    EXPECT_EQ ((double) json["silenceDb"], -160.0);
    EXPECT_FALSE ((bool) json["measured"]);
    EXPECT_EQ ((double) json["dynamics"]["attack63Ms"], -1.0);

    // The grid the curves were measured on, point for point.
    const auto& grid = json["gridFrequencyHz"];
    // The tolerance is relative, 1e-12 of each frequency, so the grid must reach the file at
    // double precision. A float's relative precision of about 6e-8 would exceed it.
    ASSERT_EQ (length (grid), gridPoints);
    for (int j = 0; j < gridPoints; ++j)
        ASSERT_NEAR ((double) grid[j], measure::gridFrequencyHz (j), 1.0e-12 * measure::gridFrequencyHz (j)) << "point " << j;

    // Arrays with a count of entries filled are empty while it is 0; the rest keep their capacity.
    EXPECT_EQ (length (json["analysis"]["levelInDb"]), 0);
    EXPECT_EQ (length (json["dynamics"]["gainDb"]), 0);
    EXPECT_EQ (length (json["settingCurves"]), 0);
    // These arrays have no fill count, so even an empty report writes them at their full
    // compile-time sizes.
    EXPECT_EQ (length (json["analysis"]["magnitudeDb"]), gridPoints);
    EXPECT_EQ (length (json["analysis"]["shapeValid"]), shapeBins);
    EXPECT_EQ (length (json["key"]["keyLevelDb"]), keySteps);
    EXPECT_EQ (length (json["levelMap"]["gainDb"]), levelMapLevels);
    EXPECT_EQ (length (json["reverb"]["envelopeDb"]), reverbSlots);
}

TEST (ReportJson, ValuesAndFilledLengths)
{
    auto report = std::make_unique<InspectionReport>();
    auto& r = *report;
    r.measured = true;
    r.loudnessGainDb = -6.02f;
    r.analysis.latencyFound = true;
    r.analysis.latencySamples = 100.5f;
    r.analysis.magnitudeDb[150] = -6.0206f;
    r.analysis.valid[150] = 1;
    // levelCount 21 makes the array 21 long, so index 20 is its last entry.
    r.analysis.levelCount = 21;
    r.analysis.levelInDb[20] = -3.5f;
    // traceLength at its maximum keeps the whole trace, up to index tracePoints - 1.
    r.analysis.traceLength = tracePoints;
    r.analysis.outputTrace[tracePoints - 1] = 0.25f;
    // frameCount 3250 cuts every per-frame dynamics array to 3250 entries, outputDb as well as
    // gainDb.
    r.dynamics.frameCount = 3250;
    r.dynamics.gainDb[3249] = -1.25f;
    r.distortion.count = 43;
    r.distortion.thdDb[42] = -96.5f;
    // bandCount 30 limits both centreHz and each row of the two-dimensional gainDb, so row 8 is 30
    // long and ends at index 29.
    r.levelMap.bandCount = 30;
    r.levelMap.gainDb[8][29] = 2.5f;
    r.sineSpectrum.bins = sineSpectrumBins;
    r.sineSpectrum.levelDb[sineSpectrumBins - 1] = -200.0f;
    // All three levels of the kernel arrays are written at full size: hammersteinOrders,
    // hammersteinOrders, then gridPoints.
    r.hammerstein.kernelDb[6][5][239] = -40.0f;
    r.hammerstein.kernelValid[6][5][239] = 1;
    r.processing.sizeCount = timedBlockSizes;
    r.processing.blockSizes[15] = 16384;
    // settingSteps 3 cuts settingLabels and settingCurves to three entries each.
    r.settingSteps = 3;
    r.settingLabels[2] = "-6.00";
    r.settingCurves[2][100] = -6.0f;
    // The embedded double quotes must be escaped in the text and come back unchanged.
    r.programName = "drums \"take 2\".wav";
    r.programSeconds = 12.75;

    const auto json = throughText (r);
    const auto& a = json["analysis"];

    EXPECT_TRUE ((bool) json["measured"]);
    // DOUBLE_EQ allows only 4 ULPs. -6.02f widened to double differs from -6.02 by far more than
    // that, so this passes only if the float was written in its shortest decimal form.
    EXPECT_DOUBLE_EQ ((double) json["loudnessGainDb"], -6.02);
    EXPECT_TRUE (reportJsonText (r).contains ("\"loudnessGainDb\": -6.02,"));   // the float's shortest form
    EXPECT_TRUE ((bool) a["latencyFound"]);
    EXPECT_EQ ((double) a["latencySamples"], 100.5);
    EXPECT_NEAR ((double) a["magnitudeDb"][150], -6.0206, 1e-9);
    EXPECT_EQ ((int) a["valid"][150], 1);
    // The neighbouring entry stays 0: only the element that was set is marked valid.
    EXPECT_EQ ((int) a["valid"][149], 0);

    ASSERT_EQ (length (a["levelInDb"]), 21);
    EXPECT_EQ ((double) a["levelInDb"][20], -3.5);
    ASSERT_EQ (length (a["outputTrace"]), tracePoints);
    EXPECT_EQ ((double) a["outputTrace"][tracePoints - 1], 0.25);
    ASSERT_EQ (length (json["dynamics"]["outputDb"]), 3250);
    EXPECT_EQ ((double) json["dynamics"]["gainDb"][3249], -1.25);
    ASSERT_EQ (length (json["distortion"]["thdDb"]), 43);
    EXPECT_EQ ((double) json["distortion"]["thdDb"][42], -96.5);
    ASSERT_EQ (length (json["levelMap"]["centreHz"]), 30);
    ASSERT_EQ (length (json["levelMap"]["gainDb"][8]), 30);
    EXPECT_EQ ((double) json["levelMap"]["gainDb"][8][29], 2.5);
    ASSERT_EQ (length (json["sineSpectrum"]["levelDb"]), sineSpectrumBins);
    EXPECT_EQ ((double) json["sineSpectrum"]["levelDb"][sineSpectrumBins - 1], -200.0);

    const auto& kernels = json["hammerstein"]["kernelDb"];
    ASSERT_EQ (length (kernels), hammersteinOrders);
    ASSERT_EQ (length (kernels[6]), hammersteinOrders);
    ASSERT_EQ (length (kernels[6][5]), gridPoints);
    EXPECT_EQ ((double) kernels[6][5][239], -40.0);
    EXPECT_EQ ((int) json["hammerstein"]["kernelValid"][6][5][239], 1);

    ASSERT_EQ (length (json["processing"]["blockSizes"]), timedBlockSizes);
    EXPECT_EQ ((int) json["processing"]["blockSizes"][15], 16384);

    ASSERT_EQ (length (json["settingLabels"]), 3);
    EXPECT_EQ (json["settingLabels"][2].toString(), "-6.00");
    ASSERT_EQ (length (json["settingCurves"]), 3);
    EXPECT_EQ ((double) json["settingCurves"][2][100], -6.0);
    EXPECT_EQ (json["programName"].toString(), "drums \"take 2\".wav");
    EXPECT_EQ ((double) json["programSeconds"], 12.75);
}

TEST (ReportJson, CorruptCountsStayWithinTheArraysAndNonFiniteValuesBecomeNull)
{
    auto report = std::make_unique<InspectionReport>();
    // A count far above the array's size is clamped for the array length, here to keyFrames, yet
    // the count field itself is written as given.
    report->key.frameCount = 1'000'000;
    // A negative count gives an empty array rather than an error.
    report->analysis.levelCount = -5;
    // 400 steps is above settingStepsMax, so settingStepsMax labels are written.
    report->settingSteps = 400;
    // NaN and minus infinity inside an array, and infinity in a plain field, are each written as
    // null, which JUCE parses back as a void var. Index 2 was never set and stays 0.
    report->analysis.magnitudeDb[0] = std::numeric_limits<float>::quiet_NaN();
    report->analysis.magnitudeDb[1] = -std::numeric_limits<float>::infinity();
    report->passMs = std::numeric_limits<double>::infinity();

    const auto json = throughText (*report);

    EXPECT_EQ (length (json["key"]["gainCurveDb"]), keyFrames);
    EXPECT_EQ ((int) json["key"]["frameCount"], 1'000'000);
    EXPECT_EQ (length (json["analysis"]["levelInDb"]), 0);
    EXPECT_EQ (length (json["settingLabels"]), settingStepsMax);
    EXPECT_TRUE (json["analysis"]["magnitudeDb"][0].isVoid());
    EXPECT_TRUE (json["analysis"]["magnitudeDb"][1].isVoid());
    EXPECT_EQ ((double) json["analysis"]["magnitudeDb"][2], 0.0);
    EXPECT_TRUE (json["passMs"].isVoid());
}

} // namespace
} // namespace kestrom

namespace kestrom
{

namespace
{

TEST (ReportJsonEqFit, TheFittedEqualiserWhenOneIsGiven)
{
    const auto report = std::make_unique<InspectionReport>();

    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (reportJsonText (*report), parsed).wasOk());
    // Without an EqFit pointer no eqFit property is written at all, not even an empty or invalid
    // one.
    EXPECT_FALSE (parsed.hasProperty ("eqFit")) << "no fit, no property";

    measure::EqFit fit;
    fit.valid = true;
    fit.gainDb = -3.0f;
    fit.rmsDb = 0.12f;
    // Each band is given as type, frequency, gain and Q, the order the expected table below uses.
    // Type 3 reads back as kind high-pass and type 0 as bell.
    fit.bands = { { 3, 30.0f, 0.0f, 0.707f }, { 0, 1000.0f, -2.5f, 1.5f } };
    ASSERT_TRUE (juce::JSON::parse (reportJsonText (*report, &fit), parsed).wasOk());

    const auto& eq = parsed["eqFit"];
    ASSERT_TRUE (eq.isObject());
    EXPECT_TRUE ((bool) eq["valid"]);
    EXPECT_EQ ((double) eq["gainDb"], -3.0);
    EXPECT_EQ ((double) eq["rmsDb"], 0.12);
    // The sentence is the text of EqFit::describe(), copied unchanged.
    EXPECT_EQ (eq["sentence"].toString(), fit.describe());
    // The expected text is read as UTF-8 through CharPointer_UTF8. The check fails if writing or
    // parsing the file mangles multi-byte characters.
    EXPECT_TRUE (eq["sentence"].toString().contains (juce::CharPointer_UTF8 ("\xe2\x88\x92" "2.5 dB bell"))) << "UTF-8 survives the file";
    ASSERT_EQ (eq["bands"].size(), 2);

    struct Expected { int type; const char* kind; double frequencyHz, gainDb, q; };
    const Expected expected[] = { { 3, "high-pass", 30.0, 0.0, 0.707 }, { 0, "bell", 1000.0, -2.5, 1.5 } };

    for (int i = 0; i < 2; ++i)
    {
        const auto& band = eq["bands"][i];
        EXPECT_EQ ((int) band["type"], expected[i].type) << i;
        EXPECT_EQ (band["kind"].toString(), expected[i].kind) << i;
        EXPECT_EQ ((double) band["frequencyHz"], expected[i].frequencyHz) << i;
        EXPECT_EQ ((double) band["gainDb"], expected[i].gainDb) << i;
        EXPECT_EQ ((double) band["q"], expected[i].q) << i;
    }
}

} // namespace
} // namespace kestrom
