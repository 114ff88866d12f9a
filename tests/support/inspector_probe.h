#pragma once

#include "inspector/inspector.h"

#include <vector>

namespace kestrom
{

/** White-box access to an Inspector's private state for the tests. Reads of
    members the Inspector thread writes are only meaningful once that thread
    is idle (no processor, or processorLock held by the caller).

    Whatever acts on the processor "as a pass would" first adopts the
    requests the setters posted, holding processorLock, as the loop does at
    the top of every pass: a test that parks the loop and calls setPlugin
    then finds its processor in place, prepared on the test's thread. */
struct InspectorProbe
{
    static int changeCounter (const Inspector& i) { return i.changeCounter.load(); }
    // The loop writes the generations holding processorLock.
    static int measuredGeneration (const Inspector& i) { const juce::ScopedLock sl (i.processorLock); return i.measuredGeneration; }
    static int previewGeneration (const Inspector& i) { const juce::ScopedLock sl (i.processorLock); return i.previewGeneration; }
    /** The rate and block size the setters stored (what the next
        setSampleRate compares with); the processor gets them when its
        requests are adopted. Message thread. */
    static double sampleRate (const Inspector& i) { return i.requestedSampleRate; }
    static int blockSize (const Inspector& i) { return i.requestedBlockSize; }

    /** Adopts the posted requests now, from the calling thread, as the loop
        would at the top of its next pass. */
    static void adopt (Inspector& i)
    {
        const juce::ScopedLock sl (i.processorLock);
        i.adoptRequests();
    }

    /** The rate and block size the processor was last prepared with. */
    static double preparedSampleRate (Inspector& i) { const juce::ScopedLock sl (i.processorLock); return i.sampleRate; }
    static int preparedBlockSize (Inspector& i) { const juce::ScopedLock sl (i.processorLock); return i.blockSize; }

    /** Replaced processors still waiting for the message thread. */
    static int processorsAwaitingDisposal (const Inspector& i) { return i.disposal.getHeldCount(); }
    static int sweepParameterIndex (const Inspector& i) { return i.sweepParameterIndex.load(); }
    static int sweepSteps (const Inspector& i) { return i.sweepSteps.load(); }
    static float testFrequencyHz (const Inspector& i) { return i.testFrequencyHz.load(); }
    static float testLevelDb (const Inspector& i) { return i.testLevelDb.load(); }
    static int viewsMask (const Inspector& i) { return i.viewsMask.load(); }
    static bool hammersteinDirty (const Inspector& i) { return i.hammersteinDirty.load(); }
    static float hammersteinLevelDb (const Inspector& i) { return i.hammersteinLevelDb.load(); }
    static double lastChange (const Inspector& i) { return i.lastChange.load(); }
    static void setLastChange (Inspector& i, double ms) { i.lastChange.store (ms); }
    static int workBufferChannels (Inspector& i)
    {
        const juce::ScopedLock sl (i.processorLock);
        i.adoptRequests();
        return i.workBuffer.getNumChannels();
    }

    /** Runs fn while holding processorLock, so that no pass starts meanwhile. */
    template <typename Fn>
    static void whileHoldingProcessor (Inspector& i, Fn&& fn)
    {
        const juce::ScopedLock sl (i.processorLock);
        fn();
    }

    static juce::AudioProcessor* processor (Inspector& i)
    {
        const juce::ScopedLock sl (i.processorLock);
        i.adoptRequests();
        return i.processor.get();
    }

    static std::vector<float> queuedParameters (Inspector& i)
    {
        const juce::SpinLock::ScopedLockType sl (i.settingsLock);
        return i.parameterValues;
    }

    static bool parametersPending (Inspector& i)
    {
        const juce::SpinLock::ScopedLockType sl (i.settingsLock);
        return i.parametersPending;
    }

    static bool statePending (Inspector& i)
    {
        const juce::SpinLock::ScopedLockType sl (i.settingsLock);
        return i.statePending;
    }

    /** Runs one measurement pass as the loop would for the current
        generation, from the calling thread, holding processorLock. */
    static bool measure (Inspector& i, InspectionReport& r, bool preview)
    {
        const juce::ScopedLock sl (i.processorLock);
        i.adoptRequests();
        i.measuringGeneration = i.changeCounter.load();
        i.previewPass = preview;
        const bool completed = i.measure (r, preview);
        i.previewPass = false;
        return completed;
    }

