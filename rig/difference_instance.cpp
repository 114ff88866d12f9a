/*
 * Feeds one input through two chains and outputs the first chain's result minus the second's, so
 * matching paths cancel. The constructors connect both chains: they install rebuild callbacks,
 * build the forwarded parameter list, size the buffers and set the latency. processBlock copies
 * the input to scratch, runs the first chain in place and the second on the copy, then delays the
 * faster path by the latency difference through circular delay lines before subtracting. The state
 * is a DIFFERENCE element that wraps the two chains' CHAIN elements in order.
 */
#include "rig/difference_instance.h"
#include "rig/forwarded_parameter.h"
#include "rig/rig_state.h"

#include <algorithm>
#include <cstdint>

namespace kestrom
{
namespace
{
// As in a chain: the usual block sizes never make processing allocate.
constexpr int minimumScratchSamples = 4096;
// Joins the two chains' names: "Chain 1 − Chain 2", with the minus sign.
const juce::String nameJoin = juce::String (" ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + " ";

/** How far the path with less latency must be held back, 0 when it is the
    other one: the difference of two claimed latencies, worked out in 64 bits
    (no claim can overflow it) and kept within what a delay line can hold. */
int delayFor (int ownLatency, int otherLatency)
{
    // For example, delayFor (100, 300) gives 200, delayFor (300, 100) clamps -200 to 0, and any
    // gap of 65536 or more gives 65535.
    const auto excess = (std::int64_t) otherLatency - (std::int64_t) ownLatency;
    return (int) std::clamp<std::int64_t> (excess, 0, DifferenceInstance::delayLineSamples - 1);
}
} // namespace

DifferenceInstance::DifferenceInstance (ChainInstance& firstChain, ChainInstance& secondChain)
    : first (&firstChain), second (&secondChain)
{
    connectChains();
}

// first and second are declared after the owning pointers, so these initialisers read pointers
// that are already set.
DifferenceInstance::DifferenceInstance (std::unique_ptr<ChainInstance> firstChain, std::unique_ptr<ChainInstance> secondChain)
    : ownedFirst (std::move (firstChain)), ownedSecond (std::move (secondChain)),
      first (ownedFirst.get()), second (ownedSecond.get())
{
    connectChains();
}

void DifferenceInstance::connectChains()
{
    name = first->name + nameJoin + second->name;

    // The list forwards straight to the hosted plug-ins' parameters and is
    // rebuilt whenever either chain rebuilds its own, before any plug-in it
    // forwards to is destroyed.
    first->onParametersRebuilt = [this] { rebuildParameters(); };
    second->onParametersRebuilt = [this] { rebuildParameters(); };
    // The name is joined once here; a later rename of either chain does not change it.
    rebuildParameters();

    prepareBuffers();
    refreshLatency();
}

DifferenceInstance::~DifferenceInstance()
{
    // Callbacks go first, so no chain rebuild during teardown calls into this object. The tree is
    // emptied before the owned chains, whose plug-ins the forwarders reference, are destroyed.
    first->onParametersRebuilt = nullptr;
    second->onParametersRebuilt = nullptr;
    setHostedParameterTree ({});
    ownedSecond.reset();
    ownedFirst.reset();
}

void DifferenceInstance::rebuildParameters()
{
    juce::AudioProcessorParameterGroup group;
    const std::pair<ChainInstance*, const char*> sides[] { { first, "a" }, { second, "b" } };
    for (const auto& [chain, letter] : sides)
    {
        const auto& forwarded = chain->getParameters();
        // i counts every entry in the chain's list. A parameter that is not a ForwardedParameter
        // is skipped but still uses up its number, leaving a gap in the identifiers.
        for (int i = 0; i < forwarded.size(); ++i)
            if (auto* p = dynamic_cast<ForwardedParameter*> (forwarded[i]))
                group.addChild (std::make_unique<ForwardedParameter> (p->getTarget(), letter + juce::String (i),
                                                                      chain->name + ": " + p->getNamePrefix()));
    }
    setHostedParameterTree (std::move (group));
}

//==============================================================================
void DifferenceInstance::prepareBuffers()
{
    // Existing content is not kept; the buffer is at least 4096 samples, or the block size when
    // that is larger.
    scratch.setSize (2, std::max (blockSize, minimumScratchSamples), false, true, true);
    for (auto& line : delayLines)
        line.assign ((size_t) delayLineSamples, 0.0f);
    writePosition = 0;
}

void DifferenceInstance::refreshLatency()
{
    first->refreshLatency();
    second->refreshLatency();
    const int larger = std::max (first->getLatencySamples(), second->getLatencySamples());
    if (larger != getLatencySamples())
        setLatencySamples (larger);
}

void DifferenceInstance::prepareToPlay (double rate, int samplesPerBlock)
{
    sampleRate = rate;
    blockSize = samplesPerBlock;
    // Only owned chains are prepared here; chains passed by reference are left to their owner.
    // Both owned pointers are set together.
    if (ownedFirst != nullptr)
    {
        ownedFirst->prepareToPlay (rate, samplesPerBlock);
        ownedSecond->prepareToPlay (rate, samplesPerBlock);
    }
    prepareBuffers();
    refreshLatency();
}

void DifferenceInstance::releaseResources()
{
    first->releaseResources();
    second->releaseResources();
}

void DifferenceInstance::reset()
{
    first->reset();
    second->reset();
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
}

void DifferenceInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int c = std::min (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();

    // Reallocation is avoided, so blocks within the prepared size do not allocate.
    scratch.setSize (c, n, false, false, true);
    for (int k = 0; k < c; ++k)
        scratch.copyFrom (k, 0, buffer, k, 0, n);

    // Each chain gets an empty MIDI buffer, so neither sees the host's MIDI or the other chain's
    // output.
    midiScratch.clear();
    first->processBlock (buffer, midiScratch);
    midiScratch.clear();
    second->processBlock (scratch, midiScratch);

    // The path with less latency is held back by the difference.
    const int la = first->getLatencySamples();
    const int lb = second->getLatencySamples();
    const int newFirstDelay = delayFor (la, lb);
    // With la = 100 and lb = 300, the first path is delayed by 200 and the second by 0; at most
    // one is ever nonzero.
    const int newSecondDelay = delayFor (lb, la);
    if (newFirstDelay != firstDelay || newSecondDelay != secondDelay)
    {
        firstDelay = newFirstDelay;
        secondDelay = newSecondDelay;
        // After a delay change, the old samples sit at the wrong offset, so the lines are
        // silenced; the delayed path outputs zeros until they refill.
        for (auto& line : delayLines)
            std::fill (line.begin(), line.end(), 0.0f);
    }

    const int w = writePosition;
    // The position advances even with no channels. The 64-bit sum cannot overflow: w = 65000 and n
    // = 1024 give 489.
    writePosition = (int) (((std::int64_t) w + n) % delayLineSamples);
    if (c == 0)
        return;

    // Each sample is written before the delayed one is read, so any delay
    // below the line's length works whatever the block size.
    auto& delayed = firstDelay >= 1 ? buffer : scratch;
    // With both delays at 0 the scratch path is chosen. Each sample is then written and read back
    // at the same index, so it passes through unchanged.
    const int delay = std::max (firstDelay, secondDelay);
    constexpr int mask = delayLineSamples - 1;
    static_assert ((delayLineSamples & mask) == 0, "the line's length is a power of two");
    for (int k = 0; k < c; ++k)
    {
        auto* line = delayLines[k].data();
        auto* samples = delayed.getWritePointer (k);
        for (int i = 0; i < n; ++i)
        {
            const int at = (w + i) & mask;
            line[at] = samples[i];
            // With a delay of 200 at index 100, the read comes from (100 - 200) & mask = 65436,
            // written 200 samples earlier.
            samples[i] = line[(at - delay) & mask];
        }
    }

    // Channels past the second keep the first chain's output unsubtracted.
    for (int k = 0; k < c; ++k)
        buffer.addFrom (k, 0, scratch, k, 0, n, -1.0f);
}

//==============================================================================
void DifferenceInstance::getStateInformation (juce::MemoryBlock& destination)
{
    juce::XmlElement root ("DIFFERENCE");
    root.setAttribute ("name", name);
    // The first chain is written first; setStateInformation depends on that order.
    root.addChildElement (first->toXml().release());
    root.addChildElement (second->toXml().release());
    copyXmlToBinary (root, destination);
}

void DifferenceInstance::setStateInformation (const void* data, int sizeInBytes)
{
    const auto root = readRigStateXml (data, sizeInBytes);
    if (root == nullptr || ! root->hasTagName ("DIFFERENCE"))
        return;

    if (auto* chain = root->getChildByName ("CHAIN"))
    {
        first->applyState (*chain);
        // A state with only one CHAIN element leaves the second chain unchanged.
        if (auto* next = chain->getNextElementWithTagName ("CHAIN"))
            second->applyState (*next);
    }
    refreshLatency();
}

bool DifferenceInstance::loadableElsewhere() const
{
    return first->loadableElsewhere() && second->loadableElsewhere();
}

std::unique_ptr<DifferenceInstance> DifferenceInstance::makeCopy (double rate, int samplesPerBlock) const
{
    auto a = first->makeCopy (rate, samplesPerBlock);
    auto b = second->makeCopy (rate, samplesPerBlock);
    // Both copies are attempted; if either fails, both are discarded.
    if (a == nullptr || b == nullptr)
        return {};

    auto copy = std::make_unique<DifferenceInstance> (std::move (a), std::move (b));
    // The name is copied over the one the constructor joined.
    copy->name = name;
    return copy;
}

} // namespace kestrom
