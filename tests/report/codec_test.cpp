/*
 * Round-trip and layout tests for the report codec: encode turns an InspectionReport into a byte
 * block, encodedSize predicts that block's length, and decode fills a report from a block and
 * returns false when it rejects one. makeFilledReport gives every field a distinct value, and
 * expectEqualReports compares two reports. The offset constants give where fields sit in a stream
 * whose strings are all empty. The tests read or overwrite bytes at those offsets through int32At,
 * floatAt and byteAt. They require rejected streams to leave the target report byte-for-byte
 * unchanged.
 */
#include "report/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace kestrom
{
namespace
{

//==============================================================================
// A report with a non-default value in every field: arrays get ramps that
// differ per field, so a field read from the wrong place shows.

template <typename T>
void ramp (T* values, std::size_t count, float start)
{
    // Values step by 0.25 and wrap every 997 elements, so index 998 gets start + 0.25. The cast
    // lets one helper fill arrays of any arithmetic element type.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = (T) (start + 0.25f * (float) (i % 997));
}

// Takes the element count from the array type, so callers cannot pass a wrong length.
template <typename T, std::size_t N>
void ramp (T (&values)[N], float start) { ramp (values, N, start); }

// Walks the rows as one contiguous run, so the ramp continues across rows instead of restarting. A
// row read from the wrong place therefore shows.
template <typename T, std::size_t N, std::size_t M>
void ramp (T (&values)[N][M], float start) { ramp (&values[0][0], N * M, start); }

// Sets 1 where (i + phase) is a multiple of 3. Phase 0 gives 1,0,0,1,… and phase 1 gives 0,0,1,…,
// so flag arrays filled with different phases never match each other.
void flagRamp (std::uint8_t* flags, std::size_t count, int phase)
{
    for (std::size_t i = 0; i < count; ++i)
        flags[i] = (std::uint8_t) (((int) i + phase) % 3 == 0 ? 1 : 0);
}

template <std::size_t N>
void flagRamp (std::uint8_t (&flags)[N], int phase) { flagRamp (flags, N, phase); }

// Every ramp and scalar is offset by base. The snapshots filled with 1 and 5 therefore differ, and
// swapping analysis with programAnalysis would be caught.
void fill (AnalysisSnapshot& s, float base)
{
    s.latencyFound = true;
    s.latencySamples = base + 12.5f;
    s.polarityInverted = true;
    s.latencyConfidence = base + 7.0f;
    ramp (s.magnitudeDb, base - 10.0f);
    ramp (s.phaseDeg, base - 180.0f);
    ramp (s.residualDb, base - 90.0f);
    ramp (s.outputDb, base - 40.0f);
    flagRamp (s.valid, 0);
    ramp (s.coherence, base * 0.001f);
    flagRamp (s.hasInput, 1);
    flagRamp (s.added, 2);
    s.noiseRatioDb = base - 60.0f;
    ramp (s.inputTrace, base - 1.0f);
    ramp (s.outputTrace, base + 1.0f);
    s.traceLength = 2000;
    s.traceScale = 0.5f;
    ramp (s.shapeIn, base + 3.0f);
    ramp (s.shapeOut, base + 4.0f);
    flagRamp (s.shapeValid, 1);
    ramp (s.levelInDb, base - 70.0f);
    ramp (s.levelOutDb, base - 71.0f);
    s.levelCount = 399;
    s.levelSlope = 1.25f;
    s.levelSlopeValid = true;
    s.evenDb = base - 80.0f;
    s.oddDb = base - 81.0f;
    s.evenOddValid = true;
    s.harmonicsValid = true;
    s.fundamentalHz = 997.0f;
    ramp (s.harmonicDb, base - 30.0f);
    s.noiseFloorDb = base - 140.0f;
    s.thdPercent = 0.125f;
    s.spurDb = base - 99.0f;
    ramp (s.sineCurveDb, base - 20.0f);
    s.sineMeasured = true;
}

// Heap-allocated; the encoded default report alone is 214953 bytes.
std::unique_ptr<InspectionReport> makeFilledReport()
{
    auto r = std::make_unique<InspectionReport>();

    fill (r->analysis, 1.0f);
    r->measured = true;
    r->loudnessGainDb = -3.5f;
    r->nullResidualDb = -48.25f;
    r->inputLoudnessDb = -23.0f;
    r->outputLoudnessDb = -26.5f;
    r->silenceDb = -131.0f;
    r->thdNoiseDb = -77.0f;
    r->imdMeasured = true;
    r->imdSmpteDb = -66.0f;
    r->imdTwinToneDb = -71.0f;

    auto& d = r->dynamics;
    d.measured = true;
    d.levelDependent = true;
    d.lowGainDb = -0.5f;
    d.highGainDb = -6.0f;
    d.attack63Ms = 4.5f;
    d.attack90Ms = 9.0f;
    d.release63Ms = 80.0f;
    d.release90Ms = 160.0f;
    d.burstRecovery63Ms = 55.0f;
    d.burstDropDb = -2.0f;
    d.crestTested = true;
    d.sineGainDb = -4.0f;
    d.noiseGainDb = -5.0f;
    d.frameCount = 3250;
    ramp (d.gainDb, -9.0f);
    ramp (d.outputDb, -19.0f);

    auto& k = r->key;
    k.measured = true;
    k.sweepMeasured = true;
    k.keyed = true;
    ramp (k.keyLevelDb, -60.0f);
    ramp (k.gainDb, -1.0f);
    k.thresholdFound = true;
    k.thresholdDb = -24.0f;
    k.ratio = 4.0f;
    k.keyOffGainDb = -0.25f;
    k.keyOnGainDb = -8.0f;
    k.attack63Ms = 3.0f;
    k.release63Ms = 120.0f;
    k.frameCount = 1499;
    ramp (k.gainCurveDb, -7.0f);

    auto& x = r->distortion;
    x.count = 48;
    x.done = 17;
    x.levelDb = -6.0f;
    ramp (x.frequencyHz, 20.0f);
    ramp (x.thdDb, -70.0f);
    ramp (x.thdNoiseDb, -65.0f);
    ramp (x.spurDb, -90.0f);
    ramp (x.noiseFloorDb, -120.0f);
    ramp (x.gainDb, -0.75f);

    auto& m = r->levelMap;
    m.bandCount = 31;
    m.bandsDone = 12;
    ramp (m.centreHz, 20.0f);
    ramp (m.levelDb, -48.0f);
    ramp (m.gainDb, -3.0f);
    flagRamp (m.thresholdFound, 2);
    ramp (m.thresholdDb, -30.0f);
    ramp (m.gainChangeDb, -2.0f);

    r->settingIndex = 3;
    // Multi-byte UTF-8 in the name checks that text is stored as UTF-8 bytes and not as narrowed
    // characters.
    r->settingName = juce::CharPointer_UTF8 ("Dr\xc3\xbc" "ck \xe2\x80\x93 Attack");
    r->settingSteps = 9;
    r->settingDone = 5;
    // Each label gets a different number and a multi-byte suffix, so the labels differ in both
    // content and length.
    for (int i = 0; i < settingStepsMax; ++i)
        r->settingLabels[i] = juce::String (i * 10) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb5s"));
    ramp (r->settingValues, 0.1f);
    ramp (r->settingGainDb, -1.5f);
    ramp (r->settingThdDb, -80.0f);
    ramp (r->settingLatency, 2.0f);
    ramp (r->settingCurves, -12.0f);
    // sizeof works as the element count here only because the flags are one-byte uint8_t. The
    // float kernel below divides by sizeof (float) instead.
    flagRamp (&r->settingValid[0][0], sizeof (r->settingValid), 1);

    auto& sine = r->sineSpectrum;
    sine.binHz = 2.9296875f;
    sine.bins = 8193;
    ramp (sine.levelDb, -200.0f);

    auto& h = r->hammerstein;
    h.measured = true;
    h.harmonics = 5;
    h.levelDb = -18.0f;
    ramp (h.harmonicDb, -50.0f);
    flagRamp (&h.harmonicValid[0][0], sizeof (h.harmonicValid), 0);
    ramp (&h.kernelDb[0][0][0], sizeof (h.kernelDb) / sizeof (float), -60.0f);
    flagRamp (&h.kernelValid[0][0][0], sizeof (h.kernelValid), 2);

    auto& v = r->reverb;
    v.measured = true;
    v.displaySeconds = 2.5f;
    ramp (v.envelopeDb, -90.0f);
    ramp (v.decayDb, -91.0f);
    ramp (v.bandHz, 63.0f);
    ramp (v.bandRt, 0.5f);
    ramp (v.bandEdt, 0.4f);
    flagRamp (v.bandRtValid, 0);
    flagRamp (v.bandEdtValid, 1);
    v.rt = 1.2f;
    v.edt = 1.1f;
    v.rtValid = true;
    v.preDelayMs = 12.0f;
    v.c80Db = 3.5f;
    v.reverberant = true;

    auto& p = r->processing;
    p.measured = true;
    p.sizeCount = 16;
    for (int i = 0; i < timedBlockSizes; ++i)
        p.blockSizes[i] = 32 << (i % 8);
    ramp (p.medianMs, 0.01f);
    ramp (p.maxMs, 0.02f);
    ramp (p.load, 0.03f);

    r->programValid = true;
    r->programRuns = 4;
    // Includes a four-byte UTF-8 sequence as well as three-byte ones.
    r->programName = juce::CharPointer_UTF8 ("Chor \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xbb.wav");
    r->programError = juce::CharPointer_UTF8 ("caf\xc3\xa9");
    r->programSeconds = 31.75;
    fill (r->programAnalysis, 5.0f);
    r->programLoudnessGainDb = -1.0f;
    r->programNullResidualDb = -33.0f;
    r->programInputLoudnessDb = -18.0f;
    r->programOutputLoudnessDb = -19.0f;
    r->reportedLatency = 64;
    r->testFrequencyHz = 440.0f;
    r->testLevelDb = -6.0f;
    r->passMs = 1234.5;
    r->sequence = 77;
    r->reserved = true;
    r->preview = true;
    return r;
}

// Compares raw memory, padding included, so it holds only for records whose padding bytes match in
// both.
template <typename Record>
bool sameImage (const Record& a, const Record& b)
{
    return std::memcmp (&a, &b, sizeof (Record)) == 0;
}

/** Field-by-field comparison; the nested records compare as images, which is
    exact because their padding is zero in both. */
void expectEqualReports (const InspectionReport& a, const InspectionReport& b)
{
    EXPECT_TRUE (sameImage (a.analysis, b.analysis));
    EXPECT_TRUE (sameImage (a.dynamics, b.dynamics));
    EXPECT_TRUE (sameImage (a.key, b.key));
    EXPECT_TRUE (sameImage (a.distortion, b.distortion));
    EXPECT_TRUE (sameImage (a.levelMap, b.levelMap));
    EXPECT_TRUE (sameImage (a.sineSpectrum, b.sineSpectrum));
    EXPECT_TRUE (sameImage (a.hammerstein, b.hammerstein));
    EXPECT_TRUE (sameImage (a.reverb, b.reverb));
    EXPECT_TRUE (sameImage (a.processing, b.processing));
    EXPECT_TRUE (sameImage (a.programAnalysis, b.programAnalysis));

    EXPECT_EQ (a.measured, b.measured);
    EXPECT_EQ (a.loudnessGainDb, b.loudnessGainDb);
    EXPECT_EQ (a.nullResidualDb, b.nullResidualDb);
    EXPECT_EQ (a.inputLoudnessDb, b.inputLoudnessDb);
    EXPECT_EQ (a.outputLoudnessDb, b.outputLoudnessDb);
    EXPECT_EQ (a.silenceDb, b.silenceDb);
    EXPECT_EQ (a.thdNoiseDb, b.thdNoiseDb);
    EXPECT_EQ (a.imdMeasured, b.imdMeasured);
    EXPECT_EQ (a.imdSmpteDb, b.imdSmpteDb);
    EXPECT_EQ (a.imdTwinToneDb, b.imdTwinToneDb);
    EXPECT_EQ (a.settingIndex, b.settingIndex);
    EXPECT_EQ (a.settingName, b.settingName);
    EXPECT_EQ (a.settingSteps, b.settingSteps);
    EXPECT_EQ (a.settingDone, b.settingDone);
    for (int i = 0; i < settingStepsMax; ++i)
    {
        EXPECT_EQ (a.settingLabels[i], b.settingLabels[i]) << "label " << i;
        EXPECT_EQ (a.settingValues[i], b.settingValues[i]) << "step " << i;
        EXPECT_EQ (a.settingGainDb[i], b.settingGainDb[i]) << "step " << i;
        EXPECT_EQ (a.settingThdDb[i], b.settingThdDb[i]) << "step " << i;
        EXPECT_EQ (a.settingLatency[i], b.settingLatency[i]) << "step " << i;
    }
    // The two-dimensional arrays are compared as raw bytes in one step instead of element by
    // element.
    EXPECT_EQ (std::memcmp (a.settingCurves, b.settingCurves, sizeof (a.settingCurves)), 0);
    EXPECT_EQ (std::memcmp (a.settingValid, b.settingValid, sizeof (a.settingValid)), 0);
    EXPECT_EQ (a.programValid, b.programValid);
    EXPECT_EQ (a.programRuns, b.programRuns);
    EXPECT_EQ (a.programName, b.programName);
    EXPECT_EQ (a.programError, b.programError);
    EXPECT_EQ (a.programSeconds, b.programSeconds);
    EXPECT_EQ (a.programLoudnessGainDb, b.programLoudnessGainDb);
    EXPECT_EQ (a.programNullResidualDb, b.programNullResidualDb);
    EXPECT_EQ (a.programInputLoudnessDb, b.programInputLoudnessDb);
    EXPECT_EQ (a.programOutputLoudnessDb, b.programOutputLoudnessDb);
    EXPECT_EQ (a.reportedLatency, b.reportedLatency);
    EXPECT_EQ (a.testFrequencyHz, b.testFrequencyHz);
    EXPECT_EQ (a.testLevelDb, b.testLevelDb);
    EXPECT_EQ (a.passMs, b.passMs);
    EXPECT_EQ (a.sequence, b.sequence);
    EXPECT_EQ (a.reserved, b.reserved);
    EXPECT_EQ (a.preview, b.preview);
}

// memcpy reads at any alignment. The value comes out in host byte order, so the offset checks pass
// only when the stream's byte order matches the host's.
std::int32_t int32At (const juce::MemoryBlock& bytes, std::size_t offset)
{
    std::int32_t value = 0;
    std::memcpy (&value, static_cast<const char*> (bytes.getData()) + offset, sizeof (value));
    return value;
}

float floatAt (const juce::MemoryBlock& bytes, std::size_t offset)
{
    float value = 0.0f;
    std::memcpy (&value, static_cast<const char*> (bytes.getData()) + offset, sizeof (value));
    return value;
}

std::uint8_t byteAt (const juce::MemoryBlock& bytes, std::size_t offset)
{
    // No bounds check; callers must keep offset below bytes.getSize().
    return static_cast<const std::uint8_t*> (bytes.getData())[offset];
}

// Where things sit in the stream of a report whose strings are all empty.
constexpr std::size_t analysisAt = 12;
// Each position is the previous one plus the encoded size of what lies between them. measured is
// one byte, so loudnessGainDb follows it at +1. Eight 4-byte floats come before imdMeasured (+32),
// and the test below relies on imdTwinToneDb being the last of them.
constexpr std::size_t measuredAt = analysisAt + 26760;
constexpr std::size_t loudnessGainAt = measuredAt + 1;
constexpr std::size_t imdMeasuredAt = loudnessGainAt + 32;
constexpr std::size_t dynamicsAt = imdMeasuredAt + 1;
constexpr std::size_t keyAt = dynamicsAt + 26460;
constexpr std::size_t distortionAt = keyAt + 6212;
constexpr std::size_t levelMapAt = distortionAt + 1164;
constexpr std::size_t sineSpectrumAt = levelMapAt + 1564;
constexpr std::size_t hammersteinAt = sineSpectrumAt + 32780;
constexpr std::size_t reverbAt = hammersteinAt + 67212;
constexpr std::size_t processingAt = reverbAt + 4972;
constexpr std::size_t settingIndexAt = processingAt + 264;
// The added terms cover the encoded bytes between settingIndex and settingCurves when every string
// is empty. Text in the setting name or labels moves this and every later offset.
constexpr std::size_t settingCurvesAt = settingIndexAt + 4 + 1 + 8 + 17 + 4 * 68;
// settingCurves takes 16320 bytes, or 17 rows of 240 floats (16320 / 4 = 4080 = 17 * 240).
// settingValid takes 4080 one-byte flags with the same shape.
constexpr std::size_t settingValidAt = settingCurvesAt + 16320;
constexpr std::size_t programValidAt = settingValidAt + 4080;
// A one-byte flag, a 4-byte count, the two empty strings at one byte each, then 8 more bytes.
constexpr std::size_t programAnalysisAt = programValidAt + 1 + 4 + 1 + 1 + 8;
// The stream ends with the 4-byte sequence followed by the reserved and preview bytes at +4 and
// +5, which is six bytes in all.
constexpr std::size_t sequenceAt = 214953 - 6;

//==============================================================================
TEST (ReportCodec, DefaultReportHasTheDocumentedSizeAndHeader)
{
    const auto report = std::make_unique<InspectionReport>();
    const auto bytes = codec::encode (*report);

    // 214953 is the fixed length of a report with empty strings, and encodedSize must predict it
    // without encoding.
    ASSERT_EQ (bytes.getSize(), 214953u);
    EXPECT_EQ (codec::encodedSize (*report), 214953u);

    // Bytes 0 to 3 are the magic, bytes 4 to 7 hold the version with its low byte first, and bytes
    // 8 to 11 are the layout tag. The rejection test changes each group.
    const std::uint8_t header[] = { 0x4B, 0x56, 0x4D, 0x51, 0x07, 0x00, 0x00, 0x00, 0xE8, 0xE2, 0xD8, 0x6B };
    for (std::size_t i = 0; i < sizeof (header); ++i)
        EXPECT_EQ (byteAt (bytes, i), header[i]) << "header byte " << i;

    // Decoding into a filled report proves that decode overwrites every field and leaves no old
    // value behind.
    auto decoded = makeFilledReport();
    ASSERT_TRUE (codec::decode (bytes, *decoded));
    expectEqualReports (*decoded, *report);
}

TEST (ReportCodec, EveryFieldSurvivesTheRoundTrip)
{
    const auto original = makeFilledReport();
    const auto bytes = codec::encode (*original);
    EXPECT_EQ (bytes.getSize(), codec::encodedSize (*original));
    // The filled report's strings make its stream longer than the empty-string size.
    EXPECT_GT (bytes.getSize(), 214953u);

    auto decoded = std::make_unique<InspectionReport>();
    ASSERT_TRUE (codec::decode (bytes, *decoded));
    expectEqualReports (*decoded, *original);

    // Re-encoding the decoded report must give identical bytes, so nothing is lost or altered in
    // the round trip.
    EXPECT_TRUE (codec::encode (*decoded) == bytes);
}

TEST (ReportCodec, FieldsSitAtTheirStreamPositions)
{
    auto r = std::make_unique<InspectionReport>();
    // Most values set here sit at the last element of their array or record. An offset that is off
    // by one element then reads zero instead of the value.
    r->analysis.latencySamples = 12.5f;
    r->measured = true;
    r->loudnessGainDb = -3.5f;
    r->imdMeasured = true;
    r->imdTwinToneDb = 0.0f; // so that the byte before imdMeasured is zero
    r->dynamics.frameCount = 3250;
    r->key.gainCurveDb[1499] = -7.25f;
    r->distortion.done = 17;
    r->levelMap.gainDb[8][30] = 4.5f;
    r->sineSpectrum.levelDb[8192] = -150.0f;
    // 55452 + 7 * 7 * 240 = 67212, the hammerstein record's size, so this flag is the record's
    // final byte.
    r->hammerstein.kernelValid[6][6][239] = 1;
    r->reverb.reverberant = true;
    r->processing.load[15] = 0.75f;
    r->settingIndex = 3;
    r->settingCurves[16][238] = -9.5f;
    r->settingValid[0][0] = 1;
    r->programValid = true;
    r->programAnalysis.sineMeasured = true;
    r->sequence = 77;
    r->preview = true;
    const auto bytes = codec::encode (*r);
    ASSERT_EQ (bytes.getSize(), 214953u);

    struct Slot { const char* field; std::size_t offset; float expected; };
    // Several expected offsets end exactly at their record's size. For example, 212 + 4 * 1499 + 4
    // = 6212 for key, 8 + 4 * 8193 = 32780 for sineSpectrum and 200 + 4 * 16 = 264 for processing.
    // levelMap rows are 124 bytes, or 31 floats.
    const Slot floats[] {
        { "analysis.latencySamples", analysisAt + 4, 12.5f },
        { "loudnessGainDb", loudnessGainAt, -3.5f },
        { "key.gainCurveDb[1499]", keyAt + 212 + 4 * 1499, -7.25f },
        { "levelMap.gainDb[8][30]", levelMapAt + 168 + 124 * 8 + 4 * 30, 4.5f },
        { "sineSpectrum.levelDb[8192]", sineSpectrumAt + 8 + 4 * 8192, -150.0f },
        { "processing.load[15]", processingAt + 200 + 4 * 15, 0.75f },
        { "settingCurves[16][238]", settingCurvesAt + 4 * (16 * 240 + 238), -9.5f },
        { "testFrequencyHz", sequenceAt - 16, 1000.0f },
    };
    // testFrequencyHz is never set above, so its 1000.0f is the default-constructed value.
    for (const auto& s : floats)
        EXPECT_EQ (floatAt (bytes, s.offset), s.expected) << s.field;

    struct Word { const char* field; std::size_t offset; std::int32_t expected; };
    const Word words[] {
        { "dynamics.frameCount", dynamicsAt + 56, 3250 },
        { "distortion.done", distortionAt + 4, 17 },
        { "settingIndex", settingIndexAt, 3 },
        { "sequence", sequenceAt, 77 },
    };
    for (const auto& w : words)
        EXPECT_EQ (int32At (bytes, w.offset), w.expected) << w.field;

    struct Flag { const char* field; std::size_t offset; };
    const Flag flags[] {
        { "measured", measuredAt },
        { "imdMeasured", imdMeasuredAt },
        { "hammerstein.kernelValid[6][6][239]", hammersteinAt + 55452 + 7 * 7 * 240 - 1 },
        { "reverb.reverberant", reverbAt + 4968 },
        { "settingValid[0][0]", settingValidAt },
        { "programValid", programValidAt },
        { "programAnalysis.sineMeasured", programAnalysisAt + 26756 },
        { "preview", sequenceAt + 5 },
    };
    for (const auto& f : flags)
    {
        EXPECT_EQ (byteAt (bytes, f.offset), 1) << f.field;
        // A zero byte just before the flag shows the 1 is not part of a wider value that was read
        // from a shifted position.
        EXPECT_EQ (byteAt (bytes, f.offset - 1), 0) << "byte before " << f.field;
    }
}

TEST (ReportCodec, DecodeReadsFieldsFromTheirStreamPositions)
{
    const auto reference = std::make_unique<InspectionReport>();
    auto bytes = codec::encode (*reference);
    auto* data = static_cast<char*> (bytes.getData());

    const float gain = -2.5f;
    const std::int32_t bands = 19;
    // Values are written straight into a default stream, so decode is checked against the byte
    // layout itself and not against encode.
    std::memcpy (data + loudnessGainAt, &gain, 4);
    std::memcpy (data + levelMapAt + 4, &bands, 4);
    data[reverbAt + 4956] = 1;      // reverb.rtValid
    data[sequenceAt + 4] = 1;       // reserved

    auto decoded = std::make_unique<InspectionReport>();
    ASSERT_TRUE (codec::decode (bytes, *decoded));
    EXPECT_EQ (decoded->loudnessGainDb, gain);
    EXPECT_EQ (decoded->levelMap.bandsDone, bands);
    EXPECT_TRUE (decoded->reverb.rtValid);
    EXPECT_TRUE (decoded->reserved);
    // preview stays false, which shows that the reserved byte and the preview byte right after it
    // are read separately.
    EXPECT_FALSE (decoded->preview);
}

TEST (ReportCodec, StrayFlagBytesReadAsTrueAndPaddingIsIgnored)
{
    const auto reference = std::make_unique<InspectionReport>();
    auto bytes = codec::encode (*reference);
    auto* data = static_cast<std::uint8_t*> (bytes.getData());

    // Any non-zero flag byte must decode as true, while non-zero padding must have no effect on
    // any field.
    data[analysisAt + 0] = 0x02;            // latencyFound
    data[analysisAt + 1] = 0xAB;            // padding after it
    data[keyAt + 180] = 0xFF;               // key.thresholdFound
    data[keyAt + 183] = 0x11;               // padding after it
    data[reverbAt + 4971] = 0x7F;           // padding at the end of the reverb record
    data[processingAt + 2] = 0x55;          // padding after processing.measured

    auto decoded = std::make_unique<InspectionReport>();
    ASSERT_TRUE (codec::decode (bytes, *decoded));
    EXPECT_TRUE (decoded->analysis.latencyFound);
    EXPECT_TRUE (decoded->key.thresholdFound);
    // processing.measured is at processingAt + 0 and still zero, so the 0x55 two bytes later must
    // not leak into it.
    EXPECT_FALSE (decoded->processing.measured);

    // Re-encoded, the flags are plain ones and the padding is zero again.
    const auto again = codec::encode (*decoded);
    EXPECT_EQ (byteAt (again, analysisAt + 0), 1);
    EXPECT_EQ (byteAt (again, analysisAt + 1), 0);
    EXPECT_EQ (byteAt (again, keyAt + 180), 1);
    EXPECT_EQ (byteAt (again, keyAt + 183), 0);
    EXPECT_EQ (byteAt (again, reverbAt + 4971), 0);
    EXPECT_EQ (byteAt (again, processingAt + 2), 0);
}

TEST (ReportCodec, RejectedStreamsLeaveTheReportUntouched)
{
    const auto source = makeFilledReport();
    const auto valid = codec::encode (*source);
    const auto size = valid.getSize();

    struct Case { const char* name; std::function<juce::MemoryBlock()> make; };
    // Copies the valid stream and changes one byte, leaving everything else intact, so only that
    // byte can cause the rejection.
    const auto withByte = [&valid] (std::size_t offset, std::uint8_t value)
    {
        auto b = valid;
        static_cast<std::uint8_t*> (b.getData())[offset] = value;
        return b;
    };
    const auto cutAt = [&valid] (std::size_t length)
    {
        return juce::MemoryBlock (valid.getData(), length);
    };

    // The cuts fall one byte short of a record's end, just past its start, or mid-record. Together
    // with the appended data they show that decode accepts only the exact length.
    std::vector<Case> cases {
        { "empty", [] { return juce::MemoryBlock(); } },
        { "header only", [&] { return cutAt (12); } },
        { "magic byte 0", [&] { return withByte (0, 0x4C); } },
        { "magic byte 3", [&] { return withByte (3, 0x00); } },
        { "version 6", [&] { return withByte (4, 6); } },
        { "version byte 7", [&] { return withByte (7, 1); } },
        { "layout tag byte 8", [&] { return withByte (8, 0xE9); } },
        { "layout tag byte 11", [&] { return withByte (11, 0x6C); } },
        { "cut inside analysis", [&] { return cutAt (analysisAt + 26759); } },
        { "cut inside dynamics", [&] { return cutAt (dynamicsAt + 100); } },
        { "cut inside key", [&] { return cutAt (keyAt + 6211); } },
        { "cut inside distortion", [&] { return cutAt (distortionAt + 1); } },
        { "cut inside levelMap", [&] { return cutAt (levelMapAt + 800); } },
        { "cut inside sineSpectrum", [&] { return cutAt (sineSpectrumAt + 32779); } },
        { "cut inside hammerstein", [&] { return cutAt (hammersteinAt + 30000); } },
        { "cut inside reverb", [&] { return cutAt (reverbAt + 4971); } },
        { "cut inside processing", [&] { return cutAt (processingAt + 3); } },
        { "cut inside programAnalysis", [&] { return cutAt (size - 42 - 100); } },
        { "one byte appended", [&] { auto b = valid; b.append ("\0", 1); return b; } },
        { "a second report appended", [&] { auto b = valid; b.append (valid.getData(), valid.getSize()); return b; } },
    };

    for (const auto& c : cases)
    {
        // The target differs from the source in sequence and name, so a decode that wrote part of
        // the source before failing would change the target's encoding.
        auto target = makeFilledReport();
        target->sequence = 4242;
        target->programName = "untouched";
        const auto before = codec::encode (*target);

        EXPECT_FALSE (codec::decode (c.make(), *target)) << c.name;
        // Comparing whole encodings catches a change to any field, including the strings.
        EXPECT_TRUE (codec::encode (*target) == before) << c.name;
    }
}

TEST (ReportCodec, MalformedTextReadsAsEmpty)
{
    auto r = std::make_unique<InspectionReport>();
    r->programName = "abc";
    r->programError = "kept";
    auto bytes = codec::encode (*r);
    auto* data = static_cast<std::uint8_t*> (bytes.getData());
    // Finding 'b' at programValidAt + 6 confirms that the name's bytes start right after the
    // one-byte flag and the 4-byte count.
    ASSERT_EQ (data[programValidAt + 5 + 1], 'b');
    // 0xFF never appears in valid UTF-8. The decode still succeeds, the bad name comes back empty
    // and the following string is unaffected.
    data[programValidAt + 5 + 1] = 0xff;

    auto decoded = std::make_unique<InspectionReport>();
    ASSERT_TRUE (codec::decode (bytes, *decoded));
    EXPECT_TRUE (decoded->programName.isEmpty());
    EXPECT_EQ (decoded->programError, "kept");
}

TEST (ReportCodec, NonAsciiTextComesBackUnchanged)
{
    auto r = std::make_unique<InspectionReport>();
    const juce::String names[] {
        juce::CharPointer_UTF8 ("\xc3\x85ngstr\xc3\xb6m"),
        juce::CharPointer_UTF8 ("\xe6\xb7\xb7\xe9\x9f\xbf \xd0\xb7\xd0\xb0\xd0\xbb"),
        juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9 take 2"),
    };

    for (const auto& name : names)
    {
        r->programName = name;
        r->settingLabels[16] = name + "!";
        const auto bytes = codec::encode (*r);
        // Each string takes its UTF-8 bytes plus one byte, which is why an empty one takes one
        // byte. The name and name + "!" add 2L + 1 bytes in total, so a 10-byte name gives 214974.
        EXPECT_EQ (bytes.getSize(), 214953u + 2 * (size_t) name.getNumBytesAsUTF8() + 1);

        auto decoded = std::make_unique<InspectionReport>();
        ASSERT_TRUE (codec::decode (bytes, *decoded));
        EXPECT_EQ (decoded->programName, name);
        EXPECT_EQ (decoded->settingLabels[16], name + "!");
        // Comparing std::string as well checks the raw UTF-8 bytes, not only juce::String
        // equality.
        EXPECT_EQ (decoded->programName.toStdString(), name.toStdString());
    }
}

} // namespace
} // namespace kestrom