    /** Whether a preview pass is running; meaningful on the Inspector thread
        (from the status callback or a processor's block hook). */
    static bool inPreviewPass (const Inspector& i) { return i.previewPass; }

    /** Generation at which view index last completed. */
    static int viewStamp (Inspector& i, int index)
    {
        const juce::ScopedLock sl (i.processorLock);
        return i.viewStamps[index];
    }

    /** Edits the published report in place, under reportLock, as a later
        stage publishing its record would. */
    template <typename Fn>
    static void editReport (Inspector& i, Fn&& fn)
    {
        const juce::SpinLock::ScopedLockType sl (i.reportLock);
        fn (i.report);
    }

    /** Holds processorLock for its lifetime: the loop starts no pass meanwhile,
        so a test can drive the processor alone. */
    class Parked
    {
    public:
        explicit Parked (Inspector& i) : lock (i.processorLock) {}

    private:
        juce::ScopedLock lock;
    };

    /** Makes every result measured so far stale, as a settings change would. */
    static void bump (Inspector& i) { i.bump(); }

    /** The transfer, dynamics and key measurements, called as a pass of the
        current generation would call them: from the calling thread, holding
        processorLock, preview or not. */
    static bool pinkNoise (Inspector& i, int length, float rmsLevel, AnalysisSnapshot& snapshot,
                           Inspector::PinkResult& result, double settleSeconds, bool preview = false)
    {
        return asPass (i, preview, [&] { return i.pinkNoise (length, rmsLevel, snapshot, result, settleSeconds); });
    }

    static void analyseTransfer (Inspector& i, const std::vector<float>& input, const std::vector<float>& output,
                                 int start, AnalysisSnapshot& snapshot, Inspector::PinkResult& result)
    {
        asPass (i, false, [&] { i.analyseTransfer (input, output, start, snapshot, result); return true; });
    }

    static bool measureDynamics (Inspector& i, double latency, float levelDb, DynamicsRun& run, bool preview = false)
    {
        return asPass (i, preview, [&] { return i.measureDynamics (latency, levelDb, run); });
    }

    static bool measureKey (Inspector& i, double latency, float levelDb, KeyRun& run, bool preview = false)
    {
        return asPass (i, preview, [&] { return i.measureKey (latency, levelDb, run); });
    }

    static bool switchKey (Inspector& i, bool on)
    {
        return asPass (i, false, [&] { return i.switchKey (on); });
    }

    /** The three views, called as the loop calls them for the current
        generation: from the calling thread, holding processorLock. */
    static bool measureHammerstein (Inspector& i, bool preview = false)
    {
        return asPass (i, preview, [&] { return i.measureHammerstein(); });
    }

    static bool measureReverb (Inspector& i) { return asPass (i, false, [&] { return i.measureReverb(); }); }
    static bool measurePerformance (Inspector& i) { return asPass (i, false, [&] { return i.measurePerformance(); }); }

    /** The latency the Hammerstein view expects the linear response at. */
    static void setMeasuredLatency (Inspector& i, double samples)
    {
        const juce::ScopedLock sl (i.processorLock);
        i.measuredLatency = samples;
    }

    /** The cached Hammerstein sweep (null before the view first ran). */
    static const sweep::Ess* hammersteinSweep (Inspector& i)
    {
        const juce::ScopedLock sl (i.processorLock);
        return i.hammersteinEss.get();
    }

    template <typename Fn>
    static bool asPass (Inspector& i, bool preview, Fn&& fn)
    {
        const juce::ScopedLock sl (i.processorLock);
        i.adoptRequests();
        i.measuringGeneration = i.changeCounter.load();
        i.previewPass = preview;
        const struct Restore { Inspector& i; ~Restore() { i.previewPass = false; } } restore { i };
        return fn();
    }

    /** Renders as a pass of the current generation would, from the calling
        thread, holding processorLock as a pass does. */
    static bool render (Inspector& i, const std::vector<float>& input, std::vector<float>& output,
                        const std::vector<float>* key = nullptr, bool preview = false)
    {
        const juce::ScopedLock sl (i.processorLock);
        i.adoptRequests();
        i.measuringGeneration = i.changeCounter.load();
        i.previewPass = preview;
        const bool completed = i.render (input, output, key);
        i.previewPass = false;
        return completed;
    }
};

} // namespace kestrom
