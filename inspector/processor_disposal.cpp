/*
 * Destroys processors and their watches on the message thread: there dispose destroys at once,
 * elsewhere it queues the pair under the spin lock and triggers an async update, whose handler,
 * destroyAll or the destructor empties the queue.
 */
#include "inspector/processor_disposal.h"

namespace kestrom
{

ProcessorDisposal::~ProcessorDisposal()
{
    cancelPendingUpdate();
    destroyAll();
}

void ProcessorDisposal::dispose (std::unique_ptr<juce::AudioProcessor> processor, std::unique_ptr<LatencyWatch> watch)
{
    if (processor == nullptr && watch == nullptr)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        destroyAll();       // older ones first
        watch.reset();
        processor.reset();
        return;
    }

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        held.push_back ({ std::move (processor), std::move (watch) });
    }

    triggerAsyncUpdate();
}

void ProcessorDisposal::destroyAll()
{
    std::vector<Held> going;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // A dispose made while these are being destroyed queues into the emptied vector and
        // triggers another update.
        going.swap (held);
    }

    for (auto& h : going)
    {
        h.watch.reset();
        h.processor.reset();
    }
}

int ProcessorDisposal::getHeldCount() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return (int) held.size();
}

void ProcessorDisposal::handleAsyncUpdate()
{
    destroyAll();
}

} // namespace kestrom
