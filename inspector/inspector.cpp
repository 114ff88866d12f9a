#include "inspector/inspector.h"

#include <algorithm>
#include <cmath>

namespace kestrom
{

namespace
{
constexpr int minimumBlockSize = 32;
constexpr int maximumBlockSize = 65536;          // bounds the buffers a message can make us allocate
constexpr double maximumSampleRateHz = 768000.0; // every stimulus length scales with the rate
constexpr int minimumSweepSteps = 2;
constexpr int maximumSweepSteps = settingStepsMax;
constexpr double defaultSampleRate = 48000.0;
constexpr int stopTimeoutMs = 5000;
constexpr float settingTolerance = 0.001f;      // test-signal and view-level changes smaller than this are no change
constexpr float parameterTolerance = 1.0e-7f;   // a parameter this close to its queued value is not written again
/** A rate the passes can be sized for: positive, finite and not absurdly
    high (a corrupt message must not make a pass allocate gigabytes). */
bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 && rate <= maximumSampleRateHz;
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
    stopThread (stopTimeoutMs);

    const juce::ScopedLock sl (processorLock);
    processor.reset();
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
    bump();
    std::unique_ptr<juce::AudioProcessor> previous;

    {
        const juce::ScopedLock sl (processorLock);
        previous = std::move (processor);
        processor = std::move (newProcessor);

        {
            const juce::SpinLock::ScopedLockType settings (settingsLock);
            statePending = false; // queued parameter values stay: the next pass applies them
        }

        sampleRate = isUsableRate (newSampleRate) ? newSampleRate : defaultSampleRate;
        blockSize = juce::jlimit (minimumBlockSize, maximumBlockSize, newBlockSize);

        if (processor != nullptr)
        {
            processor->setNonRealtime (true);
            processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
            workBuffer.setSize (bufferChannelsFor (*processor), blockSize, false, false, false);
        }

        stateBlock.reset(); // the next state block is accepted even if it repeats the last

        // The report is reset and the counter moved on before the lock is
        // released, so that the loop, which may be waiting for this lock with
        // the generation of the first bump, never measures that stale one.
        {
            const juce::SpinLock::ScopedLockType rl (reportLock);
            report = InspectionReport();
        }

        bump();
        lastChange.store (0.0);
        notify();
    }

    previous.reset(); // after every lock is released: a plug-in may take long to go
}

bool Inspector::hasPlugin() const
{
    const juce::ScopedLock sl (processorLock);
    return processor != nullptr;
}

void Inspector::setSampleRate (double rate, int newBlockSize)
{
    // Read without the lock: only this (the message) thread writes them.
    if (! isUsableRate (rate) || (rate == sampleRate && newBlockSize == blockSize))
        return;

    bump();
    const juce::ScopedLock sl (processorLock);
    sampleRate = rate;
    blockSize = juce::jlimit (minimumBlockSize, maximumBlockSize, newBlockSize);

    if (processor != nullptr)
    {
        processor->releaseResources();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    bump();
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
    }

    stamp();
    bump();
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
    }

    stamp();
    bump();
    notify();
}

void Inspector::setTestSignal (float frequencyHz, float levelDb)
{
    if (std::abs (frequencyHz - testFrequencyHz.load()) < settingTolerance
        && std::abs (levelDb - testLevelDb.load()) < settingTolerance)
        return;

    testFrequencyHz.store (frequencyHz);
    testLevelDb.store (levelDb);
    stamp();
    bump();
    notify();
}

void Inspector::setSettingSweep (int parameterIndex, int steps)
{
    steps = juce::jlimit (minimumSweepSteps, maximumSweepSteps, steps);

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
    const juce::SpinLock::ScopedLockType sl (reportLock);
    destination = report;
}

//==============================================================================
void Inspector::applyQueuedSettings()
{
    const juce::SpinLock::ScopedLockType sl (settingsLock);

    if (statePending)
    {
        processor->setStateInformation (pendingState.getData(), (int) pendingState.getSize());
        statePending = false;
    }

    if (parametersPending)
    {
        // Both lengths are re-read at every step: setting one parameter may
        // change the processor's parameter list.
        for (size_t i = 0; (int) i < processor->getParameters().size() && i < parameterValues.size(); ++i)
        {
            auto* parameter = processor->getParameters()[(int) i];
            const float wanted = parameterValues[i];

            if (parameter->isAutomatable() && std::abs (parameter->getValue() - wanted) > parameterTolerance)
                parameter->setValue (wanted);
        }

        parametersPending = false;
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
    }

    return true;
}

} // namespace kestrom
