#include "inspector/inspector.h"
#include "inspector/message_thread_hold.h"
#include "report/finite_report.h"
#include "report/setting_limits.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrom
{

namespace
{
constexpr int stopTimeoutMs = 5000;
constexpr float settingTolerance = 0.001f;      // test-signal and view-level changes smaller than this are no change
constexpr float parameterTolerance = 1.0e-7f;   // a parameter this close to its queued value is not written again

/** Replaces samples that are NaN or infinite by silence: what follows is
    measured on finite numbers (an unstable processor reads as silent where
    it blew up) and no NaN spreads through a spectrum into the report. */
void silenceNonFinite (float* samples, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}

/** The report a new processor starts from, made once and never destroyed (a
    reset may come while exit handlers run). Copying it over the published
    report reuses that report's memory instead of allocating and zeroing a
    fresh 215 KB record on the message thread at every load. */
const InspectionReport& blankReport()
{
    static const auto& blank = *new InspectionReport();
    return blank;
}
} // namespace

Inspector::Inspector()
    : juce::Thread ("Kestrom inspector")
{
    startThread (juce::Thread::Priority::normal);
}

Inspector::~Inspector()
{
    bump();
    const bool stopped = stopThread (stopTimeoutMs);

    std::unique_ptr<juce::AudioProcessor> posted;
    std::unique_ptr<LatencyWatch> postedWatch;
    {
        const juce::SpinLock::ScopedLockType sl (settingsLock);
        posted = std::move (postedProcessor);
        postedWatch = std::move (postedLatencyWatch);
    }

    if (! stopped)
    {
        // The thread was killed, possibly inside the processor: calling into
        // it again (its destructor) could hang or crash the process on its
        // way out, so it is left to the operating system, with its watch.
        latencyWatch.release();
        processor.release();
    }

    // Oldest first: the replaced ones, the held one, one posted but never
    // taken; each watch before its processor.
    disposal.destroyAll();
    latencyWatch.reset();
    processor.reset();
    postedWatch.reset();
    posted.reset();
}

void Inspector::setStatusCallback (StatusCallback callback)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    statusCallback = std::move (callback);
}

void Inspector::reportStatus (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    if (statusCallback)
        statusCallback (text);
}

int Inspector::bufferChannelsFor (const juce::AudioProcessor& p) noexcept
{
    const int inputs = p.getTotalNumInputChannels();
    const int outputs = p.getTotalNumOutputChannels();
    return inputs < 2 ? std::max (outputs, 1) : std::max (inputs, outputs);
}

//==============================================================================
void Inspector::setPlugin (std::unique_ptr<juce::AudioProcessor> newProcessor, double newSampleRate, int newBlockSize)
{
    requestedSampleRate = limits::isUsableSampleRate (newSampleRate) ? newSampleRate : limits::fallbackSampleRateHz;
    requestedBlockSize = limits::clampBlockSize (newBlockSize);
    holdsProcessor.store (newProcessor != nullptr);
    lastChange.store (0.0);     // the new processor's full pass is not held back

    bump();     // a running full pass gives up at its next block
    std::unique_ptr<juce::AudioProcessor> superseded;
    std::unique_ptr<LatencyWatch> supersededWatch;
    // Made here, on the thread where JUCE's VST3 host writes the latency.
    auto newWatch = newProcessor != nullptr ? std::make_unique<LatencyWatch> (*newProcessor) : nullptr;
    const bool newHold = newProcessor != nullptr && needsMessageThreadHeld (*newProcessor);

    {
        const juce::SpinLock::ScopedLockType sl (settingsLock);
        superseded = std::move (postedProcessor);   // posted earlier, never taken: never measured
        supersededWatch = std::move (postedLatencyWatch);
        postedProcessor = std::move (newProcessor);
        postedLatencyWatch = std::move (newWatch);
        postedHoldsMessageThread = newHold;
        processorPosted = true;
        postedSampleRate = requestedSampleRate;
        postedBlockSize = requestedBlockSize;
        formatPosted = false;   // the hand-over prepares at the rate posted with it
        statePending = false;   // queued parameter values stay: the new processor's first pass applies them
        stateBlock.reset();     // the next state block is accepted even if it repeats the last
        handOversPosted.fetch_add (1);
        bump();
    }

    // After the count moved: from here no result of the old processor can be
    // published over the reset (publish checks the count under the same lock).
    {
        const juce::SpinLock::ScopedLockType sl (reportLock);
        report = blankReport();
    }
    publications.fetch_add (1);

    notify();
    supersededWatch.reset();    // here, on the message thread, with no lock held
    superseded.reset();
}

