/*
 * Turns an InspectionReport into a byte block and back. encode writes three header ints, then
 * scalars, raw record images, strings and float arrays in one fixed order, and decode reads them
 * back in exactly that order, so a field added to one must be added at the same position in the
 * other. Each image read from the stream is settled: its flags are forced to true or false and its
 * padding bytes are zeroed. decode fills a fresh heap report and moves it into the caller's only
 * after every check has passed, including the check that no bytes remain.
 */
#include "report/codec.h"
#include "report/utf8_text.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

// The images are the records' in-memory bytes, and the wire is little-endian.
#if ! JUCE_LITTLE_ENDIAN
 #error "The report codec sends raw record images and needs a little-endian machine"
#endif

namespace kestrom::codec
{

namespace
{
//==============================================================================
// Images: each nested record travels as its own bytes, which the report's
// header pins to the wire layout at compile time.

template <typename Record>
void writeImage (juce::MemoryOutputStream& out, const Record& record)
{
    // Only types that isImageRecord accepts may be copied byte for byte; any other record type
    // stops the build here.
    static_assert (isImageRecord<Record>);
    out.write (&record, sizeof (Record));
}

template <typename Record>
bool readImage (juce::MemoryInputStream& in, Record& record)
{
    static_assert (isImageRecord<Record>);
    // A short read counts as failure. The caller then drops the whole report instead of settling a
    // half-filled image.
    return in.read (&record, (int) sizeof (Record)) == (int) sizeof (Record);
}

/** Stores a flag read as a raw byte as a proper bool: any non-zero byte is
    true. The byte is read through memcpy because a bool object holding
    anything but 0 or 1 must not be loaded as a bool. */
void settleFlag (bool& flag) noexcept
{
    unsigned char byte = 0;
    // The raw image may carry any byte in a flag's place. A byte of 2, for example, becomes true
    // here, so later uses of the flag see a proper bool.
    std::memcpy (&byte, &flag, 1);
    flag = byte != 0;
}

/** Zeroes the padding bytes [from, to) of a record read from the stream, so
    that a decoded record carries nothing but its fields. */
template <typename Record>
void clearPadding (Record& record, std::size_t from, std::size_t to) noexcept
{
    // from and to are byte offsets into the record. When a flag is directly followed by the next
    // field, from equals to and nothing is written.
    std::memset (reinterpret_cast<unsigned char*> (&record) + from, 0, to - from);
}

// Padding runs from the byte after a one-byte field up to the next field.
#define KESTROM_AFTER(Record, field) (offsetof (Record, field) + sizeof (Record::field))

void settle (AnalysisSnapshot& s) noexcept
{
    using S = AnalysisSnapshot;
    // Each listed flag, the spare one included, arrives as an arbitrary byte from the stream and
    // is normalised before use.
    for (bool* flag : { &s.latencyFound, &s.polarityInverted, &s.levelSlopeValid, &s.evenOddValid,
                        &s.spareFlag, &s.harmonicsValid, &s.sineMeasured })
        settleFlag (*flag);

    // Each call clears one gap, from the byte after a flag up to the next field's offset. If
    // latencyFound sat at offset 8 and latencySamples at 12, bytes 9 to 11 would be zeroed.
    clearPadding (s, KESTROM_AFTER (S, latencyFound), offsetof (S, latencySamples));
    clearPadding (s, KESTROM_AFTER (S, polarityInverted), offsetof (S, latencyConfidence));
    clearPadding (s, KESTROM_AFTER (S, levelSlopeValid), offsetof (S, evenDb));
    clearPadding (s, KESTROM_AFTER (S, spareFlag), offsetof (S, reservedWord));
    clearPadding (s, KESTROM_AFTER (S, harmonicsValid), offsetof (S, fundamentalHz));
    // The last flag is followed only by the record's tail padding, so its range runs to sizeof
    // (S).
    clearPadding (s, KESTROM_AFTER (S, sineMeasured), sizeof (S));
}

void settle (DynamicsRun& d) noexcept
{
    using D = DynamicsRun;
    for (bool* flag : { &d.measured, &d.levelDependent, &d.crestTested })
        settleFlag (*flag);

    clearPadding (d, KESTROM_AFTER (D, levelDependent), offsetof (D, lowLevelDb));
    clearPadding (d, KESTROM_AFTER (D, crestTested), offsetof (D, sineGainDb));
}

void settle (KeyRun& k) noexcept
{
    using K = KeyRun;
    for (bool* flag : { &k.measured, &k.sweepMeasured, &k.keyed, &k.thresholdFound })
        settleFlag (*flag);

    clearPadding (k, KESTROM_AFTER (K, keyed), offsetof (K, lowLevelDb));
    clearPadding (k, KESTROM_AFTER (K, thresholdFound), offsetof (K, thresholdDb));
}

void settle (LevelMap& m) noexcept
{
    // LevelMap's thresholdFound is used as a per-band byte array rather than a bool, so it is not
    // settled; only the gap after it is cleared.
    clearPadding (m, KESTROM_AFTER (LevelMap, thresholdFound), offsetof (LevelMap, thresholdDb));
}

void settle (HammersteinRun& h) noexcept
{
    settleFlag (h.measured);
    clearPadding (h, KESTROM_AFTER (HammersteinRun, measured), offsetof (HammersteinRun, harmonics));
}

void settle (ReverbRun& r) noexcept
{
    using R = ReverbRun;
    for (bool* flag : { &r.measured, &r.rtValid, &r.reverberant })
        settleFlag (*flag);

    clearPadding (r, KESTROM_AFTER (R, measured), offsetof (R, displaySeconds));
    clearPadding (r, KESTROM_AFTER (R, rtValid), offsetof (R, preDelayMs));
    clearPadding (r, KESTROM_AFTER (R, reverberant), sizeof (R));
}

void settle (ProcessingTimes& p) noexcept
{
    settleFlag (p.measured);
    clearPadding (p, KESTROM_AFTER (ProcessingTimes, measured), offsetof (ProcessingTimes, sizeCount));
}

#undef KESTROM_AFTER

/** The records with neither flags nor padding need no settling. */
void settle (DistortionSweep&) noexcept {}
// These empty overloads let readSettledImage call settle on every image type without special
// cases.
void settle (SineSpectrum&) noexcept {}

template <typename Record>
bool readSettledImage (juce::MemoryInputStream& in, Record& record)
{
    // settle runs only once the whole image has arrived, so a truncated read never normalises
    // partial bytes.
    if (! readImage (in, record))
        return false;

    settle (record);
    return true;
}

std::size_t stringBytes (const juce::String& text)
{
    // writeString puts the UTF-8 bytes and then a zero, so "ab" costs 3 bytes and an empty string
    // costs 1.
    return text.getNumBytesAsUTF8() + 1; // the terminating zero
}

void writeFloats (juce::MemoryOutputStream& out, const float* values, int count)
{
    // Floats go one at a time through writeFloat, which writes little-endian. readFloats mirrors
    // this with the same count.
    for (int i = 0; i < count; ++i)
        out.writeFloat (values[i]);
}

void readFloats (juce::MemoryInputStream& in, float* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = in.readFloat();
}

// The setting sweep's curves and flags are plain arrays of the report, sent
// as one block each like the images (floats in little-endian order).
static_assert (sizeof (InspectionReport::settingCurves) == 16320);
// 16320 is four bytes per float over 4080 entries, the same count as the one-byte validity flags,
// so each curve point has exactly one flag.
static_assert (sizeof (InspectionReport::settingValid) == 4080);
} // namespace

//==============================================================================
std::size_t encodedSize (const InspectionReport& r)
{
    // Adds each string's UTF-8 length plus its terminator to the fixed part; encode passes the
    // result to preallocate.
    std::size_t bytes = encodedBytesWithoutStrings;
    bytes += stringBytes (r.settingName) + stringBytes (r.programName) + stringBytes (r.programError);

    for (const auto& label : r.settingLabels)
        bytes += stringBytes (label);

    return bytes;
}

juce::MemoryBlock encode (const InspectionReport& r)
{
    juce::MemoryBlock block;

    {
        juce::MemoryOutputStream out (block, false);
        // Reserving the computed size up front avoids repeatedly growing the block during the
        // large run of writes.
        out.preallocate (encodedSize (r));

        // decode rejects the stream unless all three header ints match its own constants.
        out.writeInt (magic);
        out.writeInt (formatVersion);
        out.writeInt (layoutTag);

        writeImage (out, r.analysis);
        out.writeBool (r.measured);
        out.writeFloat (r.loudnessGainDb);
        out.writeFloat (r.nullResidualDb);
        out.writeFloat (r.inputLoudnessDb);
        out.writeFloat (r.outputLoudnessDb);
        out.writeFloat (r.silenceDb);
        out.writeFloat (r.thdNoiseDb);
        out.writeFloat (r.imdSmpteDb);
        out.writeFloat (r.imdTwinToneDb);
        out.writeBool (r.imdMeasured);

        writeImage (out, r.dynamics);
        writeImage (out, r.key);
        writeImage (out, r.distortion);
        writeImage (out, r.levelMap);
        writeImage (out, r.sineSpectrum);
        writeImage (out, r.hammerstein);
        writeImage (out, r.reverb);
        writeImage (out, r.processing);

        // The setting section is written as index, name, the two counts, every label, four arrays
        // of settingStepsMax floats each, then the curve and flag blocks.
        out.writeInt (r.settingIndex);
        out.writeString (r.settingName);
        out.writeInt (r.settingSteps);
        out.writeInt (r.settingDone);
        for (const auto& label : r.settingLabels)
            out.writeString (label);
        writeFloats (out, r.settingValues, settingStepsMax);
        writeFloats (out, r.settingGainDb, settingStepsMax);
        writeFloats (out, r.settingThdDb, settingStepsMax);
        writeFloats (out, r.settingLatency, settingStepsMax);
        // The curves and flags are sent as raw blocks, relying on the sizes pinned above and the
        // little-endian check at the top.
        out.write (r.settingCurves, sizeof (r.settingCurves));
        out.write (r.settingValid, sizeof (r.settingValid));

        out.writeBool (r.programValid);
        out.writeInt (r.programRuns);
        out.writeString (r.programName);
        out.writeString (r.programError);
        out.writeDouble (r.programSeconds);
        writeImage (out, r.programAnalysis);
        out.writeFloat (r.programLoudnessGainDb);
        out.writeFloat (r.programNullResidualDb);
        out.writeFloat (r.programInputLoudnessDb);
        out.writeFloat (r.programOutputLoudnessDb);

        out.writeInt (r.reportedLatency);
        out.writeFloat (r.testFrequencyHz);
        out.writeFloat (r.testLevelDb);
        out.writeDouble (r.passMs);
        out.writeInt (r.sequence);
        out.writeBool (r.reserved);
        out.writeBool (r.preview);
    } // the stream trims the block to the bytes written

    return block;
}

bool decode (const juce::MemoryBlock& bytes, InspectionReport& destination)
{
    // With false, the stream reads the caller's block in place instead of copying it.
    juce::MemoryInputStream in (bytes, false);

    const auto readMagic = in.readInt();
    const auto readVersion = in.readInt();
    const auto readLayout = in.readInt();

    // A header mismatch returns before any allocation and leaves destination untouched.
    if (readMagic != magic || readVersion != formatVersion || readLayout != layoutTag)
        return false;

    // Read into a fresh report so that a rejected stream leaves nothing behind.
    // On the heap: the record is about 215 KB.
    const auto fresh = std::make_unique<InspectionReport>();
    // r aliases the fresh report; any early return frees it through the unique_ptr and leaves
    // destination as it was.
    auto& r = *fresh;

    if (! readSettledImage (in, r.analysis))
        return false;

    // readBool turns any non-zero byte into true, matching how settleFlag treats flags inside the
    // images.
    r.measured = in.readBool();
    r.loudnessGainDb = in.readFloat();
    r.nullResidualDb = in.readFloat();
    r.inputLoudnessDb = in.readFloat();
    r.outputLoudnessDb = in.readFloat();
    r.silenceDb = in.readFloat();
    r.thdNoiseDb = in.readFloat();
    r.imdSmpteDb = in.readFloat();
    r.imdTwinToneDb = in.readFloat();
    r.imdMeasured = in.readBool();

    // && stops at the first truncated image, so no further images are read from a stream already
    // known to be short.
    if (! (readSettledImage (in, r.dynamics)
           && readSettledImage (in, r.key)
           && readSettledImage (in, r.distortion)
           && readSettledImage (in, r.levelMap)
           && readSettledImage (in, r.sineSpectrum)
           && readSettledImage (in, r.hammerstein)
           && readSettledImage (in, r.reverb)
           && readSettledImage (in, r.processing)))
        return false;

    r.settingIndex = in.readInt();
    r.settingName = readUtf8String (in);
    r.settingSteps = in.readInt();
    r.settingDone = in.readInt();
    // Labels are read in array order, as encode wrote them. The array's size sets how many are
    // read, not settingSteps.
    for (auto& label : r.settingLabels)
        label = readUtf8String (in);
    readFloats (in, r.settingValues, settingStepsMax);
    readFloats (in, r.settingGainDb, settingStepsMax);
    readFloats (in, r.settingThdDb, settingStepsMax);
    readFloats (in, r.settingLatency, settingStepsMax);

    if (in.read (r.settingCurves, (int) sizeof (r.settingCurves)) != (int) sizeof (r.settingCurves)
        || in.read (r.settingValid, (int) sizeof (r.settingValid)) != (int) sizeof (r.settingValid))
        return false;

    r.programValid = in.readBool();
    r.programRuns = in.readInt();
    r.programName = readUtf8String (in);
    r.programError = readUtf8String (in);
    r.programSeconds = in.readDouble();

    if (! readSettledImage (in, r.programAnalysis))
        return false;

    r.programLoudnessGainDb = in.readFloat();
    r.programNullResidualDb = in.readFloat();
    r.programInputLoudnessDb = in.readFloat();
    r.programOutputLoudnessDb = in.readFloat();

    r.reportedLatency = in.readInt();
    r.testFrequencyHz = in.readFloat();
    r.testLevelDb = in.readFloat();
    r.passMs = in.readDouble();
    r.sequence = in.readInt();
    r.reserved = in.readBool();
    r.preview = in.readBool();

    // Bytes left after the final flag reject the stream, as does a longer layout arriving under
    // the same header.
    if (! in.isExhausted())
        return false;

    // destination is overwritten only here, after every check, by moving from the fresh report.
    destination = std::move (r);
    return true;
}

} // namespace kestrom::codec
