/*
 * Turns the four worker message kinds into bytes and back. Each message starts with its protocol
 * type as an int32 from JUCE's little-endian streams, then its fields in a fixed order that writer
 * and reader must keep in step. A std::monostate writes an empty block, and an unknown type reads
 * back as std::monostate.
 */
#include "app/worker_messages.h"
#include "app/protocol.h"
#include "report/utf8_text.h"

#include <algorithm>

namespace kestrom
{

juce::MemoryBlock writeWorkerMessage (const WorkerMessage& message)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);

    if (const auto* report = std::get_if<ReportMessage> (&message))
    {
        const auto length = report->encodedReport.getSize();
        // The header is 4 bytes of type, 1 flag byte and two 8-byte fields, 21 in all ahead of the
        // report, so the block is sized once.
        out.preallocate (1 + 8 + 8 + 4 + length);
        out.writeInt (protocol::report);
        out.writeBool (report->busy);
        out.writeInt64 (report->blocksRendered);
        out.writeInt64 ((juce::int64) length);
        out.write (report->encodedReport.getData(), length);
    }
    else if (const auto* status = std::get_if<StatusMessage> (&message))
    {
        out.writeInt (protocol::status);
        out.writeString (status->text);
    }
    else if (const auto* failed = std::get_if<LoadFailedMessage> (&message))
    {
        out.writeInt (protocol::loadFailed);
        out.writeString (failed->reason);
    }
    else if (const auto* hello = std::get_if<HelloMessage> (&message))
    {
        out.writeInt (protocol::hello);
        out.writeInt (hello->processId);
    }

    out.flush();
    return block;
}

WorkerMessage readWorkerMessage (const juce::MemoryBlock& message)
{
    juce::MemoryInputStream in (message, false);

    // A block shorter than four bytes reads type 0, which falls through to std::monostate.
    switch (in.readInt())
    {
        case protocol::report:
        {
            ReportMessage m;
            m.busy = in.readBool();
            m.blocksRendered = in.readInt64();
            const auto announced = in.readInt64();
            // The announced length is bounded by the bytes that follow: an announced 1000 with 40
            // bytes left reads 40, and a negative length reads none.
            const auto length = std::clamp (announced, (juce::int64) 0, in.getNumBytesRemaining());
            if (length > 0)
                in.readIntoMemoryBlock (m.encodedReport, (ssize_t) length);
            return m;
        }

        case protocol::status:
            return StatusMessage { readUtf8String (in) };

        case protocol::loadFailed:
            return LoadFailedMessage { readUtf8String (in) };

        case protocol::hello:
            return HelloMessage { in.readInt() };

        default:
            return std::monostate {};
    }
}

} // namespace kestrom
