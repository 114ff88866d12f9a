// Program material from real files the test writes: which files are read
// and how (formats, rates, channels, length), which are turned away at once
// and with what text, and what a wire and a -6 dB gain do to the material.

#include "later_stage_rig.h"
#include "support/test_processors.h"

#include "measure/pink_noise.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrom
{
namespace
{

using testing::RecordingProcessor;
using testing::StageRig;

// The texts are compared whole with programError, so any change to the wording shown to the user
// must be made here as well.
const juce::String unreadable ("Kestrom can't read that file.");
const juce::String tooShort ("That file is too short: it needs two seconds or more.");
constexpr double turnedAwayWithinMs = 2000.0;   // "at once", on a loaded machine

/** A folder of its own under the temporary folder, removed afterwards. */
struct Scratch
{
    // The folder name comes from getNonexistentChildFile, so every Scratch gets a fresh folder,
    // and tests running side by side never share files.
    Scratch() { folder.createDirectory(); }
    // The removal is recursive, so the fifo, the sub-folder and the locked file made inside also
    // go when the test ends.
    ~Scratch() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kestrom-program-", "", false);
};

/** Something like music: pink noise whose level wanders over 40 dB, with a
    steady tone under it. Peak well below full scale. */
std::vector<float> musicLike (double rate, double seconds)
{
    // A fixed seed gives the same noise on every run, so the loudness and level figures the tests
    // compare can be repeated.
    juce::Random random (7);
    const int n = (int) (rate * seconds);
    auto x = measure::makePinkNoise (random, n, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // The level stays between -58 dB and -18 dB, which is the 40 dB wander. The 0.01 tone adds
        // at most 0.01 to the peak.
        const double db = -38.0 + 12.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t)
                        + 8.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 2.3 * t);
        x[(size_t) i] = (float) (x[(size_t) i] * std::pow (10.0, db / 20.0)
                                 + 0.01 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
    }
    return x;
}

/** Writes the channels (all of one length) into file with the format. */
bool writeAudio (juce::AudioFormat& format, const juce::File& file, double rate,
                 const std::vector<std::vector<float>>& channels, int bits = 24)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    // The middle quality option is used, for example index 2 of 5. Formats with no options get
    // index 0.
    const int qualityIndex = format.getQualityOptions().isEmpty() ? 0 : format.getQualityOptions().size() / 2;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) channels.size(),
                                                                             bits, {}, qualityIndex));
    // On failure the stream is still owned by its unique_ptr and is deleted on return, so nothing
    // leaks.
    if (writer == nullptr)
        return false;
    stream.release();   // the writer owns it now

    // The buffer takes its length from channel 0, so every channel must be at least that long.
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

bool writeWav (const juce::File& file, double rate, const std::vector<std::vector<float>>& channels)
{
    juce::WavAudioFormat wav;
    return writeAudio (wav, file, rate, channels);
}

/** A 16-bit WAV of n frames of a sine whose header claims what the caller
    says: a data length, a rate and a channel count. */
void writeCraftedWav (const juce::File& file, juce::uint32 claimedDataBytes, juce::uint32 claimedRate, int n,
                      int claimedChannels = 1)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size is 36 bytes of header after it, plus the claimed data. It is written from the
    // claim, not from the n samples really written, so the header can overstate the file.
    out.writeInt ((int) (36 + claimedDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);                         // PCM
    out.writeShort ((short) claimedChannels);
    out.writeInt ((int) claimedRate);
    // The byte rate and block align assume two bytes per sample per claimed channel. The samples
    // that follow are always a single stream of n shorts, whatever channel count is claimed.
    out.writeInt ((int) (claimedRate * 2 * (juce::uint32) claimedChannels));
    out.writeShort ((short) (2 * claimedChannels));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) claimedDataBytes);
    for (int i = 0; i < n; ++i)
        out.writeShort ((short) (8000.0 * std::sin (0.05 * i)));
    file.replaceWithData (out.getData(), out.getDataSize());
}

struct Outcome
{
    // The report is built by rig.published() from what the inspector publishes. The texts are what
    // the processor was told it is hearing, and they stay empty when nothing is played.
    std::unique_ptr<InspectionReport> report;
    std::vector<juce::String> texts;
    size_t samples = 0;
    double ms = 0.0;
};

