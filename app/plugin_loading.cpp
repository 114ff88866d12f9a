#include "app/bench_worker.h"
#include "app/protocol.h"

namespace kestrom
{

namespace
{
const juce::String loadFailedText { "The plugin didn't start in the bench's process." };
} // namespace

void BenchWorker::loadPlugin (const juce::String&, const juce::MemoryBlock&, double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    // Plug-in creation is not built yet: every load fails with the default text.
    juce::MemoryBlock message;
    juce::MemoryOutputStream out (message, false);
    out.writeInt (protocol::loadFailed);
    out.writeString (loadFailedText);
    out.flush();
    send (message);
}

} // namespace kestrom
