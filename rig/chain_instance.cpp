/*
 * Hosts plug-ins as slots processed in series, each bypassable through an atomic flag. Every
 * change to the slot list takes the lock, while processBlock only tries it, so a block that
 * arrives during a change passes through unprocessed. After insert, remove, move or clear, the
 * forwarded parameter tree is rebuilt, and the chain's latency is re-summed over the slots that
 * are not bypassed. Plug-ins are prepared with the stored rate and block size before they join the
 * list.
 */
#include "rig/chain_instance.h"
#include "rig/forwarded_parameter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kestrom
{
namespace
{
// The scratch buffer never holds fewer samples, so that the usual block sizes
// never make processing allocate.
constexpr int minimumScratchSamples = 4096;

/** Channels the plug-in reads or writes in its widest direction. */
int widestChannelCount (const juce::AudioPluginInstance& p)
{
    // This is the channel count each slot's scratch is set to before it runs.
    return std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

/** Channels of a plug-in's first bus in one direction; fallback when it has none. */
int firstBusChannels (const juce::AudioPluginInstance& p, bool isInput, int fallback)
{
    return p.getBusCount (isInput) > 0 ? p.getChannelCountOfBus (isInput, 0) : fallback;
}
} // namespace

ChainInstance::ChainInstance (juce::AudioPluginFormatManager* formats)
    : formatManager (formats)
{
    name = "Chain";
}

ChainInstance::~ChainInstance()
{
    // The parameter list forwards into the plug-ins: it goes first.
    onParametersRebuilt = nullptr;
    setHostedParameterTree ({});
    const juce::ScopedLock sl (lock);
    slots.clear();
}

//==============================================================================
void ChainInstance::prepareToPlay (double rate, int samplesPerBlock)
{
    {
        const juce::ScopedLock sl (lock);
        // Rate and block size are kept so that prepareSlot can prepare later insertions the same
        // way.
        sampleRate = rate;
        blockSize = samplesPerBlock;
        for (auto& slot : slots)
        {
            slot->plugin->setRateAndBufferSizeDetails (rate, samplesPerBlock);
            slot->plugin->prepareToPlay (rate, samplesPerBlock);
        }
        sizeScratch();
    }
    // Latency is summed only after every slot has been prepared.
    refreshLatency();
}

void ChainInstance::releaseResources()
{
    const juce::ScopedLock sl (lock);
    for (auto& slot : slots)
        slot->plugin->releaseResources();
}

void ChainInstance::reset()
{
    const juce::ScopedLock sl (lock);
    for (auto& slot : slots)
        slot->plugin->reset();
}

void ChainInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // A try-lock means the audio thread never blocks behind a change to the slot list.
    const juce::ScopedTryLock sl (lock);
    if (! sl.isLocked())
        return;     // slots are being changed: this block passes through

    // c and n as in the buffer; only its first two channels travel the chain.
    const int c = buffer.getNumChannels();
    const int n = buffer.getNumSamples();

    for (auto& slot : slots)
    {
        if (slot->bypassed.load())
            continue;

        auto& p = *slot->plugin;
        const int h = std::max (1, widestChannelCount (p));
        // avoidReallocating is true, and sizeScratch has reserved the widest channel count and at
        // least 4096 samples, so the usual blocks reuse the existing memory.
        scratch.setSize (h, n, false, false, true);
        scratch.clear();

        const int k = std::max (1, firstBusChannels (p, true, 1));
        // The scratch is copied into only when the buffer is mono or the plug-in's first input bus
        // takes two or more channels; for example, c=2 and k=4 gives scratch 0 from buffer 0 and
        // scratch 1 to 3 from buffer 1. A buffer with no channels leaves the scratch silent.
        if (c >= 1 && (c <= 1 || k >= 2))
        {
            // A mono buffer feeds every input channel; a wider one its first two.
            for (int j = 0; j < std::min (h, k); ++j)
                scratch.copyFrom (j, 0, buffer, std::min (j, std::min (2, c) - 1), 0, n);
        }
        else if (c >= 2)
        {
            // Stereo into a mono input: the average of the two sides.
            scratch.copyFrom (0, 0, buffer, 0, 0, n);
            scratch.addFrom (0, 0, buffer, 1, 0, n);
            scratch.applyGain (0, 0, n, 0.5f);
        }

        // MIDI is cleared for each slot, so no slot's MIDI output reaches the next slot.
        midiScratch.clear();
        p.processBlock (scratch, midiScratch);

        const int m = firstBusChannels (p, false, 1);
        if (c > 0 && n > 0)
        {
            buffer.copyFrom (0, 0, scratch, 0, 0, n);
            // The right side comes from scratch 1 only if the plug-in has a stereo output bus;
            // otherwise its mono output is copied to both sides. Buffer channels beyond the first
            // two are left as they were.
            if (c >= 2)
                buffer.copyFrom (1, 0, scratch, m >= 2 && h >= 2 ? 1 : 0, 0, n);
        }
    }
}

//==============================================================================
std::vector<ChainInstance::SlotView> ChainInstance::view() const
{
    const juce::ScopedLock sl (lock);
    std::vector<SlotView> result;
    // The view is a snapshot taken under the lock; its plug-in pointers stay owned by the slots.
    result.reserve (slots.size());
    for (auto& slot : slots)
        result.push_back ({ slot->plugin.get(), slot->bypassed.load(), slot->recreate });
    return result;
}

void ChainInstance::prepareSlot (juce::AudioPluginInstance& p)
{
    // insert calls this before taking the lock, so the slot list never holds an unprepared
    // plug-in.
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

void ChainInstance::sizeScratch()
{
    // The caller holds the lock. There are never fewer than two channels, which covers the stereo
    // path through processBlock.
    int channels = 2;
    for (auto& slot : slots)
        channels = std::max ({ channels, slot->plugin->getTotalNumInputChannels(), slot->plugin->getTotalNumOutputChannels() });

    const int samples = std::max (blockSize, minimumScratchSamples);
    if (scratch.getNumChannels() != channels || scratch.getNumSamples() != samples)
        scratch.setSize (channels, samples, false, true, true);
}

void ChainInstance::insert (std::unique_ptr<juce::AudioPluginInstance> p, int index, Recreate recreate)
{
    if (p == nullptr)
        return;     // every slot holds a plug-in

    prepareSlot (*p);

    {
        auto slot = std::make_unique<Slot>();
        slot->plugin = std::move (p);
        slot->recreate = std::move (recreate);

        const juce::ScopedLock sl (lock);
        // A negative or too-large index appends; with three slots, both index 3 and index 7 go to
        // the end.
        const auto at = index < 0 || index > (int) slots.size() ? slots.end() : slots.begin() + index;
        slots.insert (at, std::move (slot));
        sizeScratch();
    }

    rebuildParameters();
    refreshLatency();
}

std::unique_ptr<juce::AudioPluginInstance> ChainInstance::remove (int index)
{
    std::unique_ptr<Slot> removed;
    {
        const juce::ScopedLock sl (lock);
        if (index < 0 || index >= (int) slots.size())
            return {};
        // An out-of-range index returns null without a rebuild. Otherwise the plug-in stays alive
        // in removed while the rebuild drops the parameters that forward into it.
        removed = std::move (slots[(size_t) index]);
        slots.erase (slots.begin() + index);
    }

    rebuildParameters();
    refreshLatency();
    return std::move (removed->plugin);
}

void ChainInstance::move (int from, int to)
{
    {
        const juce::ScopedLock sl (lock);
        // Latency is not refreshed here, because reordering leaves the sum unchanged.
        const int count = (int) slots.size();
        if (from < 0 || from >= count || to < 0 || to >= count || from == to)
            return;

        auto slot = std::move (slots[(size_t) from]);
        slots.erase (slots.begin() + from);
        slots.insert (slots.begin() + to, std::move (slot));
    }

    rebuildParameters();
}

void ChainInstance::clear()
{
    std::vector<std::unique_ptr<Slot>> removed;
    {
        const juce::ScopedLock sl (lock);
        // Swapping keeps the lock held only briefly; the plug-ins are destroyed when removed goes
        // out of scope, after the rebuild and with no lock held.
        removed.swap (slots);
    }

    // The parameters that forward into the removed plug-ins go before them.
    rebuildParameters();
    refreshLatency();
}

void ChainInstance::setBypassed (int index, bool bypassed)
{
    {
        const juce::ScopedLock sl (lock);   // only to find the slot; processing never waits for it
        if (index < 0 || index >= (int) slots.size())
            return;
        slots[(size_t) index]->bypassed.store (bypassed);
    }
    refreshLatency();
}

bool ChainInstance::isBypassed (int index) const
{
    const juce::ScopedLock sl (lock);
    return index >= 0 && index < (int) slots.size() && slots[(size_t) index]->bypassed.load();
}

juce::AudioPluginInstance* ChainInstance::plugin (int index) const
{
    const juce::ScopedLock sl (lock);
    return index >= 0 && index < (int) slots.size() ? slots[(size_t) index]->plugin.get() : nullptr;
}

int ChainInstance::size() const
{
    const juce::ScopedLock sl (lock);
    return (int) slots.size();
}

int ChainInstance::activeCount() const
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (slots.begin(), slots.end(), [] (const auto& s) { return ! s->bypassed.load(); });
}

juce::AudioPluginInstance* ChainInstance::soleActivePlugin() const
{
    const juce::ScopedLock sl (lock);
    // Returns null when no slot is active and also when more than one is.
    juce::AudioPluginInstance* found = nullptr;
    for (auto& slot : slots)
    {
        if (slot->bypassed.load())
            continue;
        if (found != nullptr)
            return nullptr;
        found = slot->plugin.get();
    }
    return found;
}

//==============================================================================
void ChainInstance::rebuildParameters()
{
    juce::AudioProcessorParameterGroup group;
    {
        const juce::ScopedLock sl (lock);
        // A name prefix is added only when two or more slots could share parameter names. IDs come
        // from position, for example slot 1 parameter 3 becomes "s1p3", so they change when slots
        // are moved.
        const bool prefixed = slots.size() > 1;
        for (size_t s = 0; s < slots.size(); ++s)
        {
            auto& p = *slots[s]->plugin;
            const auto prefix = prefixed ? p.getName() + ": " : juce::String();
            const auto& hosted = p.getParameters();
            for (int i = 0; i < hosted.size(); ++i)
                group.addChild (std::make_unique<ForwardedParameter> (*hosted[i], "s" + juce::String ((int) s) + "p" + juce::String (i), prefix));
        }
    }

    // The tree is installed outside the lock, and only then is the callback told.
    setHostedParameterTree (std::move (group));

    if (onParametersRebuilt)
        onParametersRebuilt();
}

void ChainInstance::refreshLatency()
{
    // A plug-in's latency is its own claim: a negative one counts as none, and
    // the sum stops at the largest int instead of wrapping.
    std::int64_t sum = 0;
    {
        const juce::ScopedLock sl (lock);
        for (auto& slot : slots)
            if (! slot->bypassed.load())
                sum += std::max (0, slot->plugin->getLatencySamples());
    }

    // For example, two plug-ins that each report INT_MAX sum to twice that in 64 bits, which is
    // then held to INT_MAX.
    const int total = (int) std::min<std::int64_t> (sum, std::numeric_limits<int>::max());
    // setLatencySamples is called only when the total changes.
    if (total != getLatencySamples())
        setLatencySamples (total);
}

} // namespace kestrom
