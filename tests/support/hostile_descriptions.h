#pragma once

// Descriptions that once made JUCE's XML parser misbehave, as the fuzzer
// found them. Shared by the parser's tests and the load-failure causes.

#include <juce_core/juce_core.h>

#include <string>

namespace kestrom::testing
{

/** Ends in an unclosed tag after character references that are no
    references ("&#d..."); JUCE's parser read a byte past the end of it. */
inline std::string unclosedAfterCharacterReferences()
{
    return "<UGI>=&#doxnoby?&#x4;<UGI>=&<UGI>=&#doxnoby?&#x4;<UGI";
}

/** 614 bytes of unclosed, malformed elements (the description is the part
    before the first zero byte); JUCE's parser spent minutes on them. */
inline std::string unclosedMalformedElementsBytes()
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (
        "3c504c55504c5557493e2066545331223e213c503e3e2066535431223e613c503e3e20663b535431223e613c503e3e20"
        "66535431222066543e3e3e613c50d7953c503e613c782066535431223e61613c504c5547223e61613c504c5531223e61"
        "3c503e3e20663b535431223e613c503e3e2066535431222066543e3e3e613c50d7953c503e613c782066535431223e61"
        "613c504c5547223e61613c504c5547227820665431223e613c504c55504c5557493e2066545332223e213c503e3e2066"
        "535431223e613c503e3e20663b533c503e3e2066535431223e613c503e613c504c553e613c3f3e613c50d7953c505431"
        "2a3e613c503e3e2066535447227820665431223e613c504c55504c5557493e2066545332223e213c503e3e2066535431"
        "223e613c503e3e20663b533c503e3e2066535431223e613c503e613c504c553e613c3f3e613c50d7953c5054312a3e61"
        "3c503e3e2066535431223e613c50504c553e613c503e613c50d7953c5054312a3e613c503e3e2066535431223e613c50"
        "3e31223e613c223e613c503e3e20663b533c503e3e2066535431223e613c503e613c504c553e613c503e613c50d7953c"
        "5054312a3e613c503e3e2066535431223e613c50504c553e613c503e613c50d7953c5054312a3e40613c503e3e206653"
        "5431223e613c503e31223e613c503e3e2066613c503e3e2066535431223e613c503e613c504c553e613c503e613c50d7"
        "953c503e613c782066535431223e61613c3e2066613c503e3e205a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
        "5a20660055533c51613e4c50002c017300af000050003e613c504c555351002c017300af0000");
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

/** The description a load message carrying those bytes holds: up to the
    first zero byte. */
inline std::string unclosedMalformedElements()
{
    const auto bytes = unclosedMalformedElementsBytes();
    return bytes.substr (0, bytes.find ('\0'));
}

} // namespace kestrom::testing
