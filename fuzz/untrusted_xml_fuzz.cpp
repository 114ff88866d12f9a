// The parser for XML from other processes, alone: the first byte picks text
// (even) or a binary state block (odd), the rest is the input. Accepted trees
// must keep within the parser's limits, and what JUCE writes from them must
// read back.

#include "app/untrusted_xml.h"

#include <cstdint>
#include <cstdlib>

namespace
{
using kestrom::UntrustedXmlLimits;

/** Checks the limits over a tree; returns the nodes counted. */
int checkWithinLimits (const juce::XmlElement& element, int depth)
{
    if (depth > UntrustedXmlLimits::maxDepth || element.getNumAttributes() > UntrustedXmlLimits::maxAttributesPerElement)
        std::abort();

    int nodes = 1 + (element.isTextElement() ? 0 : element.getNumAttributes());
    for (const auto* child : element.getChildIterator())
        nodes += checkWithinLimits (*child, child->isTextElement() ? depth : depth + 1);
    return nodes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    juce::String reason;
    const auto* rest = reinterpret_cast<const char*> (data + 1);
    const auto xml = (data[0] & 1) == 0 ? kestrom::parseUntrustedXml (rest, size - 1, reason)
                                        : kestrom::readUntrustedXmlFromBinary (rest, size - 1, reason);

    if (xml == nullptr)
    {
        if (reason.isEmpty())
            std::abort();
        return 0;
    }

    if (checkWithinLimits (*xml, 1) > UntrustedXmlLimits::maxNodes)
        std::abort();

    const auto written = xml->toString();
    if (kestrom::parseUntrustedXml (written, reason) == nullptr)
        std::abort();

    return 0;
}