void Inspector::setSampleRate (double rate, int newBlockSize)
{
    if (! limits::isUsableSampleRate (rate) || (rate == requestedSampleRate && newBlockSize == requestedBlockSize))
        return;

    requestedSampleRate = rate;
    requestedBlockSize = limits::clampBlockSize (newBlockSize);

    bump();
    {
        const juce::SpinLock::ScopedLockType sl (settingsLock);
        postedSampleRate = requestedSampleRate;
        postedBlockSize = requestedBlockSize;
        formatPosted = true;
        bump();
    }
    notify();
}

void Inspector::setParameterValues (std::vector<float> values)
{
    {
        const juce::SpinLock::ScopedLockType sl (settingsLock);
        if (values == parameterValues) // element-wise ==, so a NaN is never equal
            return;

        parameterValues = std::move (values);
        parametersPending = true;
        stamp();
        bump();
    }

    notify();
}

void Inspector::setStateBlock (const juce::MemoryBlock& state)
{
    {
        const juce::SpinLock::ScopedLockType sl (settingsLock);
        if (state.isEmpty() || state == stateBlock)
            return;

        stateBlock = state;
        pendingState = state;
        statePending = true;
        stamp();
        bump();
    }

    notify();
}

void Inspector::setTestSignal (float frequencyHz, float levelDb)
{
    const float currentHz = testFrequencyHz.load(), currentDb = testLevelDb.load();
    frequencyHz = limits::clampToneHz (frequencyHz, currentHz);
    levelDb = limits::clampLevelDb (levelDb, currentDb);

    if (std::abs (frequencyHz - currentHz) < settingTolerance && std::abs (levelDb - currentDb) < settingTolerance)
        return;

    testFrequencyHz.store (frequencyHz);
    testLevelDb.store (levelDb);
    stamp();
    bump();
    notify();
}

void Inspector::setSettingSweep (int parameterIndex, int steps)
{
    parameterIndex = std::max (parameterIndex, limits::noSweepParameter);
    steps = limits::clampSweepSteps (steps);

    if (parameterIndex == sweepParameterIndex.load() && steps == sweepSteps.load())
        return;

    sweepParameterIndex.store (parameterIndex);
    sweepSteps.store (steps);
    stamp();
    bump();
    notify();
}

void Inspector::setProgramFile (const juce::File& file)
{
    {
        const juce::SpinLock::ScopedLockType sl (programFileLock);
        if (file == programFile)
            return;

        programFile = file;
    }

    lastChange.store (0.0);
    bump();
    notify();
}

void Inspector::setViews (int mask, float levelDb)
{
    mask &= limits::allViewsMask;
    levelDb = limits::clampLevelDb (levelDb, hammersteinLevelDb.load());
    const int previousMask = viewsMask.exchange (mask);
    const float previousLevel = hammersteinLevelDb.exchange (levelDb);

    if (std::abs (levelDb - previousLevel) > settingTolerance)
    {
        hammersteinDirty.store (true);
        notify();
    }
    else if (mask != previousMask)
    {
        notify();
    }
}

void Inspector::mirrorState (juce::AudioProcessor& other)
{
    juce::MemoryBlock state;
    other.getStateInformation (state);
    setStateBlock (state);
}

void Inspector::mirrorParameters (juce::AudioProcessor& other)
{
    const auto& parameters = other.getParameters();
    std::vector<float> values;
    values.reserve ((size_t) parameters.size());

    for (auto* parameter : parameters)
        values.push_back (parameter->isAutomatable() ? parameter->getValue() : 0.0f);

    setParameterValues (std::move (values));
}

void Inspector::getReport (InspectionReport& destination) const
{
    {
        const juce::SpinLock::ScopedLockType sl (reportLock);
        destination = report;
    }

    makeReportFinite (destination);     // outside the lock: the copy is ours
}