/** One program analysis of file at fs through the processor. */
Outcome analyse (const juce::File& file, std::unique_ptr<juce::AudioProcessor> processor = std::make_unique<RecordingProcessor>(),
                 double fs = 48000.0)
{
    StageRig rig (std::move (processor), fs);
    rig.inspector.setProgramFile (file);
    Outcome o;
    // Only measureProgram is timed, so ms covers the program stage alone and leaves out rig set-up
    // and file writing.
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (LaterStageProbe::measureProgram (rig.inspector)) << file.getFullPathName();
    o.ms = juce::Time::getMillisecondCounterHiRes() - t0;
    o.report = rig.published();
    o.texts = rig.texts();
    // This is the length of the material after it is brought to the rig's rate, and it is the
    // figure that programSeconds is derived from.
    o.samples = LaterStageProbe::programSamples (rig.inspector);
    return o;
}

TEST (ProgramMaterial, FilesThatCannotBeUsedAreTurnedAwayAtOnceWithTheirText)
{
    Scratch scratch;
    const auto fifo = scratch.file ("pipe.wav");
    // A named pipe under a .wav name checks that the file is turned away without blocking on an
    // open that waits for a writer.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = scratch.file ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto noise = scratch.file ("noise.wav");
    juce::MemoryBlock bytes;
    juce::Random random (3);
    for (int i = 0; i < 100000; ++i)
        bytes.append (&i, 1), static_cast<char*> (bytes.getData())[i] = (char) random.nextInt (256);
    ASSERT_TRUE (noise.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto absurdRate = scratch.file ("rate.wav");
    // This header claims the largest signed 32-bit rate over 48000 real samples.
    writeCraftedWav (absurdRate, 96000, 0x7fffffffu, 48000);
    const auto crowd = scratch.file ("crowd.wav");             // 16 bits of channels would ask for gigabytes
    // The header claims 30000 channels and almost 2 GB of data, while only 48000 mono samples
    // follow.
    writeCraftedWav (crowd, 0x7ffffff0u, 48000, 48000, 30000);
    const auto shortFile = scratch.file ("short.wav");
    // At 1.5 s the file is readable but below the two-second minimum, so it gets the tooShort text
    // instead of unreadable.
    ASSERT_TRUE (writeWav (shortFile, 48000.0, { musicLike (48000.0, 1.5) }));

    struct Case { juce::File file; juce::String error; };
    const Case cases[] = {
        { fifo, unreadable },                           // opening it for reading would wait for a writer
        { folder, unreadable },
        { juce::File ("/dev/zero"), unreadable },       // would read without end
        { noise, unreadable },                          // random bytes, named .wav
        { absurdRate, unreadable },
        { crowd, unreadable },
        { shortFile, tooShort },
    };

    for (const auto& c : cases)
    {
        const auto o = analyse (c.file);
        EXPECT_EQ (o.report->programError, c.error) << c.file.getFullPathName();
        EXPECT_FALSE (o.report->programValid) << c.file.getFullPathName();
        EXPECT_EQ (o.report->programRuns, 0) << c.file.getFullPathName();
        // A file that is turned away still reports its name, unlike the empty or missing file in
        // the next test.
        EXPECT_EQ (o.report->programName, c.file.getFileName());
        EXPECT_TRUE (o.texts.empty()) << c.file.getFullPathName() << ": nothing was played";
        EXPECT_LT (o.ms, turnedAwayWithinMs) << c.file.getFullPathName();
    }

    // Root ignores permission bits, so chmod 0 would leave the file readable and the check would
    // not hold.
    if (::geteuid() != 0)   // root reads every file
    {
        const auto locked = scratch.file ("locked.wav");
        ASSERT_TRUE (writeWav (locked, 48000.0, { musicLike (48000.0, 3.0) }));
        ::chmod (locked.getFullPathName().toRawUTF8(), 0);
        EXPECT_EQ (analyse (locked).report->programError, unreadable);
    }
}

TEST (ProgramMaterial, NoFileOrAMissingOneLeavesTheDefaultRecord)
{
    Scratch scratch;
    const auto file = scratch.file ("music.wav");
    ASSERT_TRUE (writeWav (file, 48000.0, { musicLike (48000.0, 3.0) }));

    StageRig rig (std::make_unique<RecordingProcessor>());
    rig.inspector.setProgramFile (file);
    ASSERT_TRUE (LaterStageProbe::measureProgram (rig.inspector));
    ASSERT_TRUE (rig.published()->programValid);

    // After a valid run, an empty File or a missing path puts every program field back to its
    // default, including the name and the error text, with no error reported.
    for (const auto& other : { juce::File(), scratch.file ("missing.wav") })
    {
        rig.inspector.setProgramFile (other);
        EXPECT_TRUE (LaterStageProbe::measureProgram (rig.inspector));
        const auto r = rig.published();
        EXPECT_FALSE (r->programValid);
        EXPECT_EQ (r->programRuns, 0);
        EXPECT_EQ (r->programName, juce::String());
        EXPECT_EQ (r->programError, juce::String());
        EXPECT_EQ (r->programSeconds, 0.0);
        EXPECT_EQ (r->programInputLoudnessDb, -120.0f);
    }
}

TEST (ProgramMaterial, FormatsRatesChannelsAndLengthAreBroughtToTheProcessor)
{
    Scratch scratch;
    const auto x48 = musicLike (48000.0, 4.0);
    const auto x44 = musicLike (44100.0, 3.0);

    const auto wavStereo = scratch.file ("stereo.wav");
    ASSERT_TRUE (writeWav (wavStereo, 48000.0, { x48, x48 }));
    // The material is the mean of the two channels, so a silent second channel halves the
    // amplitude: 20 log10 0.5 ≈ -6.02 dB.
    const auto wavHalf = scratch.file ("half.wav");                 // one channel silent: the mix is 6 dB down
    ASSERT_TRUE (writeWav (wavHalf, 48000.0, { x48, std::vector<float> (x48.size(), 0.0f) }));
    const auto flac = scratch.file ("music.flac");
    {
        juce::FlacAudioFormat format;
        ASSERT_TRUE (writeAudio (format, flac, 44100.0, { x44 }));
    }
    const auto ogg = scratch.file ("music.ogg");
    {
        juce::OggVorbisAudioFormat format;
        ASSERT_TRUE (writeAudio (format, ogg, 48000.0, { x48, x48 }, 16));
    }
    const auto nearRate = scratch.file ("near.wav");                // 0.4 Hz off: the same rate
    ASSERT_TRUE (writeWav (nearRate, 48000.4, { x48 }));
    const auto longFile = scratch.file ("long.wav");
    ASSERT_TRUE (writeWav (longFile, 48000.0, { musicLike (48000.0, 40.0) }));
    const auto lying = scratch.file ("lying.wav");                  // 3 s of data, a header claiming 2 GB
    writeCraftedWav (lying, 0x7ffffff0u, 48000, 3 * 48000);

    struct Case { juce::File file; size_t samples; };
    const Case cases[] = {
        { wavStereo, x48.size() },
        { flac, (size_t) ((double) x44.size() / (44100.0 / 48000.0)) },
        { ogg, x48.size() },
        { nearRate, x48.size() },
        { longFile, 30 * 48000 },
        { lying, 30 * 48000 },      // no more than the 30 s the analysis needs
    };

    for (const auto& c : cases)
    {
        const auto o = analyse (c.file);
        const auto& r = *o.report;
        EXPECT_EQ (r.programError, juce::String()) << c.file.getFileName();
        EXPECT_TRUE (r.programValid) << c.file.getFileName();
        EXPECT_EQ (r.programRuns, 1) << c.file.getFileName();
        EXPECT_EQ (r.programName, c.file.getFileName());
        EXPECT_EQ (o.samples, c.samples) << c.file.getFileName();
        // The length is read back at the processor rate of 48 kHz. For the FLAC case that gives
        // 144000 / 48000 = 3 s.
        EXPECT_DOUBLE_EQ (r.programSeconds, (double) c.samples / 48000.0) << c.file.getFileName();
        EXPECT_EQ (o.texts, std::vector<juce::String> { "the audio file, " + c.file.getFileName() });
    }

    // Both files carry the same x48 on channel 0, so any loudness difference comes from the mixing
    // of the channels alone.
    const auto both = analyse (wavStereo);
    const auto half = analyse (wavHalf);
    EXPECT_NEAR (half.report->programInputLoudnessDb - both.report->programInputLoudnessDb, -6.02f, 0.01f)
        << "the material is the mean of the channels";

    // The same file at another rate is decoded again for that rate.
    StageRig rig (std::make_unique<RecordingProcessor>());
    rig.inspector.setProgramFile (flac);
    ASSERT_TRUE (LaterStageProbe::measureProgram (rig.inspector));
    // Running twice at one rate counts two runs on the same decoded material.
    ASSERT_TRUE (LaterStageProbe::measureProgram (rig.inspector));
    EXPECT_EQ (rig.published()->programRuns, 2);
    // At 44.1 kHz the FLAC needs no rate change, so its full 132300 samples come through and still
    // read as exactly 3 s.
    rig.inspector.setSampleRate (44100.0, 512);
    ASSERT_TRUE (LaterStageProbe::measureProgram (rig.inspector));
    EXPECT_EQ (LaterStageProbe::programSamples (rig.inspector), x44.size());
    EXPECT_DOUBLE_EQ (rig.published()->programSeconds, 3.0);
}

TEST (ProgramMaterial, WireAndHalfGainReadAsWhatTheyAre)
{
    Scratch scratch;
    const auto file = scratch.file ("music.wav");
    ASSERT_TRUE (writeWav (file, 48000.0, { musicLike (48000.0, 10.0) }));

    struct Case { float gain; float gainDb; };
    // A wire should read 0 dB. Half gain should read 20 log10 0.5 = -6.0206 dB.
    for (const auto c : { Case { 1.0f, 0.0f }, Case { 0.5f, -6.0206f } })
    {
        auto processor = std::make_unique<RecordingProcessor>();
        processor->transform = [g = c.gain] (float v) { return g * v; };
        const auto o = analyse (file, std::move (processor));
        const auto& r = *o.report;
        const auto& a = r.programAnalysis;
        ASSERT_TRUE (r.programValid);

        EXPECT_NEAR (r.programLoudnessGainDb, c.gainDb, 0.01f) << c.gain;
        EXPECT_TRUE (a.latencyFound) << c.gain;
        EXPECT_NEAR (a.latencySamples, 0.0f, 0.01f) << c.gain;
        // A pure gain with no delay, once matched by the gain found, should leave almost nothing
        // in the null.
        EXPECT_LT (r.programNullResidualDb, -100.0f) << c.gain;

        ASSERT_TRUE (a.levelSlopeValid) << c.gain;
        // A slope of 1 means each dB more at the input gives one dB more at the output, with no
        // compression.
        EXPECT_NEAR (a.levelSlope, 1.0f, 0.01f) << c.gain;
        ASSERT_GT (a.levelCount, 100) << c.gain;
        for (int i = 0; i < a.levelCount; ++i)
            EXPECT_NEAR (a.levelOutDb[i] - a.levelInDb[i], c.gainDb, 0.01f) << c.gain << " at point " << i;

        int bins = 0;
        for (int b = 0; b < shapeBins; ++b)
            if (a.shapeValid[b] != 0)
            {
                ++bins;
                // The output shape is checked bin by bin as the input shape scaled by the linear
                // gain, and only on bins flagged valid.
                EXPECT_NEAR (a.shapeOut[b], c.gain * a.shapeIn[b], 1.0e-6f) << c.gain << " at bin " << b;
            }
        EXPECT_GT (bins, 10) << c.gain;

        EXPECT_EQ (a.traceLength, tracePoints);
        EXPECT_GT (a.traceScale, 0.0f);
        // The traces share one scale, so each output point should be the input point times the
        // gain.
        for (int i = 0; i < a.traceLength; ++i)
            EXPECT_NEAR (a.outputTrace[i], c.gain * a.inputTrace[i], 1.0e-6f) << c.gain << " at trace " << i;
    }
}

TEST (ProgramMaterial, MutedOutputReadsItsGainDownToTheFloors)
{
    Scratch scratch;
    const auto file = scratch.file ("music.wav");
    ASSERT_TRUE (writeWav (file, 48000.0, { musicLike (48000.0, 3.0) }));

    auto processor = std::make_unique<RecordingProcessor>();
    // Every output sample is zero, so output loudness sits at its -120 dB floor.
    processor->transform = [] (float) { return 0.0f; };
    const auto o = analyse (file, std::move (processor));
    const auto& r = *o.report;
    EXPECT_TRUE (r.programValid);
    EXPECT_EQ (r.programOutputLoudnessDb, -120.0f);
    // The gain is the output floor minus the input loudness. The input of musicLike lies far above
    // -60 dB, so the gain falls well below -60 dB.
    EXPECT_NEAR (r.programLoudnessGainDb, -120.0f - r.programInputLoudnessDb, 1.0e-4f);
    EXPECT_LT (r.programLoudnessGainDb, -60.0f) << "silence is not unity gain";
    // With no output level there are no level pairs to fit, so the slope, the point count and
    // even/odd are all reported as not measured.
    EXPECT_FALSE (r.programAnalysis.levelSlopeValid);
    EXPECT_EQ (r.programAnalysis.levelCount, 0);
    EXPECT_FALSE (r.programAnalysis.evenOddValid);
}

} // namespace
} // namespace kestrom
