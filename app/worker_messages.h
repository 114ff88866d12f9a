#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <variant>

namespace kestrom
{

/*  The messages the worker sends to its coordinator, as plain values, with
    their writer (the worker's) and reader (a coordinator's). */

/** Type 100: the Inspector's state and the encoded inspection report. */
struct ReportMessage
{
    bool busy = false;
    std::int64_t blocksRendered = 0;
    juce::MemoryBlock encodedReport;    // decode with codec::decode
};

/** Type 101: the stage the Inspector is measuring now. */
struct StatusMessage
{
    juce::String text;
};

/** Type 102: why a load failed. */
struct LoadFailedMessage
{
    juce::String reason;
};

/** Type 103: the worker's process id, sent once it is connected. */
struct HelloMessage
{
    int processId = 0;
};

/** One worker message; std::monostate for a type a coordinator ignores. */
using WorkerMessage = std::variant<std::monostate, ReportMessage, StatusMessage, LoadFailedMessage, HelloMessage>;

/** Writes one worker message (std::monostate gives an empty block). */
juce::MemoryBlock writeWorkerMessage (const WorkerMessage& message);

/** Reads one whole worker message; missing fields read as zero or empty. A
    report length that is negative or exceeds the bytes that follow takes
    only the bytes that are there (codec::decode then rejects them). */
WorkerMessage readWorkerMessage (const juce::MemoryBlock& message);

} // namespace kestrom
