/*
 * Splits an outgoing message too large for one chunk into chunk messages, and puts them back
 * together on the receiving side. Each chunk carries three little-endian int32s (the chunk type,
 * the whole size and the offset), then its slice of the message. sendInChunks writes them with
 * MemoryOutputStream, and ChunkAssembler reads them back with int32At. The assembler keeps only a
 * buffer and a count of the bytes held, and clear resets the count while keeping the buffer's
 * capacity.
 */
#include "app/chunking.h"
#include "app/protocol.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kestrom
{

namespace
{
// The caller checks that four bytes exist at offset.
std::int32_t int32At (const juce::MemoryBlock& block, std::size_t offset) noexcept
{
    return (std::int32_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}
} // namespace

bool sendInChunks (const juce::MemoryBlock& message,
                   const std::function<bool (const juce::MemoryBlock&)>& sendOne)
{
    const auto size = message.getSize();

    if (size <= (std::size_t) protocol::chunkPayloadBytes)
        return sendOne (message);

    if (size > (std::size_t) INT_MAX)
        return false; // the chunk header holds the size as an int32

    const auto total = (int) size;
    const auto* bytes = static_cast<const char*> (message.getData());
    juce::MemoryBlock chunk;

    // With a payload size P, a message of 2P+1 bytes goes out as three chunks at offsets 0, P and
    // 2P, carrying P, P and 1 bytes.
    for (int offset = 0; offset < total; offset += protocol::chunkPayloadBytes)
    {
        const int length = std::min (protocol::chunkPayloadBytes, total - offset);
        chunk.setSize (0);
        juce::MemoryOutputStream out (chunk, false);
        out.preallocate ((std::size_t) (protocol::chunkHeaderBytes + length));
        out.writeInt (protocol::chunk);
        out.writeInt (total);
        out.writeInt (offset);
        out.write (bytes + offset, (std::size_t) length);
        // Flushing trims chunk to the bytes written, so the preallocated slack is not sent.
        out.flush();

        if (! sendOne (chunk))
            return false; // the connection is gone: the rest would go nowhere
    }

    return true;
}

//==============================================================================
void ChunkAssembler::clear() noexcept
{
    held = 0;
}

bool ChunkAssembler::add (const juce::MemoryBlock& message, juce::MemoryBlock& whole)
{
    const auto size = message.getSize();

    if (size < (std::size_t) protocol::chunkHeaderBytes || int32At (message, 0) != protocol::chunk)
    {
        whole = message; // not a chunk: whole already
        return true;
    }

    const auto total = int32At (message, 4);
    const auto offset = int32At (message, 8);

    if (offset == 0)
        clear();

    // Requiring offset to equal held rejects gaps, repeats and out-of-order chunks.
    if (total < 1 || (std::size_t) total > maxMessageBytes || offset < 0 || (std::size_t) offset != held)
    {
        clear();
        return false;
    }

    const auto payload = size - (std::size_t) protocol::chunkHeaderBytes;
    const auto needed = held + payload;

    if (needed > buffer.getSize())
    {
        // Grow geometrically up to the announced total, so that a long
        // message costs a few reallocations, not one per chunk.
        const auto target = std::max (needed, std::min ((std::size_t) total, buffer.getSize() * 2));
        buffer.ensureSize (target);
    }

    if (payload > 0)
        std::memcpy (static_cast<char*> (buffer.getData()) + held,
                     static_cast<const char*> (message.getData()) + protocol::chunkHeaderBytes,
                     payload);
    held = needed;

    if ((std::size_t) total > held)
        return false; // wait for the next chunk

    const bool exact = held == (std::size_t) total;
    juce::MemoryBlock taken { std::move (buffer) };
    buffer = {};
    clear();

    if (! exact)
        return false; // the last chunk overshot

    taken.setSize ((std::size_t) total);
    whole = std::move (taken);
    return true;
}

} // namespace kestrom
