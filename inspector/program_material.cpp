// Program material: the coordinator's audio file (its first 30 s, mixed to
// mono and brought to the processor's rate) played through the processor
// and described: transfer and loudness, a trace around the loudest moment,
// the static transfer shape with its even and odd parts, and output level
// over input level with its slope. Runs on the Inspector thread after each
// published full pass, with processorLock held by the loop; the file is
// decoded there too, once per file and rate.

#include "inspector/inspector.h"
#include "inspector/status_texts.h"
#include "inspector/stimulus_tail.h"

#include "measure/even_odd_split.h"
#include "measure/frac_kernel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrom
{

namespace
{
// What the coordinator is told when its file cannot be used.
const char* const unreadableText = "Kestrom can't read that file.";
const char* const tooShortText = "That file is too short: it needs two seconds or more.";

constexpr double longestExcerptSeconds = 30.0;
constexpr double resampleFromHz = 0.5;          // rates closer than this are the same rate
constexpr double shortestSeconds = 2.0;
constexpr double settleSeconds = 0.2;
constexpr int traceLimit = tracePoints;
constexpr float traceHeadroom = 1.15f;
constexpr float minimumPeak = 1.0e-6f;          // the trace and shape scale never collapse to 0
constexpr int shapeMinimumCount = 8;            // a shape bin needs more samples than this ...
constexpr double shapeMinimumShare = 0.002;     // ... and than this share of the material
constexpr double evenOddMinimumSamples = 2000.0;
constexpr int levelFrameMinimum = 16;
constexpr double levelFrameSeconds = 0.01;
constexpr double levelPointFloorDb = -90.0;     // quieter frames say nothing about the processor
constexpr double regressionAboveDb = -50.0;
constexpr int regressionMinimumPoints = 20;
constexpr double regressionMinimumVariance = 4.0;   // dB^2: the input must vary
constexpr double levelGuard = 1.0e-12;

// Bounds on what a file's header may make us allocate. Rates outside this
// range are not audio this analysis can use; channels beyond this are mixed
// from a header that is lying.
constexpr double lowestFileRateHz = 1000.0;
constexpr double highestFileRateHz = 768000.0;
constexpr int mostFileChannels = 256;
constexpr int readChunkFrames = 16384;

/** An input stream over a file descriptor that is known to be a regular
    file, read with pread so that no position is shared. */
class RegularFileStream : public juce::InputStream
{
public:
    RegularFileStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}
    ~RegularFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, length, newPosition);
        return true;
    }

    int read (void* destination, int bytes) override
    {
        if (bytes <= 0 || position >= length)
            return 0;

        const auto wanted = (size_t) std::min ((juce::int64) bytes, length - position);
        ssize_t got;
        do
            got = ::pread (fd, destination, wanted, (off_t) position);
        while (got < 0 && errno == EINTR);

        if (got <= 0)
            return 0;

        position += got;
        return (int) got;
    }

private:
    int fd;
    juce::int64 length;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFileStream)
};

/** A stream over the file when it is a regular file we may read; nullptr
    otherwise. It is opened without blocking and checked after opening, so a
    FIFO (whose open would wait for a writer) or a device (read without end)
    is turned away at once, even one swapped in after a check by name. */
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return nullptr;
    }

    return std::make_unique<RegularFileStream> (fd, (juce::int64) info.st_size);
}

/** The first 30 s (at most) of the file mixed to one channel, at the file's
    own rate, which goes to fileRate; empty when the file cannot be read. */
std::vector<float> readMono (const juce::File& file, double& fileRate)
{
    auto stream = openRegularFile (file);
    if (stream == nullptr)
        return {};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return {};

    fileRate = reader->sampleRate;
    const int channels = std::max (1, (int) reader->numChannels);
    if (! (fileRate >= lowestFileRateHz && fileRate <= highestFileRateHz) || channels > mostFileChannels)
        return {};

    // A header may claim any length: never read beyond the excerpt.
    const auto frames = std::min (reader->lengthInSamples, (juce::int64) (fileRate * longestExcerptSeconds));
    if (frames <= 0)
        return {};

    std::vector<float> mono ((size_t) frames);
    juce::AudioBuffer<float> chunk (channels, readChunkFrames);
    for (juce::int64 start = 0; start < frames; start += readChunkFrames)
    {
        const int n = (int) std::min ((juce::int64) readChunkFrames, frames - start);
        chunk.clear();
        if (! reader->read (chunk.getArrayOfWritePointers(), channels, start, n))
            return {};

        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += chunk.getSample (c, i) / (float) channels;
            mono[(size_t) (start + i)] = sum;
        }
    }

    return mono;
}

