/*
 * Tests parseUntrustedXml and readUntrustedXmlFromBinary. Well-formed texts must give the same
 * tree JUCE's own parser builds, texts that break XML, UTF-8 or the UntrustedXmlLimits must give
 * null and a non-empty reason, and plug-in descriptions written by JUCE must read back field for
 * field. Each parse runs over a buffer sized exactly to its bytes so that a read past the end
 * shows under the address sanitizer. The binary cases wrap texts in the header that wrapped()
 * writes and, where the block is well-formed, compare with AudioProcessor::getXmlFromBinary.
 * Scanned fixture bundles join the round trips only when KESTROM_FIXTURE_EFFECT is defined.
 */
#include "app/untrusted_xml.h"
#include "support/hostile_descriptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <vector>

#if defined (KESTROM_FIXTURE_EFFECT)
#include "fixtures/fixture_host.h"
#endif

namespace kestrom::testing
{

namespace
{
using Limits = UntrustedXmlLimits;

/** Parses exactly the bytes of `text` from a buffer of that size, with no
    terminating zero after it, so that a read past the end shows under the
    address sanitizer. */
std::unique_ptr<juce::XmlElement> parseExact (const std::string& text, juce::String& reason)
{
    // A std::string's data() is followed by a zero byte; the vector copy has none, so the parser
    // gets exactly size() bytes.
    const std::vector<char> bytes (text.begin(), text.end());
    return parseUntrustedXml (bytes.data(), bytes.size(), reason);
}

// Zero or negative times gives an empty string.
std::string repeated (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// nested (3) is "<a><a><a></a></a></a>", three elements each inside the one before, so depth
// equals the argument.
std::string nested (int depth)
{
    return repeated ("<a>", depth) + repeated ("</a>", depth);
}

// withAttributes (2) is "<a n0=\"0\" n1=\"1\"/>"; the names are all distinct, so only the count
// can cause a refusal.
std::string withAttributes (int count)
{
    std::string out = "<a";
    for (int i = 0; i < count; ++i)
        out += " n" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";
    return out + "/>";
}

/** A root holding `children` empty elements: 1 + children nodes. */
std::string withChildren (int children)
{
    // withChildren (2) is "<r><c/><c/></r>", three nodes.
    return "<r>" + repeated ("<c/>", children) + "</r>";
}

// Well-formed texts: the tree must equal the one JUCE's parser builds from
// the same text (its parser is safe on well-formed input).
struct WellFormedCase
{
    const char* name;
    std::string text;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo (const WellFormedCase& c, std::ostream* os) { *os << c.name; }

class WellFormedXml : public ::testing::TestWithParam<WellFormedCase> {};

TEST_P (WellFormedXml, GivesTheTreeJucesParserGives)
{
    const auto& c = GetParam();
    juce::String reason;
    const auto ours = parseExact (c.text, reason);
    // JUCE's parser takes a String, so the same bytes are decoded as UTF-8 with an explicit
    // length.
    const auto juces = juce::parseXML (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()));
    // Checked first, so a case JUCE itself cannot read is reported as a bad case rather than
    // against parseUntrustedXml.
    ASSERT_NE (juces, nullptr) << c.name << ": the case itself is not read by JUCE";
    ASSERT_NE (ours, nullptr) << c.name << ": " << reason;
    // Passing false makes attribute order part of the comparison.
    EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false))
        << c.name << "\nours:  " << ours->toString() << "\nJUCE's: " << juces->toString();
}

// Every text field holds characters the writer must escape or encode (markup characters, both
// quotes, tab, CR LF, non-ASCII UTF-8), and every flag is true, so no field round-trips by default
// values.
juce::PluginDescription awkwardDescription()
{
    juce::PluginDescription d;
    d.name = juce::CharPointer_UTF8 ("Caf\xc3\xa9 <Gain> & \"Trim\" 'n' \xf0\x9f\x8e\x9b");
    d.descriptiveName = "A gain\twith\r\nline breaks";
    d.pluginFormatName = "VST3";
    d.category = "Fx|Dynamics";
    d.manufacturerName = "M&M > N";
    d.version = "1.0.2";
    d.fileOrIdentifier = "/usr/lib/vst3/Caf\xc3\xa9 & co.vst3";
    // The value is above INT_MAX, so the cast makes it negative and the signed form is what must
    // survive.
    d.uniqueId = (int) 0x89abcdef;
    d.deprecatedUid = 0x12345678;
    d.isInstrument = true;
    d.lastFileModTime = juce::Time (1700000000000);
    d.lastInfoUpdateTime = juce::Time (1700000001234);
    d.numInputChannels = 2;
    d.numOutputChannels = 6;
    d.hasSharedContainer = true;
    d.hasARAExtension = true;
    return d;
}

std::string written (const juce::PluginDescription& d)
{
    // createXml writes with an XML declaration, which the round-trip test asserts.
    return d.createXml()->toString().toStdString();
}

// Case names become test names, hence underscores only. The last case puts the attribute element
// at the limit and nests maxDepth - 1 levels under the root r, so the deepest element sits exactly
// at maxDepth.
INSTANTIATE_TEST_SUITE_P (Texts, WellFormedXml, ::testing::Values (
    WellFormedCase { "a_written_description_with_escapes_and_non_ascii", written (awkwardDescription()) },
    WellFormedCase { "a_default_description", written (juce::PluginDescription()) },
    WellFormedCase { "declaration_attributes_in_both_quotes_and_nesting",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A x='1' y=\"2\">\n  <B z=\"&lt;&amp;&gt;&quot;&apos;\"/>\n  <C><D/></C>\n</A>\n" },
    WellFormedCase { "character_references_in_text_and_attributes",
                     "<A n=\"&#233;&#xE9;&#x1F39B;&#10;\">caf&#233; &#x3C;b&#x3e;</A>" },
    WellFormedCase { "mixed_text_and_elements", "<A>one<B>two</B> three <C/>four</A>" },
    WellFormedCase { "whitespace_only_runs_dropped_others_kept_whole", "<A>\n\t<B/>  \r\n  <C>  padded  </C>\n</A>" },
    WellFormedCase { "line_breaks_in_text", "<A>one\r\ntwo\rthree\nfour</A>" },
    WellFormedCase { "a_comment_inside_a_run_of_text", "<A>be<!-- split -->fore<B/><!-- alone --></A>" },
    WellFormedCase { "cdata_sections", "<A>x<![CDATA[<raw> & ]]]]><![CDATA[>]]><![CDATA[  ]]></A>" },
    WellFormedCase { "a_declared_encoding_that_is_not_the_bytes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A n=\"\xc3\xa9\">\xc3\xa9</A>" },
    WellFormedCase { "deepest_and_widest_allowed",
                     "<r>" + withAttributes (Limits::maxAttributesPerElement) + nested (Limits::maxDepth - 1) + "</r>" }),
    [] (const auto& info) { return std::string (info.param.name); });

// nested (maxDepth) reaches exactly the depth limit, and withChildren (maxNodes - 1) plus its root
// gives exactly maxNodes nodes; each must still be read.
TEST (UntrustedXml, LimitsAreInclusive)
{
    juce::String reason;
    EXPECT_NE (parseExact (nested (Limits::maxDepth), reason), nullptr) << reason;
    EXPECT_NE (parseExact (withAttributes (Limits::maxAttributesPerElement), reason), nullptr) << reason;

    // Siblings are attached in linear time: this many would take a quadratic
    // builder billions of steps.
    const auto widest = parseExact (withChildren (Limits::maxNodes - 1), reason);
    ASSERT_NE (widest, nullptr) << reason;
    EXPECT_EQ (widest->getNumChildElements(), Limits::maxNodes - 1);
    // Index maxNodes - 2 is the last child, so this checks that the final sibling is attached and
    // in place.
    EXPECT_TRUE (widest->getChildElement (Limits::maxNodes - 2)->hasTagName ("c"));
}

TEST (UntrustedXml, WrittenDescriptionsReadBackTheSame)
{
    // The awkward and default descriptions are always checked; scanned fixture descriptions are
    // added when fixtures exist.
    std::vector<juce::PluginDescription> descriptions { awkwardDescription(), juce::PluginDescription() };
#if defined (KESTROM_FIXTURE_EFFECT)
    for (const auto* bundle : { KESTROM_FIXTURE_EFFECT, KESTROM_FIXTURE_MONO, KESTROM_FIXTURE_TONE })
    {
        const auto scanned = describeBundle (bundle);
        ASSERT_NE (scanned, nullptr) << bundle;
        descriptions.push_back (*scanned);
    }
#endif

    for (const auto& original : descriptions)
    {
        const auto text = original.createXml()->toString();
        // Asserted so the declaration handling is part of every round trip.
        ASSERT_TRUE (text.startsWith ("<?xml")) << "written with its declaration";

        juce::String reason;
        // This call parses a juce::String, not a byte buffer.
        const auto xml = parseUntrustedXml (text, reason);
        ASSERT_NE (xml, nullptr) << reason << "\n" << text;

        juce::PluginDescription read;
        // loadFromXml reads the tree back; each field is then compared separately so a mismatch
        // names the field.
        ASSERT_TRUE (read.loadFromXml (*xml)) << text;
        EXPECT_EQ (read.name, original.name);
        EXPECT_EQ (read.descriptiveName, original.descriptiveName);
        EXPECT_EQ (read.pluginFormatName, original.pluginFormatName);
        EXPECT_EQ (read.category, original.category);
        EXPECT_EQ (read.manufacturerName, original.manufacturerName);
        EXPECT_EQ (read.version, original.version);
        EXPECT_EQ (read.fileOrIdentifier, original.fileOrIdentifier);
        EXPECT_EQ (read.uniqueId, original.uniqueId);
        EXPECT_EQ (read.deprecatedUid, original.deprecatedUid);
        EXPECT_EQ (read.isInstrument, original.isInstrument);
        EXPECT_EQ (read.lastFileModTime, original.lastFileModTime);
        EXPECT_EQ (read.lastInfoUpdateTime, original.lastInfoUpdateTime);
        EXPECT_EQ (read.numInputChannels, original.numInputChannels);
        EXPECT_EQ (read.numOutputChannels, original.numOutputChannels);
        EXPECT_EQ (read.hasSharedContainer, original.hasSharedContainer);
        EXPECT_EQ (read.hasARAExtension, original.hasARAExtension);
    }
}

TEST (UntrustedXml, AttributeValuesAreNormalisedAsXmlRequires)
{
    // A literal tab or line break in an attribute value reads as a space
    // (JUCE's parser keeps it; JUCE's writer escapes both, so its own texts
    // are not affected, as the written-description case above shows).
    juce::String reason;
    // In the source text the value holds a literal tab and a literal line break between the
    // letters.
    const auto xml = parseExact ("<A v=\"a\tb\nc\"/>", reason);
    ASSERT_NE (xml, nullptr) << reason;
    // Both characters become single spaces.
    EXPECT_EQ (xml->getStringAttribute ("v"), "a b c");
}

// Texts that must be refused.
struct RefusedCase
{
    const char* name;
    std::string text;
};

void PrintTo (const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedXml : public ::testing::TestWithParam<RefusedCase> {};

// A refusal must give both a null tree and a non-empty reason.
TEST_P (RefusedXml, GivesNothingAndAReason)
{
    const auto& c = GetParam();
    juce::String reason;
    EXPECT_EQ (parseExact (c.text, reason), nullptr) << c.name;
    EXPECT_TRUE (reason.isNotEmpty()) << c.name;
}

// Each entity refers to the one before ten times: a is 10 characters, b 100, c 1000, d 10000, e
// 100000, so the one reference in the attribute would expand a tiny text a hundred-thousandfold.
const std::string laughs =
    "<?xml version=\"1.0\"?><!DOCTYPE PLUGIN [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
    "<PLUGIN name=\"&e;\"/>";

// Cases cover texts cut inside each construct, broken structure, entity and character-reference
// rules, invalid UTF-8, document types, and limits overrun both by one and by far; the zero-byte
// case needs the explicit length 8 because the literal holds a NUL.
INSTANTIATE_TEST_SUITE_P (Texts, RefusedXml, ::testing::Values (
    RefusedCase { "empty", "" },
    RefusedCase { "whitespace", " \n " },
    RefusedCase { "not_xml", "a plug-in, please" },
    RefusedCase { "unclosed_after_character_references", unclosedAfterCharacterReferences() },
    RefusedCase { "unclosed_malformed_elements", unclosedMalformedElements() },
    RefusedCase { "the_same_whole_with_its_zero_bytes", unclosedMalformedElementsBytes() },
    RefusedCase { "ending_inside_a_character_reference", "<PLUGIN name=\"&#x" },
    RefusedCase { "ending_inside_a_tag", "<PLUGIN name=\"x\"" },
    RefusedCase { "an_unclosed_root", "<PLUGIN>" },
    RefusedCase { "mismatched_tags", "<A><B></A></B>" },
    RefusedCase { "two_roots", "<A/><B/>" },
    RefusedCase { "text_after_the_root", "<A/>tail" },
    RefusedCase { "a_repeated_attribute", "<A n=\"1\" n=\"2\"/>" },
    RefusedCase { "an_unquoted_attribute", "<A n=1/>" },
    RefusedCase { "an_undefined_entity", "<A>&nope;</A>" },
    RefusedCase { "an_entity_named_in_capitals", "<A>&AMP;</A>" },
    RefusedCase { "a_reference_to_character_zero", "<A>&#0;</A>" },
    RefusedCase { "a_reference_to_a_surrogate", "<A>&#xD800;</A>" },
    RefusedCase { "a_reference_past_unicode", "<A>&#x110000;</A>" },
    RefusedCase { "a_zero_byte_inside", std::string ("<A>\0</A>", 8) },
    RefusedCase { "a_byte_that_is_not_utf8", "<A>\xff</A>" },
    RefusedCase { "an_overlong_utf8_encoding", "<A>\xc0\xaf</A>" },
    RefusedCase { "a_cut_utf8_sequence_at_the_end", "<A/>\xe2\x82" },
    RefusedCase { "a_document_type", "<!DOCTYPE PLUGIN><PLUGIN/>" },
    RefusedCase { "nested_entity_expansion", laughs },
    RefusedCase { "an_external_entity", "<!DOCTYPE A [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><A>&e;</A>" },
    RefusedCase { "an_external_document_type", "<!DOCTYPE A SYSTEM \"http://example.invalid/a.dtd\"><A/>" },
    RefusedCase { "one_level_too_deep", nested (Limits::maxDepth + 1) },
    RefusedCase { "deep_and_unclosed", repeated ("<a>", 200000) },
    RefusedCase { "one_attribute_too_many", withAttributes (Limits::maxAttributesPerElement + 1) },
    RefusedCase { "a_huge_attribute_count", withAttributes (200000) },
    RefusedCase { "one_node_too_many", withChildren (Limits::maxNodes) },
    RefusedCase { "too_many_text_runs", "<r>" + repeated ("t<c/>", Limits::maxNodes / 2) + "</r>" }),
    [] (const auto& info) { return std::string (info.param.name); });

// The binary state wrapping.
std::string wrapped (const std::string& text, juce::uint32 magic = 0x21324356, juce::int64 declared = -1)
{
    // Writes the magic number, the count, the text and one zero byte.
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    // A negative declared means the true size; 0xffffffffLL becomes -1 through the int cast,
    // giving the negative-count case.
    out.writeInt ((int) (declared < 0 ? (juce::int64) text.size() : declared));
    out.write (text.data(), text.size());
    // The zero byte follows the text, so a count past the text's size still finds its end.
    out.writeByte (0);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

std::unique_ptr<juce::XmlElement> readExact (const std::string& block, juce::String& reason)
{
    // The same exact-size copy as parseExact, for the binary reader.
    const std::vector<char> bytes (block.begin(), block.end());
    return readUntrustedXmlFromBinary (bytes.data(), bytes.size(), reason);
}

/** A rig-like state: nesting, a long base64 attribute, a description. */
juce::XmlElement rigLikeState()
{
    juce::XmlElement difference ("DIFFERENCE");
    difference.setAttribute ("name", "A & B");
    for (int chain = 0; chain < 2; ++chain)
    {
        auto* c = difference.createNewChildElement ("CHAIN");
        c->setAttribute ("name", "Chain " + juce::String (chain + 1));
        auto* slot = c->createNewChildElement ("SLOT");
        slot->setAttribute ("bypass", chain);
        // Each slot's state is 20000 bytes of a pattern that differs per chain, so the base64
        // attribute is long and differs between the two slots.
        juce::MemoryBlock state (20000);
        for (size_t i = 0; i < state.getSize(); ++i)
            state[i] = (char) (i * 7 + (size_t) chain);
        slot->setAttribute ("state", state.toBase64Encoding());
        // addChildElement takes ownership of the raw pointer that release hands over.
        slot->addChildElement (awkwardDescription().createXml().release());
    }
    return difference;
}

TEST (UntrustedXmlState, ReadsWhatJuceWritesAsJuceReadsIt)
{
    const auto original = rigLikeState();
    juce::MemoryBlock block;
    // The block comes from JUCE's writer, so the header being read is whatever JUCE writes.
    juce::AudioProcessor::copyXmlToBinary (original, block);

    juce::String reason;
    const auto ours = readExact ({ static_cast<const char*> (block.getData()), block.getSize() }, reason);
    ASSERT_NE (ours, nullptr) << reason;
    // Checked against the tree that was written and against JUCE's own reading of the block.
    EXPECT_TRUE (ours->isEquivalentTo (&original, false));
    const auto juces = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (juces, nullptr);
    EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));
}

struct BlockCase
{
    const char* name;
    std::string block;
    // The tag the read tree's root must have.
    const char* rootTag;   // nullptr: nothing is read
};

void PrintTo (const BlockCase& c, std::ostream* os) { *os << c.name; }

class StateBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P (StateBlock, IsReadOrRefused)
{
    const auto& c = GetParam();
    juce::String reason;
    const auto xml = readExact (c.block, reason);

