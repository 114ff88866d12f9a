#include "report/utf8_text.h"

#include <climits>
#include <cstdint>

namespace kestrom
{

namespace
{

bool isContinuation (std::uint8_t byte) noexcept { return (byte & 0xc0) == 0x80; }

/** Whether bytes are well-formed UTF-8 as Unicode defines it: no encoding
    longer than its character needs, no UTF-16 surrogates, nothing past
    U+10FFFF. JUCE's own check lets the first two through, and its strings
    then size copies by the shortest encoding but copy the bytes as they
    are, writing past the end of the copy. */
bool isWellFormedUtf8 (const std::uint8_t* bytes, std::size_t size) noexcept
{
    for (std::size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The range of the second byte narrows for the leads whose shortest
        // forms or surrogates it decides; the others take any continuation.
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)       length = 2;
        else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
        else if (lead == 0xed)                  { length = 3; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef)  length = 3;
        else if (lead == 0xf0)                  { length = 4; low = 0x90; }
        else if (lead == 0xf4)                  { length = 4; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3)  length = 4;
        else
            return false;   // a continuation without a lead, C0, C1, or F5 and above

        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (! isContinuation (bytes[i + k]))
                return false;
        i += length;
    }
    return true;
}

} // namespace

juce::String readUtf8String (juce::InputStream& in)
{
    juce::MemoryOutputStream bytes;

    for (;;)
    {
        const auto c = in.readByte(); // 0 at the end of the stream
        if (c == 0)
            break;
        bytes.writeByte (c);
    }

    const auto size = bytes.getDataSize();
    if (size == 0)
        return {};

    const auto* data = static_cast<const char*> (bytes.getData());
    if (size > (std::size_t) INT_MAX || ! isWellFormedUtf8 (static_cast<const std::uint8_t*> (bytes.getData()), size))
        return {};

    return juce::String::fromUTF8 (data, (int) size);
}

} // namespace kestrom
