#include "app/untrusted_xml.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kestrom
{

namespace
{
/** juce::AudioProcessor::copyXmlToBinary's header: the magic number, then the
    text's byte count, each four bytes little-endian. */
constexpr juce::uint32 xmlStateMagic = 0x21324356;
constexpr std::size_t xmlStateHeaderBytes = 8;

/** True for a run JUCE's parser would drop: nothing but the whitespace
    characters XML allows between elements. */
bool isWhitespaceOnly (const std::string& run)
{
    for (const auto c : run)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

juce::String fromUtf8 (const XML_Char* text)
{
    return juce::String::fromUTF8 (text);
}

/** Builds the juce::XmlElement tree from expat's callbacks, enforcing the
    limits as it goes. Children are collected per open element and attached
    when it closes (juce::XmlElement appends by walking its child list, so
    appending one by one would be quadratic in the number of siblings). */
class TreeBuilder
{
public:
    explicit TreeBuilder (XML_Parser p) : parser (p)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, onStart, onEnd);
        XML_SetCharacterDataHandler (parser, onText);
        XML_SetCdataSectionHandler (parser, onCdataStart, onCdataEnd);
        XML_SetStartDoctypeDeclHandler (parser, onDoctype);
        XML_SetEntityDeclHandler (parser, onEntityDecl);
    }

    std::unique_ptr<juce::XmlElement> takeRoot() { return std::move (root); }

    /** Why a callback stopped the parse; empty when none did. */
    const juce::String& getRefusal() const noexcept { return refusal; }

private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static TreeBuilder& of (void* user) { return *static_cast<TreeBuilder*> (user); }

    static void XMLCALL onStart (void* user, const XML_Char* name, const XML_Char** attributes)
    {
        of (user).start (name, attributes);
    }

    static void XMLCALL onEnd (void* user, const XML_Char*) { of (user).end(); }

    static void XMLCALL onText (void* user, const XML_Char* text, int length)
    {
        auto& builder = of (user);
        if (! builder.stopped)
            (builder.inCdata ? builder.cdata : builder.pending).append (text, (std::size_t) length);
    }

    static void XMLCALL onCdataStart (void* user)
    {
        auto& builder = of (user);
        builder.flushText();
        builder.inCdata = true;
        builder.cdata.clear();
    }

    static void XMLCALL onCdataEnd (void* user)
    {
        // JUCE's parser keeps every CDATA section as a text element of its own.
        auto& builder = of (user);
        builder.inCdata = false;
        builder.addText (builder.cdata);
    }

    static void XMLCALL onDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (user).refuse ("a document type declaration is not accepted");
    }

    static void XMLCALL onEntityDecl (void* user, const XML_Char*, int, const XML_Char*, int,
                                      const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (user).refuse ("an entity declaration is not accepted");
    }

    void refuse (const char* why)
    {
        if (stopped)
            return;
        stopped = true;
        refusal = why;
        XML_StopParser (parser, XML_FALSE);
    }

    /** Counts nodes towards the document's limit; false once it is passed. */
    bool count (int more)
    {
        nodes += more;
        if (nodes <= UntrustedXmlLimits::maxNodes)
            return true;
        refuse ("too many elements, attributes and text runs");
        return false;
    }

    void start (const XML_Char* name, const XML_Char** attributes)
    {
        flushText();
        if (stopped)
            return;

        if ((int) open.size() >= UntrustedXmlLimits::maxDepth)
            return refuse ("elements nested too deeply");

        int attributeCount = 0;
        while (attributes[2 * attributeCount] != nullptr)
            if (++attributeCount > UntrustedXmlLimits::maxAttributesPerElement)
                return refuse ("too many attributes on one element");

        if (! count (1 + attributeCount))
            return;

        auto element = std::make_unique<juce::XmlElement> (fromUtf8 (name));
        for (int i = 0; i < attributeCount; ++i)
            element->setAttribute (juce::Identifier (fromUtf8 (attributes[2 * i])), fromUtf8 (attributes[2 * i + 1]));

        open.push_back ({ std::move (element), {} });
    }

    void end()
    {
        flushText();
        if (stopped || open.empty())
            return;

        auto closing = std::move (open.back());
        open.pop_back();

        for (auto child = closing.children.rbegin(); child != closing.children.rend(); ++child)
            closing.element->prependChildElement (child->release());

        if (open.empty())
            root = std::move (closing.element);
        else
            open.back().children.push_back (std::move (closing.element));
    }

    /** Ends the current run of text: kept as a text element unless it is
        whitespace only, as JUCE's parser does. */
    void flushText()
    {
        if (! pending.empty() && ! isWhitespaceOnly (pending))
            addText (pending);
        pending.clear();
    }

    void addText (const std::string& text)
    {
        if (stopped || open.empty() || ! count (1))
            return;
        open.back().children.emplace_back (
            juce::XmlElement::createTextElement (juce::String::fromUTF8 (text.data(), (int) text.size())));
    }

    XML_Parser parser;
    std::vector<OpenElement> open;
    std::unique_ptr<juce::XmlElement> root;
    std::string pending, cdata;
    bool inCdata = false, stopped = false;
    int nodes = 0;
    juce::String refusal;
};

