#pragma once

#include <juce_core/juce_core.h>

namespace kestrom
{

/** Reads a zero-terminated UTF-8 string from a stream, as
    juce::InputStream::readString does (up to the zero byte or the end), but
    returns an empty string when the bytes are not well-formed UTF-8
    (longer encodings than a character needs and surrogates included).
    JUCE's text classes trust their UTF-8 and may read or write past the end
    of such a sequence, so text that arrives from another process goes
    through here. */
juce::String readUtf8String (juce::InputStream& in);

} // namespace kestrom