/** The program fields of a report, built locally and published whole. */
struct ProgramRecord
{
    bool valid = false;
    int runs = 0;
    juce::String name, error;
    double seconds = 0.0;
    std::unique_ptr<AnalysisSnapshot> analysis = std::make_unique<AnalysisSnapshot>();
    Inspector::PinkResult loudness;     // latency unused; figures 0, 0, -120, -120

    void writeInto (InspectionReport& r) const
    {
        r.programValid = valid;
        r.programRuns = runs;
        r.programName = name;
        r.programError = error;
        r.programSeconds = seconds;
        r.programAnalysis = *analysis;
        r.programLoudnessGainDb = loudness.loudnessGainDb;
        r.programNullResidualDb = loudness.nullResidualDb;
        r.programInputLoudnessDb = loudness.inputLoudnessDb;
        r.programOutputLoudnessDb = loudness.outputLoudnessDb;
    }
};

/** Level in dB of the mean square of frameLength samples from start. */
double frameLevelDb (const float* v, int frameLength)
{
    double sum = 0.0;
    for (int i = 0; i < frameLength; ++i)
        sum += (double) v[i] * v[i];
    return 10.0 * std::log10 (sum / frameLength + levelGuard);
}
} // namespace

//==============================================================================
void Inspector::decodeProgram (const juce::File& file)
{
    programCacheFile = file;
    programCacheRate = sampleRate;
    programSamples.clear();

    double fileRate = 0.0;
    auto mono = readMono (file, fileRate);
    if (mono.empty())
        return;

    if (std::abs (fileRate - sampleRate) < resampleFromHz)
    {
        programSamples = std::move (mono);
        return;
    }

    const double ratio = fileRate / sampleRate;
    programSamples.assign ((size_t) ((double) mono.size() / ratio), 0.0f);
    juce::Interpolators::WindowedSinc interpolator;
    interpolator.process (ratio, mono.data(), programSamples.data(), (int) programSamples.size(), (int) mono.size(), 0);
}

