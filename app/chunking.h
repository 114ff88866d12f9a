#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

namespace kestrom
{

/** Sends one finished message through sendOne: unchanged when it fits in one
    chunk, else as chunk messages (type 200, the whole size, the offset, then
    at most protocol::chunkPayloadBytes of the message). Stops at the first
    send that fails and returns false then (or for a message too large to
    describe with an int32 size); true when every piece went out. Both link
    directions use it; the caller holds its send lock across the call so that
    the chunks of two messages never interleave. */
bool sendInChunks (const juce::MemoryBlock& message,
                   const std::function<bool (const juce::MemoryBlock&)>& sendOne);

/** Puts chunked messages back together, one message at a time, in the order
    the chunks arrive. A chunk with offset 0 starts a new message; a chunk
    whose offset is not the number of bytes held, a non-positive or absurd
    total, or a last chunk that overshoots the total discards the message
    silently. Memory grows only as chunk bytes arrive and never beyond
    maxMessageBytes plus one chunk.

    Not thread-safe: one connection thread feeds it. */
class ChunkAssembler
{
public:
    /** Largest whole message accepted: far above any report or plug-in
        state the link carries, far below what would strain the machine. */
    static constexpr std::size_t maxMessageBytes = std::size_t { 256 } << 20;

    /** Takes one message as the connection delivered it. Returns true and
        fills whole when a message is complete: any message that is not a
        chunk at once, a chunked one with its last chunk. */
    bool add (const juce::MemoryBlock& message, juce::MemoryBlock& whole);

    /** Bytes of the message under reassembly held so far. */
    std::size_t getBytesHeld() const noexcept { return held; }

private:
    void clear() noexcept;

    juce::MemoryBlock buffer;   // capacity may exceed held
    std::size_t held = 0;
};

} // namespace kestrom
