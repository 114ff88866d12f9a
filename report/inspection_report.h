#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kestrom
{

/** Sizes of the fixed-capacity arrays of the report. */
constexpr int gridPoints = 240;          // the common 20 Hz .. 20 kHz grid
constexpr int tracePoints = 2048;        // samples in the aligned test-sine traces
constexpr int shapeBins = 64;            // input-amplitude bins of the transfer shape
constexpr int levelPoints = 400;         // points of a level sweep (program material uses all)
constexpr int harmonicCount = 10;        // harmonics 1..10 of the harmonic profile
constexpr double gainFrameSeconds = 0.002;     // frames of the step response and the timed key test
constexpr double stepResponseSeconds = 6.5;    // length of the step response's tone
constexpr double keyTimingSeconds = 3.0;       // length of the timed key test
// Frames of the step response: its 6.5 s in 2 ms frames, with room for frames
// a little shorter where 0.002 fs rounds down (the measurement clamps to it).
constexpr int dynamicsFrames = 3300;
constexpr int keySteps = 21;             // key levels -60 .. 0 dB in 3 dB steps
// Frames of the timed key test: its 3 s in 2 ms frames (the measurement clamps to it).
constexpr int keyFrames = 1500;
static_assert (dynamicsFrames >= stepResponseSeconds / gainFrameSeconds && keyFrames >= keyTimingSeconds / gainFrameSeconds,
               "a longer test needs more frames in its record, whose size the report's layout fixes");
constexpr int distortionPoints = 48;     // frequencies of the distortion sweep
constexpr int levelMapBands = 31;        // third-octave bands 20 Hz .. 20 kHz
constexpr int levelMapLevels = 9;        // input levels -48 .. 0 dBFS in 6 dB steps
constexpr int sineSpectrumBins = 8193;   // bins of a 16384-point FFT
constexpr int hammersteinOrders = 7;     // harmonics / model orders 1..7
constexpr int reverbSlots = 600;         // display slots of the decay curves
constexpr int reverbBands = 10;          // octave bands of the decay figures
constexpr int timedBlockSizes = 16;      // block sizes of the processing-time view
constexpr int settingStepsMax = 17;      // settings the setting sweep visits at most

/*  The nested records below are sent by the codec as raw byte images, so they
    hold numbers and fixed arrays only and stay trivially copyable. Each one
    zero-fills its whole storage, padding included, before it sets its
    defaults: two records made apart are then identical byte for byte. */

/** One analysed pass through the processor: transfer, test sine, traces,
    transfer shape, level sweep and harmonic profile. */
struct AnalysisSnapshot
{
    AnalysisSnapshot() noexcept;

    bool latencyFound;
    float latencySamples;               // output behind input, samples (fractional)
    bool polarityInverted;
    float latencyConfidence;            // correlation peak prominence, standard deviations
    float magnitudeDb[gridPoints];
    float phaseDeg[gridPoints];
    float residualDb[gridPoints];
    float outputDb[gridPoints];
    std::uint8_t valid[gridPoints];
    float coherence[gridPoints];
    std::uint8_t hasInput[gridPoints];
    std::uint8_t added[gridPoints];
    float noiseRatioDb;                 // floor -120
    float inputTrace[tracePoints];
    float outputTrace[tracePoints];
    std::int32_t traceLength;
    float traceScale;
    float shapeIn[shapeBins];
    float shapeOut[shapeBins];
    std::uint8_t shapeValid[shapeBins];
    float levelInDb[levelPoints];
    float levelOutDb[levelPoints];
    std::int32_t levelCount;
    float levelSlope;
    bool levelSlopeValid;
    float evenDb;
    float oddDb;
    bool evenOddValid;
    bool spareFlag;                     // always false
    std::uint32_t reservedWord;         // always zero; part of the byte image
    bool harmonicsValid;
    float fundamentalHz;
    float harmonicDb[harmonicCount];    // re fundamental; entry 0 is 0 dB
    float noiseFloorDb;
    float thdPercent;
    float spurDb;
    float sineCurveDb[gridPoints];
    bool sineMeasured;
};

/** Step response of a level-dependent processor, in 2 ms frames. */
struct DynamicsRun
{
    DynamicsRun() noexcept;

    bool measured;
    bool levelDependent;
    float lowLevelDb;
    float highLevelDb;
    float lowGainDb;
    float highGainDb;
    float attack63Ms;                   // -1: never reached
    float attack90Ms;
    float release63Ms;
    float release90Ms;
    float burstRecovery63Ms;
    float burstDropDb;
    bool crestTested;
    float sineGainDb;
    float noiseGainDb;
    std::int32_t frameCount;
    float gainDb[dynamicsFrames];
    float outputDb[dynamicsFrames];
};

/** Sidechain key response: key-level sweep and timed key-on/key-off test. */
struct KeyRun
{
    KeyRun() noexcept;

    bool measured;
    bool sweepMeasured;
    bool keyed;
    float lowLevelDb;
    float highLevelDb;
    float keyLevelDb[keySteps];
    float gainDb[keySteps];
    bool thresholdFound;
    float thresholdDb;
    float ratio;                        // 100 stands for limiting
    float keyOffGainDb;
    float keyOnGainDb;
    float attack63Ms;
    float release63Ms;
    std::int32_t frameCount;
    float gainCurveDb[keyFrames];
};

/** Distortion of a tone stepped over frequency. */
struct DistortionSweep
{
    DistortionSweep() noexcept;

    std::int32_t count;
    std::int32_t done;
    float levelDb;
    float frequencyHz[distortionPoints];
    float thdDb[distortionPoints];
    float thdNoiseDb[distortionPoints];
    float spurDb[distortionPoints];
    float noiseFloorDb[distortionPoints];
    float gainDb[distortionPoints];
};

/** Gain per third-octave band and input level. */
struct LevelMap
{
    LevelMap() noexcept;

    std::int32_t bandCount;
    std::int32_t bandsDone;
    float centreHz[levelMapBands];
    float levelDb[levelMapLevels];
    float gainDb[levelMapLevels][levelMapBands];   // level-major
    std::uint8_t thresholdFound[levelMapBands];
    float thresholdDb[levelMapBands];
    float gainChangeDb[levelMapBands];
};

/** Power spectrum of the test sine's output. */
struct SineSpectrum
{
    SineSpectrum() noexcept;

    float binHz;
    std::int32_t bins;
    float levelDb[sineSpectrumBins];    // floor -200
};

/** Hammerstein view: harmonic responses and power-branch kernels. */
struct HammersteinRun
{
    HammersteinRun() noexcept;

    bool measured;
    std::int32_t harmonics;
    float levelDb;
    float harmonicDb[hammersteinOrders][gridPoints];
    std::uint8_t harmonicValid[hammersteinOrders][gridPoints];
    float kernelDb[hammersteinOrders][hammersteinOrders][gridPoints];   // order index first
    std::uint8_t kernelValid[hammersteinOrders][hammersteinOrders][gridPoints];
};

/** Impulse-response view: envelope, decay and per-band decay times. */
struct ReverbRun
{
    ReverbRun() noexcept;

    bool measured;
    float displaySeconds;
    float envelopeDb[reverbSlots];
    float decayDb[reverbSlots];
    float bandHz[reverbBands];
    float bandRt[reverbBands];
    float bandEdt[reverbBands];
    std::uint8_t bandRtValid[reverbBands];
    std::uint8_t bandEdtValid[reverbBands];
    float rt;
    float edt;
    bool rtValid;
    float preDelayMs;
    float c80Db;
    bool reverberant;
};

/** Processing-time view: time per block for sixteen block sizes. */
struct ProcessingTimes
{
    ProcessingTimes() noexcept;

    bool measured;
    std::int32_t sizeCount;
    std::int32_t blockSizes[timedBlockSizes];
    float medianMs[timedBlockSizes];
    float maxMs[timedBlockSizes];
    float load[timedBlockSizes];
};

/** The one record that holds every result the worker measures. Large (about
    215 KB) and of fixed capacity: copying it never allocates except for its
    strings. */
struct InspectionReport
{
    InspectionReport() = default;

    AnalysisSnapshot analysis;
    bool measured = false;
    float loudnessGainDb = 0.0f;
    float nullResidualDb = 0.0f;
    float inputLoudnessDb = -120.0f;
    float outputLoudnessDb = -120.0f;
    float silenceDb = -160.0f;
    float thdNoiseDb = 0.0f;
    bool imdMeasured = false;
    float imdSmpteDb = -160.0f;
    float imdTwinToneDb = -160.0f;
    DynamicsRun dynamics;
    KeyRun key;
    DistortionSweep distortion;
    LevelMap levelMap;
    std::int32_t settingIndex = -1;
    juce::String settingName;
    std::int32_t settingSteps = 0;
    std::int32_t settingDone = 0;
    juce::String settingLabels[settingStepsMax];
    float settingValues[settingStepsMax] = {};
    float settingGainDb[settingStepsMax] = {};
    float settingThdDb[settingStepsMax] = {};
    float settingLatency[settingStepsMax] = {};
    float settingCurves[settingStepsMax][gridPoints] = {};
    std::uint8_t settingValid[settingStepsMax][gridPoints] = {};
    SineSpectrum sineSpectrum;
    HammersteinRun hammerstein;
    ReverbRun reverb;
    ProcessingTimes processing;
    bool programValid = false;
    std::int32_t programRuns = 0;
    juce::String programName;
    juce::String programError;
    double programSeconds = 0.0;
    AnalysisSnapshot programAnalysis;
    float programLoudnessGainDb = 0.0f;
    float programNullResidualDb = 0.0f;
    float programInputLoudnessDb = -120.0f;
    float programOutputLoudnessDb = -120.0f;
    std::int32_t reportedLatency = 0;
    float testFrequencyHz = 1000.0f;
    float testLevelDb = -12.0f;
    double passMs = 0.0;
    std::int32_t sequence = 0;
    bool reserved = false;
    bool preview = false;
};

//==============================================================================
// The byte images the codec sends are these records' layouts: a field moved,
// resized or retyped must fail the build here rather than corrupt a stream.

template <typename Record>
constexpr bool isImageRecord = std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>;

static_assert(isImageRecord<AnalysisSnapshot> && sizeof(AnalysisSnapshot) == 26760);
static_assert(offsetof(AnalysisSnapshot, latencySamples) == 4);
static_assert(offsetof(AnalysisSnapshot, latencyConfidence) == 12);
static_assert(offsetof(AnalysisSnapshot, magnitudeDb) == 16);
static_assert(offsetof(AnalysisSnapshot, valid) == 3856);
static_assert(offsetof(AnalysisSnapshot, coherence) == 4096);
static_assert(offsetof(AnalysisSnapshot, added) == 5296);
static_assert(offsetof(AnalysisSnapshot, noiseRatioDb) == 5536);
static_assert(offsetof(AnalysisSnapshot, outputTrace) == 13732);
static_assert(offsetof(AnalysisSnapshot, traceLength) == 21924);
static_assert(offsetof(AnalysisSnapshot, shapeValid) == 22444);
static_assert(offsetof(AnalysisSnapshot, levelInDb) == 22508);
static_assert(offsetof(AnalysisSnapshot, levelCount) == 25708);
static_assert(offsetof(AnalysisSnapshot, levelSlopeValid) == 25716);
static_assert(offsetof(AnalysisSnapshot, evenDb) == 25720);
static_assert(offsetof(AnalysisSnapshot, evenOddValid) == 25728);
static_assert(offsetof(AnalysisSnapshot, spareFlag) == 25729);
static_assert(offsetof(AnalysisSnapshot, reservedWord) == 25732);
static_assert(offsetof(AnalysisSnapshot, harmonicsValid) == 25736);
static_assert(offsetof(AnalysisSnapshot, fundamentalHz) == 25740);
static_assert(offsetof(AnalysisSnapshot, harmonicDb) == 25744);
static_assert(offsetof(AnalysisSnapshot, noiseFloorDb) == 25784);
static_assert(offsetof(AnalysisSnapshot, sineCurveDb) == 25796);
static_assert(offsetof(AnalysisSnapshot, sineMeasured) == 26756);

static_assert(isImageRecord<DynamicsRun> && sizeof(DynamicsRun) == 26460);
static_assert(offsetof(DynamicsRun, lowLevelDb) == 4);
static_assert(offsetof(DynamicsRun, burstDropDb) == 40);
static_assert(offsetof(DynamicsRun, crestTested) == 44);
static_assert(offsetof(DynamicsRun, sineGainDb) == 48);
static_assert(offsetof(DynamicsRun, frameCount) == 56);
static_assert(offsetof(DynamicsRun, gainDb) == 60);
static_assert(offsetof(DynamicsRun, outputDb) == 13260);

static_assert(isImageRecord<KeyRun> && sizeof(KeyRun) == 6212);
static_assert(offsetof(KeyRun, keyed) == 2);
static_assert(offsetof(KeyRun, lowLevelDb) == 4);
static_assert(offsetof(KeyRun, keyLevelDb) == 12);
static_assert(offsetof(KeyRun, gainDb) == 96);
static_assert(offsetof(KeyRun, thresholdFound) == 180);
static_assert(offsetof(KeyRun, thresholdDb) == 184);
static_assert(offsetof(KeyRun, release63Ms) == 204);
static_assert(offsetof(KeyRun, frameCount) == 208);
static_assert(offsetof(KeyRun, gainCurveDb) == 212);

static_assert(isImageRecord<DistortionSweep> && sizeof(DistortionSweep) == 1164);
static_assert(offsetof(DistortionSweep, frequencyHz) == 12);
static_assert(offsetof(DistortionSweep, thdDb) == 204);
static_assert(offsetof(DistortionSweep, gainDb) == 972);

static_assert(isImageRecord<LevelMap> && sizeof(LevelMap) == 1564);
static_assert(offsetof(LevelMap, levelDb) == 132);
static_assert(offsetof(LevelMap, gainDb) == 168);
static_assert(offsetof(LevelMap, thresholdFound) == 1284);
static_assert(offsetof(LevelMap, thresholdDb) == 1316);
static_assert(offsetof(LevelMap, gainChangeDb) == 1440);

static_assert(isImageRecord<SineSpectrum> && sizeof(SineSpectrum) == 32780);
static_assert(offsetof(SineSpectrum, levelDb) == 8);

static_assert(isImageRecord<HammersteinRun> && sizeof(HammersteinRun) == 67212);
static_assert(offsetof(HammersteinRun, harmonics) == 4);
static_assert(offsetof(HammersteinRun, harmonicDb) == 12);
static_assert(offsetof(HammersteinRun, harmonicValid) == 6732);
static_assert(offsetof(HammersteinRun, kernelDb) == 8412);
static_assert(offsetof(HammersteinRun, kernelValid) == 55452);

static_assert(isImageRecord<ReverbRun> && sizeof(ReverbRun) == 4972);
static_assert(offsetof(ReverbRun, displaySeconds) == 4);
static_assert(offsetof(ReverbRun, bandRtValid) == 4928);
static_assert(offsetof(ReverbRun, bandEdtValid) == 4938);
static_assert(offsetof(ReverbRun, rt) == 4948);
static_assert(offsetof(ReverbRun, rtValid) == 4956);
static_assert(offsetof(ReverbRun, preDelayMs) == 4960);
static_assert(offsetof(ReverbRun, reverberant) == 4968);

static_assert(isImageRecord<ProcessingTimes> && sizeof(ProcessingTimes) == 264);
static_assert(offsetof(ProcessingTimes, sizeCount) == 4);
static_assert(offsetof(ProcessingTimes, medianMs) == 72);
static_assert(offsetof(ProcessingTimes, load) == 200);

} // namespace kestrom
