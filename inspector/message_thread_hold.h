#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom
{

/** Whether calls that prepare, release or restore this processor must be
    made with the message thread held. JUCE 7.0.5's LV2 host rebuilds its
    plug-in instance in prepareToPlay, and after every state restore (one is
    part of prepareToPlay) has the message thread read that instance in an
    asynchronous update, with nothing between the two: made from another
    thread, the next prepare can replace the instance while the update reads
    it. Its VST3 host holds the message thread itself.

    Message thread only: it asks the instance for its description, which a
    hosted VST3 plug-in answers by writing to its factory, shared with every
    instance of it that the message thread creates. */
inline bool needsMessageThreadHeld (const juce::AudioProcessor& processor)
{
    const auto* instance = dynamic_cast<const juce::AudioPluginInstance*> (&processor);
    return instance != nullptr && instance->getPluginDescription().pluginFormatName == "LV2";
}

/** Makes call, first holding the message thread when hold is set (what
    needsMessageThreadHeld said of the processor the call is for) and this is
    not the message thread. Returns false, without calling, when the calling
    thread was asked to stop while it waited for the message thread. */
template <typename Call>
bool withMessageThreadHeldIf (bool hold, Call&& call)
{
    if (! hold || juce::MessageManager::existsAndIsCurrentThread())
    {
        call();
        return true;
    }

    const juce::MessageManagerLock held (juce::Thread::getCurrentThread());
    if (! held.lockWasGained())
        return false;
    call();
    return true;
}

/** Prepares the processor for rate and block size (releasing it first when
    asked), holding the message thread when hold is set; false when it was
    left as it was (see withMessageThreadHeldIf). */
inline bool prepareProcessor (juce::AudioProcessor& processor, bool hold, double rate, int blockSize, bool releaseFirst)
{
    return withMessageThreadHeldIf (hold, [&]
    {
        if (releaseFirst)
            processor.releaseResources();
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    });
}

} // namespace kestrom
