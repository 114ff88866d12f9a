#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrom::fuzz
{

/** How a fuzz input becomes connection messages: a sequence of records, each
    a little-endian uint16 length and that many bytes, one message per
    record; a short last record takes what is left. */
inline std::vector<juce::MemoryBlock> splitRecords (const std::uint8_t* data, std::size_t size)
{
    std::vector<juce::MemoryBlock> messages;
    std::size_t at = 0;

    while (at + 2 <= size)
    {
        const std::size_t length = (std::size_t) data[at] | ((std::size_t) data[at + 1] << 8);
        at += 2;
        const auto taken = length < size - at ? length : size - at;
        messages.emplace_back (data + at, taken);
        at += taken;
    }

    return messages;
}

/** The inverse, for writing seeds. */
inline void appendRecord (juce::MemoryOutputStream& out, const juce::MemoryBlock& message)
{
    jassert (message.getSize() <= 0xffff);
    out.writeShort ((short) (std::uint16_t) message.getSize());
    out.write (message.getData(), message.getSize());
}

} // namespace kestrom::fuzz
