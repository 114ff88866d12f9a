#include "report/utf8_text.h"

#include <climits>

namespace kestrom
{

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
    if (size > (std::size_t) INT_MAX || ! juce::CharPointer_UTF8::isValidString (data, (int) size))
        return {};

    return juce::String::fromUTF8 (data, (int) size);
}

} // namespace kestrom