/** Owns one expat parser. */
struct ExpatParser
{
    // Named UTF-8 here, expat reads the bytes as UTF-8 whatever the XML
    // declaration says: a juce::String hands over UTF-8, and so does every
    // writer on the other end of the link.
    XML_Parser parser = XML_ParserCreate ("UTF-8");
    ~ExpatParser() { if (parser != nullptr) XML_ParserFree (parser); }
};
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* utf8, std::size_t numBytes, juce::String& reason)
{
    if (numBytes > UntrustedXmlLimits::maxBytes)
    {
        reason = "the text is longer than " + juce::String ((juce::int64) UntrustedXmlLimits::maxBytes) + " bytes";
        return {};
    }

    ExpatParser expat;
    if (expat.parser == nullptr)
    {
        reason = "no memory for the parser";
        return {};
    }

    TreeBuilder builder (expat.parser);
    // One call with the whole text: expat re-reads nothing, so the time is
    // linear in the bytes.
    const auto status = XML_Parse (expat.parser, numBytes > 0 ? utf8 : "", (int) numBytes, XML_TRUE);

    if (status != XML_STATUS_OK)
    {
        const auto where = " at line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (expat.parser))
                         + ", column " + juce::String ((juce::int64) XML_GetCurrentColumnNumber (expat.parser));
        reason = (builder.getRefusal().isNotEmpty() ? builder.getRefusal()
                                                    : juce::String (XML_ErrorString (XML_GetErrorCode (expat.parser))))
               + where;
        return {};
    }

    auto root = builder.takeRoot();
    if (root == nullptr)
        reason = "no element found";
    return root;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, juce::String& reason)
{
    // strlen, not getNumBytesAsUTF8: the latter decodes the text, and JUCE's
    // decoder can step past the end of a malformed sequence.
    const auto* bytes = text.toRawUTF8();
    return parseUntrustedXml (bytes, std::strlen (bytes), reason);
}

std::unique_ptr<juce::XmlElement> readUntrustedXmlFromBinary (const void* data, std::size_t numBytes, juce::String& reason)
{
    if (data == nullptr || numBytes <= xmlStateHeaderBytes
        || juce::ByteOrder::littleEndianInt (data) != xmlStateMagic)
    {
        reason = "the block holds no XML state";
        return {};
    }

    const auto declared = (juce::int32) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared < 1)
    {
        reason = "the XML state's length is not positive";
        return {};
    }

    const auto* text = static_cast<const char*> (data) + xmlStateHeaderBytes;
    auto length = std::min (numBytes - xmlStateHeaderBytes, (std::size_t) declared);
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, length)))
        length = (std::size_t) (zero - text);

    return parseUntrustedXml (text, length, reason);
}

} // namespace kestrom
