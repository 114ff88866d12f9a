#pragma once

#include "rig/rig.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kestrom
{

/** A rig that runs hosted plug-ins in series, each in a slot that can be
    bypassed. Its parameters are those of its plug-ins (identifiers sN pM);
    its latency is the sum of its active plug-ins' latencies.

    Threads: processBlock runs on the rendering thread (the Inspector's);
    slot changes, prepareToPlay, reset and releaseResources may come from any
    other thread. `lock` guards `slots` and `scratch`: slot changes take it,
    processBlock only tries it, so a block that meets a change in progress
    passes through unprocessed instead of waiting. Bypass flags are atomics
    read without the lock. The parameter list is rebuilt, the latency
    refreshed and removed plug-ins destroyed after the lock is released.
    Restoring and applying a state create plug-ins through the format
    manager, which JUCE's VST3 host completes only on the message thread. */
class ChainInstance : public Rig
{
public:
    using Recreate = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    /** An empty chain named "Chain"; formats (may be null) recreates plug-ins
        from their descriptions and must outlive the chain. */
    explicit ChainInstance (juce::AudioPluginFormatManager* formats);
    ~ChainInstance() override;

    void prepareToPlay (double rate, int samplesPerBlock) override;
    void releaseResources() override;
    /** Runs the first two channels through every active slot in order. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    void reset() override;
    /** The CHAIN element in JUCE's binary XML wrapping. */
    void getStateInformation (juce::MemoryBlock& destination) override;
    /** Keeps the plug-ins when the state names the same ones slot for slot
        (their states and bypass flags change), else rebuilds the chain. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** True when every slot's plug-in can be made from its description alone. */
    bool loadableElsewhere() const override;

    //==============================================================================
    /** Prepares the plug-in and puts it in a new slot before index (at the
        end for a negative index or one past the end). recreate, when set,
        makes a fresh instance of the same plug-in for copies. */
    void insert (std::unique_ptr<juce::AudioPluginInstance> plugin, int index, Recreate recreate = {});
    /** Takes a slot out and hands back its plug-in; empty for a bad index. */
    std::unique_ptr<juce::AudioPluginInstance> remove (int index);
    /** Moves the slot at from so that it ends up at to. */
    void move (int from, int to);
    /** Removes every slot. */
    void clear();
    /** Skips a slot (and its latency) from the next block on, or brings it back. */
    void setBypassed (int index, bool bypassed);
    bool isBypassed (int index) const;
    /** The plug-in of a slot, null for a bad index. */
    juce::AudioPluginInstance* plugin (int index) const;
    int size() const;
    /** Slots that are not bypassed. */
    int activeCount() const;
    /** The plug-in of the only active slot; null when none or several are active. */
    juce::AudioPluginInstance* soleActivePlugin() const;

    /** A fresh, prepared instance of a slot's plug-in in its current state. */
    std::unique_ptr<juce::AudioPluginInstance> copyPlugin (int index, double rate, int samplesPerBlock) const;
    /** A chain of fresh copies of every plug-in; empty when one cannot be made. */
    std::unique_ptr<ChainInstance> makeCopy (double rate, int samplesPerBlock) const;
    /** Rebuilds every slot from a CHAIN element, each plug-in prepared with
        rate and samplesPerBlock. A slot that fails sets `error` and the rest
        are still restored; true when none failed. */
    bool restore (const juce::XmlElement& element, double rate, int samplesPerBlock, juce::String& error);
    /** The CHAIN element: name, autoName and one SLOT per slot. */
    std::unique_ptr<juce::XmlElement> toXml() const;
    /** Applies a CHAIN element as setStateInformation does; any other
        element changes nothing. */
    void applyState (const juce::XmlElement& element);

    /** Replaces the parameter list with one forwarding parameter per hosted
        parameter, then calls onParametersRebuilt. */
    void rebuildParameters();
    /** Reports the sum of the active plug-ins' latencies (saturated, never
        negative per plug-in) when it changed. */
    void refreshLatency();

    /** Called after every rebuild of the parameter list, on the thread that
        rebuilt it: a rig built over this chain follows its slots with it. */
    std::function<void()> onParametersRebuilt;

    /** The name was generated, not chosen by someone. */
    bool autoName = true;

private:
    struct Slot
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::atomic<bool> bypassed { false };
        Recreate recreate;
    };

    /** What a slot holds, read under the lock so that the plug-ins can then
        be called without it (JUCE's VST3 host waits for the message thread
        in state calls, and the message thread may want the lock). */
    struct SlotView
    {
        juce::AudioPluginInstance* plugin;
        bool bypassed;
        Recreate recreate;
    };
    std::vector<SlotView> view() const;

    void prepareSlot (juce::AudioPluginInstance& p);
    /** Grows the scratch buffer for the widest plug-in and the block size;
        call with lock held. */
    void sizeScratch();
    /** Applies a CHAIN element to the plug-ins in place when it names the
        same plug-ins slot for slot; false (nothing changed) otherwise. */
    bool applyToSamePlugins (const juce::XmlElement& element);

    juce::AudioPluginFormatManager* const formatManager;
    std::vector<std::unique_ptr<Slot>> slots;
    mutable juce::CriticalSection lock;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midiScratch;
    double sampleRate = 48000.0;
    int blockSize = 512;

    JUCE_DECLARE_NON_COPYABLE (ChainInstance)
};

} // namespace kestrom
