// The worker's whole inbound path: fuzz bytes -> connection messages ->
// chunk reassembly -> BenchWorker::handle -> the Inspector's setters (and
// plug-in loading for message 1), all on this thread, which is the message
// thread. The worker has no coordinator: its replies go nowhere.

#include "app/bench_worker.h"
#include "app/chunking.h"
#include "fuzz/inbound_framing.h"

#include <cstdint>
#include <cstdlib>

namespace
{
kestrom::BenchWorker* worker = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::MessageManager::getInstance();
    worker = new kestrom::BenchWorker(); // lives for the whole run, as in the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    kestrom::ChunkAssembler inbound;

    for (const auto& message : kestrom::fuzz::splitRecords (data, size))
    {
        juce::MemoryBlock whole;
        if (inbound.add (message, whole))
            worker->handle (whole);

        // Reassembly holds at most the largest accepted message and one chunk.
        if (inbound.getBytesHeld() > kestrom::ChunkAssembler::maxMessageBytes + message.getSize())
            std::abort();
    }

    return 0;
}