    // A refused block must give null and a reason, and JUCE's reader is not consulted.
    if (c.rootTag == nullptr)
    {
        EXPECT_EQ (xml, nullptr) << c.name;
        EXPECT_TRUE (reason.isNotEmpty()) << c.name;
        return;
    }

    ASSERT_NE (xml, nullptr) << c.name << ": " << reason;
    EXPECT_TRUE (xml->hasTagName (c.rootTag)) << c.name;
    // These are well-formed, so JUCE's reader may be asked for comparison.
    const auto juces = juce::AudioProcessor::getXmlFromBinary (c.block.data(), (int) c.block.size());
    // JUCE must read these blocks too, and both trees must agree.
    ASSERT_NE (juces, nullptr) << c.name;
    EXPECT_TRUE (xml->isEquivalentTo (juces.get(), false)) << c.name;
}

// A count of 1000 past 8 text bytes is cut to the bytes present, and a 14-byte text stops at its
// first zero byte; refused are an 8-byte header with nothing after it, a magic one higher, counts
// of 0 and -1, a count of 5 that cuts the text to "<CHAI", 12 arbitrary bytes, and texts the text
// parser refuses.
INSTANTIATE_TEST_SUITE_P (Blocks, StateBlock, ::testing::Values (
    BlockCase { "a_plain_state", wrapped ("<CHAIN name=\"x\"><SLOT bypass=\"0\"/></CHAIN>"), "CHAIN" },
    BlockCase { "a_count_past_the_bytes_is_cut_to_them", wrapped ("<CHAIN/>", 0x21324356, 1000), "CHAIN" },
    BlockCase { "text_ends_at_its_first_zero_byte", wrapped (std::string ("<CHAIN/>\0<junk", 14)), "CHAIN" },
    BlockCase { "nothing", "", nullptr },
    BlockCase { "a_header_alone", wrapped ("").substr (0, 8), nullptr },
    BlockCase { "another_magic_number", wrapped ("<CHAIN/>", 0x21324357), nullptr },
    BlockCase { "a_zero_count", wrapped ("<CHAIN/>", 0x21324356, 0), nullptr },
    BlockCase { "a_negative_count", wrapped ("<CHAIN/>", 0x21324356, 0xffffffffLL), nullptr },
    BlockCase { "a_count_that_cuts_the_text", wrapped ("<CHAIN/>", 0x21324356, 5), nullptr },
    BlockCase { "random_bytes", std::string ("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12), nullptr },
    BlockCase { "text_that_is_not_xml", wrapped ("a chain, please"), nullptr },
    BlockCase { "unclosed_malformed_elements", wrapped (unclosedMalformedElements()), nullptr },
    BlockCase { "nested_entity_expansion", wrapped (laughs), nullptr },
    BlockCase { "too_deep", wrapped (nested (Limits::maxDepth + 1)), nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
} // namespace kestrom::testing