//==============================================================================
void Inspector::adoptRequests()
{
    std::unique_ptr<juce::AudioProcessor> arriving;
    std::unique_ptr<LatencyWatch> arrivingWatch;
    bool arrivingHold = false;
    bool handOver = false, reformat = false, applyState = false, applyValues = false;
    double rate = 0.0;
    int block = 0;
    juce::MemoryBlock state;
    std::vector<float> values;

    {
        // One critical section for all of it: a state block queued for a new
        // processor right after its hand-over is never applied to the old one.
        const juce::SpinLock::ScopedLockType sl (settingsLock);
        handOver = std::exchange (processorPosted, false);
        reformat = std::exchange (formatPosted, false);
        arriving = std::move (postedProcessor);
        arrivingWatch = std::move (postedLatencyWatch);
        arrivingHold = postedHoldsMessageThread;
        rate = postedSampleRate;
        block = postedBlockSize;
        handOversAdopted = handOversPosted.load();

        // Queued settings stay queued while no processor is there to take them.
        if ((handOver ? arriving.get() : processor.get()) != nullptr)
        {
            applyState = std::exchange (statePending, false);
            if (applyState)
                state.swapWith (pendingState);

            applyValues = std::exchange (parametersPending, false);
            if (applyValues)
                values = parameterValues;   // kept: the next list is compared with it
        }
    }

    if (handOver)
    {
        auto previous = std::move (processor);
        auto previousWatch = std::move (latencyWatch);
        processor = std::move (arriving);
        latencyWatch = std::move (arrivingWatch);
        holdMessageThread = arrivingHold;
        sampleRate = rate;
        blockSize = block;

        if (processor != nullptr)
        {
            processor->setNonRealtime (true);
            prepareProcessor (*processor, holdMessageThread, sampleRate, blockSize, false);
            workBuffer.setSize (bufferChannelsFor (*processor), blockSize, false, false, false);
        }

        disposal.dispose (std::move (previous), std::move (previousWatch));
    }
    else if (reformat)
    {
        sampleRate = rate;
        blockSize = block;

        if (processor != nullptr)
        {
            prepareProcessor (*processor, holdMessageThread, sampleRate, blockSize, true);
        }
    }

    if (processor == nullptr)
        return;

    if (applyState)
        withMessageThreadHeldIf (holdMessageThread, [&] { processor->setStateInformation (state.getData(), (int) state.getSize()); });

    if (applyValues)
        applyParameterValues (values);
}

void Inspector::applyParameterValues (const std::vector<float>& values)
{
    // Both lengths are re-read at every step: setting one parameter may
    // change the processor's parameter list.
    for (size_t i = 0; (int) i < processor->getParameters().size() && i < values.size(); ++i)
    {
        auto* parameter = processor->getParameters()[(int) i];
        if (std::isnan (values[i]) || ! parameter->isAutomatable())
            continue;

        const float wanted = limits::clampNormalised (values[i]);
        if (std::abs (parameter->getValue() - wanted) > parameterTolerance)
            parameter->setValue (wanted);
    }
}

bool Inspector::render (const std::vector<float>& input, std::vector<float>& output, const std::vector<float>* key)
{
    auto& p = *processor;
    const int inputs = p.getTotalNumInputChannels();
    const int mainInputs = p.getBusCount (true) > 0 ? p.getChannelCountOfBus (true, 0) : inputs;
    const int channels = bufferChannelsFor (p);
    const int fedChannels = std::max (inputs, 1);

    workBuffer.setSize (channels, blockSize, false, false, true);
    output.assign (input.size(), 0.0f);

    const size_t length = input.size();
    const size_t block = (size_t) blockSize;

    for (size_t s = 0; s < length; s += block)
    {
        if (threadShouldExit() || (! previewPass && changeCounter.load() != measuringGeneration))
            return false;

        const size_t n = std::min (block, length - s);
        workBuffer.clear();

        for (int c = 0; c < fedChannels; ++c)
        {
            const bool fromKey = key != nullptr && c >= mainInputs;
            const auto& source = fromKey ? *key : input;

            // A key shorter than the stimulus is silence after its end.
            const size_t available = s < source.size() ? std::min (n, source.size() - s) : 0;
            if (available > 0)
                juce::FloatVectorOperations::copy (workBuffer.getWritePointer (c), source.data() + s, (int) available);
        }

        juce::AudioBuffer<float> buffer (workBuffer.getArrayOfWritePointers(), channels, (int) n);
        midi.clear();
        p.processBlock (buffer, midi);
        blocksRendered.fetch_add (1);

        juce::FloatVectorOperations::copy (output.data() + s, buffer.getReadPointer (0), (int) n);
        silenceNonFinite (output.data() + s, n);
    }

    return true;
}

} // namespace kestrom
