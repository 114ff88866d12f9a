/*
 * Checks that readUtf8String reads bytes from a juce stream up to a zero terminator, or to the end
 * of the stream, and returns them as text. When the bytes are not well-formed UTF-8 it must return
 * empty text instead. The table covers valid characters of each length, cut or stray sequences,
 * values past the top of the range, overlong forms and surrogates. Every case also requires the
 * stream to be exhausted afterwards. A second test reads terminated strings one after another from
 * a single stream.
 */
#include "report/utf8_text.h"

#include <gtest/gtest.h>

namespace kestrom
{
namespace
{

TEST (Utf8Text, ReadsValidTextAndRejectsMalformedSequences)
{
    struct Case
    {
        const char* name;
        std::string bytes;          // as they arrive, terminator included where present
        const char* expectedUtf8;   // nullptr: the text read is empty
    };

    // Building each std::string with an explicit length keeps the embedded zero byte, which a
    // plain literal would cut off at the first zero.
    const Case cases[] {
        { "ascii", std::string ("pink noise\0", 11), "pink noise" },
        { "two-, three- and four-byte characters", std::string ("caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x8e\xbb\0", 15),
          "caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x8e\xbb" },
        { "no terminator: up to the end", "abc", "abc" },
        { "empty", std::string ("\0", 1), nullptr },
        { "a lone 0xff", std::string ("ab\xff\0", 4), nullptr },
        { "a run of 0xff", std::string ("\"f\xff\xff\xff\xff\xff\xff\xff\xff\0", 11), nullptr },
        { "a continuation byte without a lead", std::string ("\x80x\0", 3), nullptr },
        { "a lead byte cut by the terminator", std::string ("x\xe2\x82\0", 4), nullptr },
        { "a lead byte cut by the end of the stream", "x\xf0\x9f", nullptr },
        { "beyond U+10FFFF", std::string ("\xf4\x90\x80\x80\0", 5), nullptr },
        { "the last character there is", std::string ("\xf4\x8f\xbf\xbf\0", 5), "\xf4\x8f\xbf\xbf" },
        // Longer encodings than a character needs: JUCE's strings size a copy
        // by the shortest encoding and then copy the bytes as they are.
        { "a two-byte slash", std::string ("/tmp\xc0\xafx\0", 8), nullptr },
        { "a three-byte U+071E", std::string ("~a\xe0\x9c\x9e\0", 6), nullptr },
        { "a four-byte U+FFFF", std::string ("\xf0\x8f\xbf\xbf\0", 5), nullptr },
        { "a UTF-16 surrogate", std::string ("\xed\xa0\x80\0", 4), nullptr },
        { "the last character before the surrogates", std::string ("\xed\x9f\xbf\0", 4), "\xed\x9f\xbf" },
    };

    for (const auto& c : cases)
    {
        // false makes the stream read straight from the string's buffer without a copy, so c.bytes
        // must outlive in.
        juce::MemoryInputStream in (c.bytes.data(), c.bytes.size(), false);
        const auto text = readUtf8String (in);

        if (c.expectedUtf8 == nullptr)
            EXPECT_TRUE (text.isEmpty()) << c.name;
        else
            EXPECT_EQ (text.toStdString(), std::string (c.expectedUtf8)) << c.name;

        // Even on malformed input the reader must consume up to and including the terminator, so
        // the next read starts at the next field.
        EXPECT_TRUE (in.isExhausted()) << c.name << ": the terminator is consumed";
    }
}

TEST (Utf8Text, StopsAtTheTerminator)
{
    // Two terminated strings back to back; the third read finds the stream exhausted and gives
    // empty text.
    const std::string bytes ("one\0two\0", 8);
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    EXPECT_EQ (readUtf8String (in), "one");
    EXPECT_EQ (readUtf8String (in), "two");
    EXPECT_EQ (readUtf8String (in), "");
}

} // namespace
} // namespace kestrom
