#pragma once

#include "rig/chain_instance.h"

#include <memory>
#include <vector>

namespace kestrom
{

/** A rig that feeds the same input to two chains and outputs the first
    chain's result minus the second's, the earlier of the two delayed so that
    both line up: a null test of two processing paths. Its latency is the
    larger chain latency; its parameters are the first chain's (a0, a1, ...)
    then the second's (b0, ...), named after their chain, and the list
    follows every slot change of either chain.

    Threads: processBlock runs on the rendering thread; the delay lines,
    delays, scratch and write position are used only there and by
    prepareToPlay and reset, which the owner never calls during processing.
    Each chain guards its own slots (a chain being changed passes its block
    through). Chains the rig does not own must outlive it, and serve one
    difference rig at a time (the rig installs each chain's
    onParametersRebuilt). */
class DifferenceInstance : public Rig
{
public:
    /** Samples each delay line holds; the delay between the two paths is at
        most one less. */
    static constexpr int delayLineSamples = 65536;

    /** A difference over two chains it does not own. */
    DifferenceInstance (ChainInstance& first, ChainInstance& second);
    /** A difference that owns its two chains. */
    DifferenceInstance (std::unique_ptr<ChainInstance> first, std::unique_ptr<ChainInstance> second);
    ~DifferenceInstance() override;

    void prepareToPlay (double rate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    /** Resets both chains' plug-ins and silences the delay lines. */
    void reset() override;
    /** A DIFFERENCE element with both chains' CHAIN elements, binary-wrapped. */
    void getStateInformation (juce::MemoryBlock& destination) override;
    /** Applies a DIFFERENCE state's chains to the two chains in turn. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** True when both chains are. */
    bool loadableElsewhere() const override;

    /** Sizes the scratch buffer and silences both delay lines. */
    void prepareBuffers();
    /** Refreshes both chains' latencies and reports the larger. */
    void refreshLatency();
    /** A difference of copies of both chains; empty when either cannot be copied. */
    std::unique_ptr<DifferenceInstance> makeCopy (double rate, int samplesPerBlock) const;

    /** The chain subtracted from. */
    ChainInstance& getFirst() const noexcept { return *first; }
    /** The chain subtracted. */
    ChainInstance& getSecond() const noexcept { return *second; }

private:
    void connectChains();
    void rebuildParameters();

    std::unique_ptr<ChainInstance> ownedFirst, ownedSecond;
    ChainInstance* first;
    ChainInstance* second;
    juce::AudioBuffer<float> scratch;
    std::vector<float> delayLines[2];
    int writePosition = 0;
    int firstDelay = 0;         // samples the first chain's output is delayed by
    int secondDelay = 0;        // samples the second chain's output is delayed by
    juce::MidiBuffer midiScratch;
    double sampleRate = 48000.0;
    int blockSize = 512;

    JUCE_DECLARE_NON_COPYABLE (DifferenceInstance)
};

} // namespace kestrom
