#include "inspector/processor_disposal.h"

namespace kestrom
{

ProcessorDisposal::~ProcessorDisposal()
{
    cancelPendingUpdate();
    destroyAll();
}

void ProcessorDisposal::dispose (std::unique_ptr<juce::AudioProcessor> processor)
{
    if (processor == nullptr)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        destroyAll();       // older ones first
        processor.reset();
        return;
    }

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        held.push_back (std::move (processor));
    }

    triggerAsyncUpdate();
}

void ProcessorDisposal::destroyAll()
{
    std::vector<std::unique_ptr<juce::AudioProcessor>> going;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        going.swap (held);
    }

    for (auto& processor : going)
        processor.reset();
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
