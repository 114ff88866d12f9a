#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace kestrom
{

/** XML that arrives from another process (a load message's description, a
    rig state, any file a coordinator names) is parsed here and never by
    juce::parseXML, whose parser reads past the end of malformed text and
    can take minutes over a few hundred bytes of unclosed elements. The text
    is parsed by expat, which only ever reads the bytes it is given, in time
    linear in their number; the result is built into the juce::XmlElement
    tree JUCE's own parser would have built from the same well-formed text:
    the same tags, attributes in document order with their references
    resolved, and text runs as text elements (whitespace-only runs dropped,
    each CDATA section its own text element). The XML declaration, comments
    and processing instructions are accepted and leave no trace. One
    difference from JUCE's parser, as XML requires: a literal tab or line
    break inside an attribute value reads as a space (JUCE's writer escapes
    both, so texts JUCE wrote read back unchanged).

    Anything that is not well-formed XML 1.0 in UTF-8 fails, and so does
    anything past these limits: */
struct UntrustedXmlLimits
{
    /** Largest text taken: the largest message the link accepts, so no
        document that could arrive is refused for its size alone. */
    static constexpr std::size_t maxBytes = std::size_t { 256 } << 20;

    /** Deepest element nesting: a description is one element and a rig
        state nests four deep; JUCE walks and frees element trees
        recursively, so this keeps its stack use small. */
    static constexpr int maxDepth = 32;

    /** Most attributes on one element: a plug-in description writes about
        sixteen; JUCE looks attributes up one by one, so a bounded count keeps
        building and reading an element linear in the input. */
    static constexpr int maxAttributesPerElement = 64;

    /** Most elements, attributes and text runs in one document together: a
        rig of a hundred plug-ins needs some two thousand. Each costs JUCE an
        allocation of a hundred bytes or so beyond its text, so this bounds
        the tree's memory where the byte limit alone would allow tens of
        millions of tiny elements. */
    static constexpr int maxNodes = 100000;
};

/** Parses `numBytes` bytes of UTF-8 XML text (no terminating zero needed;
    a zero byte inside makes the text malformed). A document type
    declaration (DOCTYPE, and with it any entity declaration) is refused
    outright, so no entity is ever expanded; only XML's five predefined
    entities and character references are resolved. The encoding named in
    an XML declaration is ignored: the bytes are always read as UTF-8.
    Returns the root element, or nothing with `reason` set (a short English
    text for logs and tests, never empty). Pure: any thread. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* utf8, std::size_t numBytes,
                                                     juce::String& reason);

/** The same for a juce::String, parsed from its UTF-8 bytes. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, juce::String& reason);

/** Reads XML wrapped the way juce::AudioProcessor::copyXmlToBinary writes it
    (a little-endian uint32 0x21324356, a little-endian int32 byte count of
    the text, the UTF-8 text, a zero byte) and parses the text with
    parseUntrustedXml. As juce::AudioProcessor::getXmlFromBinary does, a
    block of 8 bytes or fewer, another magic number or a count below 1 holds
    no XML; a count larger than the bytes present is cut to them; the text
    ends at its first zero byte. Returns nothing, with `reason` set, when the
    block holds no XML or its text fails to parse. Pure: any thread. */
std::unique_ptr<juce::XmlElement> readUntrustedXmlFromBinary (const void* data, std::size_t numBytes,
                                                              juce::String& reason);

} // namespace kestrom