bool Inspector::measureProgram()
{
    juce::File file;
    {
        const juce::SpinLock::ScopedLockType fl (programFileLock);
        file = programFile;
    }

    ProgramRecord record;
    record.name = file.getFileName();

    if (file == juce::File() || ! file.exists())
    {
        const ProgramRecord none;
        publish ([&] (InspectionReport& report) { none.writeInto (report); });
        return true;
    }

    // A failed read is tried again at the next pass: opening fails fast, and
    // a file that was unreadable (or still being written) may be fine now.
    const double fs = sampleRate;
    if (file != programCacheFile || fs != programCacheRate || programSamples.empty())
        decodeProgram (file);

    const auto size = programSamples.size();
    if (size < (size_t) (shortestSeconds * fs))
    {
        record.error = programSamples.empty() ? unreadableText : tooShortText;
        publish ([&] (InspectionReport& report) { record.writeInto (report); });
        return true;
    }

    record.seconds = (double) size / fs;
    reportStatus (statusText::audioFile + record.name);

    std::vector<float> out;
    if (! renderFromReset (programSamples, out))
        return false;

    // Transfer and loudness of the whole excerpt after its settling time.
    auto& a = *record.analysis;
    const int start = (int) (settleSeconds * fs);
    auto& pink = record.loudness;
    analyseTransfer (programSamples, out, start, a, pink);      // a silent output's gain lies at the floors

    // The material delayed by the measured latency; before its first sample
    // it was silent, so the kernel reads a zero lead-in there.
    measure::FracKernel kernel;
    kernel.set (pink.latency + measure::FracKernel::builtInAdvance);
    const auto lead = (size_t) std::max<std::int64_t> (0, kernel.intDelay);
    std::vector<float> padded (lead + size + measure::FracKernel::numTaps, 0.0f);
    std::copy (programSamples.begin(), programSamples.end(), padded.begin() + (std::ptrdiff_t) lead);

    const int end = (int) size - stimulusTailSamples;      // the kernel reads ahead of its position
    const int n = end - start;
    std::vector<float> aligned ((size_t) n);
    for (int k = 0; k < n; ++k)
        aligned[(size_t) k] = kernel.sampleAt (padded.data() + lead, start + k);

    // The loudest moment, for the trace and the shape's scale.
    float p = minimumPeak;
    int kp = 0;
    for (int k = 0; k < n; ++k)
    {
        const float v = std::max (std::abs (out[(size_t) (start + k)]), std::abs (aligned[(size_t) k]));
        if (v > p)
        {
            p = v;
            kp = k;
        }
    }

    const int L = std::min (traceLimit, n);
    a.traceLength = L;
    a.traceScale = traceHeadroom * p;
    const int t0 = juce::jlimit (0, n - L, kp - L / 2);     // relative to start
    for (int i = 0; i < L; ++i)
    {
        a.inputTrace[i] = aligned[(size_t) (t0 + i)];
        a.outputTrace[i] = out[(size_t) (start + t0 + i)];
    }

    // Static transfer shape: mean output per input-amplitude bin, scaled by
    // the trace scale.
    std::array<double, shapeBins> count {}, sumIn {}, sumOut {};
    const float shapeScale = traceHeadroom * p;
    for (int k = 0; k < n; ++k)
    {
        const float in = aligned[(size_t) k];
        const int bin = (int) ((in / shapeScale * 0.5f + 0.5f) * (float) shapeBins);
        if (bin >= 0 && bin < shapeBins)
        {
            count[(size_t) bin] += 1.0;
            sumIn[(size_t) bin] += in;
            sumOut[(size_t) bin] += out[(size_t) (start + k)];
        }
    }

    const double shapeMinimum = std::max ((double) shapeMinimumCount, shapeMinimumShare * n);
    for (int b = 0; b < shapeBins; ++b)
    {
        const bool enough = count[(size_t) b] > shapeMinimum;
        a.shapeValid[b] = enough ? 1 : 0;
        a.shapeIn[b] = enough ? (float) (sumIn[(size_t) b] / count[(size_t) b]) : 0.0f;
        a.shapeOut[b] = enough ? (float) (sumOut[(size_t) b] / count[(size_t) b]) : 0.0f;
    }

    measure::evenOddFromCurve (count, sumIn, sumOut, evenOddMinimumSamples, a);

    // Output level over input level, frame by frame, and its slope.
    const int frameLength = std::max (levelFrameMinimum, (int) (levelFrameSeconds * fs));
    const int frames = n / frameLength;
    a.levelCount = 0;
    a.levelSlope = 1.0f;
    a.levelSlopeValid = false;

    if (frames >= 1)
    {
        const int step = std::max (1, frames / levelPoints);
        int m = 0;
        double sIn = 0.0, sOut = 0.0, sInIn = 0.0, sInOut = 0.0;

        for (int f = 0; f < frames && a.levelCount < levelPoints; f += step)
        {
            const double in = frameLevelDb (aligned.data() + (size_t) f * frameLength, frameLength);
            const double o = frameLevelDb (out.data() + start + (size_t) f * frameLength, frameLength);
            if (in < levelPointFloorDb || o < levelPointFloorDb)
                continue;

            a.levelInDb[a.levelCount] = (float) in;
            a.levelOutDb[a.levelCount] = (float) o;
            ++a.levelCount;

            if (in > regressionAboveDb)
            {
                ++m;
                sIn += in;
                sOut += o;
                sInIn += in * in;
                sInOut += in * o;
            }
        }

        const double variance = m > 0 ? sInIn / m - (sIn / m) * (sIn / m) : 0.0;
        if (m >= regressionMinimumPoints && variance > regressionMinimumVariance)
        {
            a.levelSlope = (float) ((sInOut / m - (sOut / m) * (sIn / m)) / variance);
            a.levelSlopeValid = true;
        }
    }

    ++programRuns;
    record.valid = true;
    record.runs = programRuns;
    publish ([&] (InspectionReport& report) { record.writeInto (report); });

    processor->reset();
    return passStillCurrent();
}

} // namespace kestrom
