#pragma once

#include "inspector/latency_watch.h"
#include "inspector/processor_disposal.h"
#include "measure/latency_estimator.h"
#include "report/inspection_report.h"
#include "sweep/ess.h"
#include "sweep/hammerstein.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrom
{

/** The measurement engine: owns the processor under test, the settings the
    coordinator sends, the generation counters that tell its thread when
    results have gone stale, and the published report.

    Threads: every setter, setPlugin, hasPlugin, getReport and the mirror
    calls are made on the message thread; the "Kestrom inspector" thread
    runs the loop, render and every measurement, and calls the status
    callback.

    The threading rule, which every stage and view must keep: the message
    thread never waits for a lock that the Inspector thread may hold while
    it calls into the processor. JUCE 7.0.5's VST3 host makes
    prepareToPlay, get/setStateInformation and its parameters' getText and
    getValueForText wait for the message thread, so such a wait would hang
    the worker for good. Hence:
    - The message thread only posts requests: a new processor with its rate
      and block size, a new rate and block size, a state block, parameter
      values. Each goes into a mailbox under settingsLock, a spin lock held
      only while copying, and the setter bumps changeCounter (under the
      same lock, so that the thread that takes the request also sees the
      counter moved) and notifies.
    - The Inspector thread adopts the requests with adoptRequests at the top
      of every pass and view run, holding processorLock: it takes them out
      of the mailbox in one critical section, then, with no spin lock held,
      prepares the new processor (or re-prepares for the new rate) and
      applies the state and then the parameter values. The processor it
      replaced goes to the message thread to be destroyed
      (ProcessorDisposal), after the new one is in place.
    - setPlugin resets the published report at once, under reportLock, and
      from then until the hand-over is adopted publish() refuses results:
      they belong to the processor being replaced.
    - processorLock is taken only by the Inspector thread (and by tests that
      park it); the message thread never takes it. The Inspector thread
      calls into the processor with no spin lock held, and publishes only
      through publish(), which holds reportLock only while copying.
    - A running full pass, later stage or view gives up at its next block
      once the counter moves (render checks it); a preview pass runs to its
      end, and the requests wait for it.

    The processor's reported latency is read through latencyWatch, never
    from the processor: JUCE's VST3 host writes it on the message thread.

    Locks: processorLock guards processor, latencyWatch, holdMessageThread, sampleRate, blockSize, workBuffer,
    the generations and viewStamps (the loop holds it for a whole pass);
    settingsLock guards the mailbox (the posted processor, rate and block
    size, the queued parameter values and state); programFileLock guards
    programFile; reportLock guards report; statusLock (a mutex) guards
    statusCallback and is held by the Inspector thread only while the
    callback runs, never inside the processor. processorLock is taken before
    any spin lock and spin locks are never nested. requestedSampleRate and
    requestedBlockSize belong to the message thread alone. */
class Inspector : private juce::Thread
{
public:
    using StatusCallback = std::function<void (const juce::String&)>;

    /** Starts the thread at once; with no processor it only keeps its
        generations current. */
    Inspector();

    /** Makes a running render give up, stops the thread (at most 5 s), then
        destroys the processors it holds, here on the message thread. A
        thread that had to be killed inside a processor leaves that
        processor undestroyed. */
    ~Inspector() override;

    /** Installs (or, when empty, removes) the callback that receives the name
        of every stage at its start, on the Inspector thread. */
    void setStatusCallback (StatusCallback callback);

    /** Hands over the processor under test (empty: none) and resets the
        published report. The Inspector thread prepares the processor before
        its next pass; the old one is destroyed after that, on the message
        thread. A rate outside limits::isUsableSampleRate becomes 48 kHz;
        the block size is held to the limits. Drops a queued state block. */
    void setPlugin (std::unique_ptr<juce::AudioProcessor> newProcessor, double newSampleRate, int newBlockSize);

    /** Whether a processor is held, as of the last setPlugin. */
    bool hasPlugin() const noexcept { return holdsProcessor.load(); }

    /** Has the processor re-prepared for a new rate and block size before
        the next pass; the block size is held to the limits. A rate outside
        limits::isUsableSampleRate (NaN and infinities included) is ignored,
        as is a call that repeats the last rate and block size. */
    void setSampleRate (double rate, int newBlockSize);

    /** Queues normalised parameter values, applied at the start of the next
        pass: a NaN leaves its parameter alone, any other value (infinities
        included) is held to 0..1. */
    void setParameterValues (std::vector<float> values);

    /** Queues a state block, applied at the start of the next pass. Empty and
        repeated blocks are ignored. */
    void setStateBlock (const juce::MemoryBlock& state);

    /** Frequency and level of the test tone and test signals, held to the
        limits (infinities included); a NaN keeps the current value. */
    void setTestSignal (float frequencyHz, float levelDb);

    /** Parameter the setting sweep varies (any negative index: none, stored
        as -1) and its steps, held to 2..17. */
    void setSettingSweep (int parameterIndex, int steps);

    /** Audio file for the program-material analysis. */
    void setProgramFile (const juce::File& file);

    /** Requested views (bit 0 Hammerstein, bit 1 reverb, bit 2 processing
        time; other bits are dropped) and the Hammerstein sweep level, held
        to the level limits (a NaN keeps the current level). Never makes
        results stale. */
    void setViews (int mask, float levelDb);

    /** Queues the state of another processor. */
    void mirrorState (juce::AudioProcessor& other);

    /** Queues the parameter values of another processor (0 for those that are
        not automatable). */
    void mirrorParameters (juce::AudioProcessor& other);

    /** Copies the published report, every number in it finite (see
        makeReportFinite). */
    void getReport (InspectionReport& destination) const;

    /** Counts the publications so far (previews, full passes, the reset at
        a hand-over, and whatever later stages publish): cheap to poll for a
        fresh report without copying it. */
    std::uint32_t getPublicationCount() const noexcept { return publications.load(); }

    /** True while a pass or a view is running. */
    bool isBusy() const noexcept { return busy.load(); }

    /** Number of processBlock calls made so far. */
    std::uint64_t getBlocksRendered() const noexcept { return blocksRendered.load(); }

    /** Latency and loudness figures of one transfer analysis. */
    struct PinkResult
    {
        double latency = 0.0;               // samples; 0 when none was found
        float loudnessGainDb = 0.0f;
        float nullResidualDb = 0.0f;
        float inputLoudnessDb = -120.0f;
        float outputLoudnessDb = -120.0f;
    };

private:
    friend struct InspectorProbe; // white-box access for the tests
    friend struct LaterStageProbe;

    void run() override;

    /** Takes every request the message thread posted and carries it out: a
        processor hand-over (prepare the new one, reset the published
        report, send the old one to be destroyed) or a new rate and block
        size, then the queued state and the queued parameter values.
        Inspector thread (or a test that parked it), with processorLock held
        and no spin lock. */
    void adoptRequests();

    /** Writes queued parameter values into the processor: only automatable
        parameters, no NaN, values held to 0..1, only where they differ. */
    void applyParameterValues (const std::vector<float>& values);

    /** Runs edit on the published report under reportLock and counts the
        publication; does nothing and returns false while a processor
        hand-over waits to be adopted (the results are the old processor's).
        Every stage publishes through this. Inspector thread. */
    template <typename Edit>
    bool publish (Edit&& edit)
    {
        {
            const juce::SpinLock::ScopedLockType sl (reportLock);
            if (handOversPosted.load() != handOversAdopted)
                return false;
            edit (report);
        }
        publications.fetch_add (1);
        return true;
    }

    /** Drives input through the processor block by block and returns its
        first output channel; key, when given, feeds the channels beyond the
        first input bus. Returns false when it gave up. Inspector thread, with
        processorLock held and a processor present. */
    bool render (const std::vector<float>& input, std::vector<float>& output, const std::vector<float>* key = nullptr);

    //==============================================================================
    // Measurement cycle (measurement_cycle.cpp)

    /** Merges a preview pass's results into the published report. */
    void publishPreview (const InspectionReport& preview);
    /** True when a requested view is out of date. */
    bool viewsWanted() const;
    /** Runs every requested view that is out of date; false when one gave up. */
    bool runViews();

    // Main measurement pass (main_pass.cpp): the sequence of stages, each a
    // member that renders its stimulus and writes its part of r; a stage
    // returns false when a render gave up.

    /** One preview or full pass into r; false when it gave up (r must then
        not be published). */
    bool measure (InspectionReport& r, bool preview);
    /** False once a full pass's settings have changed since it started. */
    bool passStillCurrent() const noexcept;
    /** Resets the processor, then renders: every stimulus starts from a
        processor that has forgotten the one before. */
    bool renderFromReset (const std::vector<float>& input, std::vector<float>& output, const std::vector<float>* key = nullptr);
    /** Pink noise at the test amplitude: latency, curves and loudness. */
    bool measurePinkNoise (bool preview, float amplitude, InspectionReport& r, PinkResult& pink);
    /** The test sine: harmonic profile, spectrum, traces and static shape. */
    bool measureTestSine (bool preview, float frequencyHz, float amplitude, double latency, InspectionReport& r);
    /** A sine at 21 absolute levels: output level per step and the slope. */
    bool measureLevelSweep (float frequencyHz, double latency, AnalysisSnapshot& analysis);
    /** The output's level while the input is silent. */
    bool measureSilence (float& silenceDb);
    /** SMPTE and twin-tone intermodulation at the test amplitude. */
    bool measureIntermodulation (float amplitude, double latency, InspectionReport& r);

    // Transfer analysis (transfer.cpp)

    /** Pink noise of the given length and RMS through the processor, analysed
        into snapshot and result; false when it gave up. */
    bool pinkNoise (int length, float rmsLevel, AnalysisSnapshot& snapshot, PinkResult& result, double settleSeconds);
    /** Latency, curves, loudness and null residual of output against input,
        both of equal length; samples before start are settling time. */
    void analyseTransfer (const std::vector<float>& input, const std::vector<float>& output, int start,
                          AnalysisSnapshot& snapshot, PinkResult& result);

    // Dynamics and sidechain key (dynamics.cpp, sidechain_key.cpp)

    /** Step response of a 1 kHz tone stepped by 20 dB; false when it gave up. */
    bool measureDynamics (double latency, float levelDb, DynamicsRun& run);
    /** Keyed gain reduction over 21 key levels and its timing; false when it gave up. */
    bool measureKey (double latency, float levelDb, KeyRun& run);
    /** Enables or disables the processor's sidechain bus; true when the layout
        now has the requested state. */
    bool switchKey (bool on);

    // Views (hammerstein_view.cpp, reverb_view.cpp, processing_time_view.cpp).
    // Each publishes its own record and returns true when that record still
    // belongs to the current settings; false when it gave up (nothing
    // published). Inspector thread, processorLock held, a processor present.

    /** Hammerstein model from the exponential sweep at hammersteinLevelDb. */
    bool measureHammerstein();
    /** Impulse response and its decay figures from a sweep at testLevelDb. */
    bool measureReverb();
    /** Time per processBlock for sixteen block sizes; re-prepares the
        processor for each and restores it afterwards. */
    bool measurePerformance();

    // Later stages, run after each published full pass (distortion_sweeps.cpp,
    // level_map.cpp, program_material.cpp). Each publishes its own record
    // under reportLock and returns false when it gave up.

    /** THD of one sine, played on the 16384-point bin nearest frequency, into
        thdDb (never below the measurement's noise floor, -160 without a
        fundamental); false when it gave up (thdDb untouched). */
    bool sineThd (float frequency, float amplitude, double latency, float& thdDb);
    /** Steps the parameter sweepParameterIndex across its range: per step
        loudness gain, curve, latency and THD. Restores the parameter and
        resets the processor even when it gives up. */
    bool sweepSetting (float levelDb, float frequency);
    /** Harmonic analysis of a continuous tone stepped from 25 Hz up to
        20.2 kHz (or 0.45 fs). */
    bool sweepDistortion (double latency, float levelDb);
    /** Gain per third-octave band at nine input levels, with the level where
        it departs 1 dB from its low-level value. */
    bool sweepLevels (double latency);
    /** Plays the chosen audio file (its first 30 s, mono, at the processor's
        rate) through the processor and analyses it; true when there was
        nothing to do or the file cannot be used. */
    bool measureProgram();
    /** Rebuilds programSamples from file when the file or the rate changed
        since it was made. */
    void decodeProgram (const juce::File& file);

    //==============================================================================
    /** Adds 1 to changeCounter: the results measured so far are stale. */
    void bump() noexcept { changeCounter.fetch_add (1); }

    /** Records now as the last change whose full pass is held back. */
    void stamp() noexcept { lastChange.store (juce::Time::getMillisecondCounterHiRes()); }

    /** Calls the status callback, when one is installed. */
    void reportStatus (const juce::String& text);

    /** Channel count of the buffer render feeds to the processor. */
    static int bufferChannelsFor (const juce::AudioProcessor& p) noexcept;

    static constexpr int latencyEstimatorOrder = 16; // 65536-point transforms

    StatusCallback statusCallback;
    std::mutex statusLock;              // guards statusCallback: set on the message thread, called on ours

    bool previewPass = false;

    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<LatencyWatch> latencyWatch; // processor's reported latency; set whenever processor is
    bool holdMessageThread = false;     // needsMessageThreadHeld of processor, asked on the message thread
    mutable juce::CriticalSection processorLock;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::AudioBuffer<float> workBuffer;
    juce::MidiBuffer midi;
    ProcessorDisposal disposal;         // replaced processors, destroyed on the message thread

    // Message thread only: what the last setPlugin or setSampleRate asked
    // for, which the next setSampleRate compares against.
    double requestedSampleRate = 48000.0;
    int requestedBlockSize = 512;
    std::atomic<bool> holdsProcessor { false };

    juce::SpinLock settingsLock;
    std::unique_ptr<juce::AudioProcessor> postedProcessor;
    std::unique_ptr<LatencyWatch> postedLatencyWatch;   // made with postedProcessor, on the message thread
    bool postedHoldsMessageThread = false;              // needsMessageThreadHeld of postedProcessor
    bool processorPosted = false;       // a hand-over waits (postedProcessor may be empty)
    double postedSampleRate = 48000.0;
    int postedBlockSize = 512;
    bool formatPosted = false;          // a new rate and block size wait
    std::vector<float> parameterValues;
    bool parametersPending = false;
    juce::MemoryBlock stateBlock;
    juce::MemoryBlock pendingState;
    bool statePending = false;

    std::atomic<float> testFrequencyHz { 1000.0f };
    std::atomic<float> testLevelDb { -12.0f };
    std::atomic<int> sweepParameterIndex { -1 };
    std::atomic<int> sweepSteps { 9 };

    juce::SpinLock programFileLock;
    juce::File programFile;
    juce::File programCacheFile;
    double programCacheRate = 0.0;
    std::vector<float> programSamples;
    int programRuns = 0;

    std::atomic<int> changeCounter { 1 };  // starts ahead of the generations: a new Inspector is stale
    std::atomic<int> viewsMask { 0 };
    std::atomic<float> hammersteinLevelDb { 0.0f };
    std::atomic<bool> hammersteinDirty { false };
    int viewStamps[3] = { 0, 0, 0 };
    double measuredLatency = 0.0;
    std::unique_ptr<sweep::Ess> hammersteinEss;     // the views' sweeps, remade when the rate or level changes
    std::unique_ptr<sweep::Ess> reverbEss;
    sweep::Calibration calibration;                 // belongs to hammersteinEss

    int measuringGeneration = 0;
    int measuredGeneration = 0;
    int previewGeneration = 0;
    std::atomic<bool> busy { false };
    std::atomic<std::uint64_t> blocksRendered { 0 };

    InspectionReport report;
    mutable juce::SpinLock reportLock;
    std::atomic<std::uint32_t> publications { 0 };
    std::atomic<std::uint32_t> handOversPosted { 0 };  // counted by setPlugin, under settingsLock
    std::uint32_t handOversAdopted = 0;                 // Inspector thread: those adoptRequests took

    measure::LatencyEstimator latencyEstimator { latencyEstimatorOrder };
    juce::Random random;

    /** Time (juce::Time::getMillisecondCounterHiRes) of the last settings
        change whose full pass is held back; 0 holds nothing back. A member
        rather than a file-scope value so that Inspectors side by side (as in
        the tests) do not share it. */
    std::atomic<double> lastChange { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (Inspector)
};

} // namespace kestrom
