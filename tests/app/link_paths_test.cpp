/*
 * Tests fileFromLinkPath, which turns a path string into the juce::File the system would open.
 * Runs of separators collapse, and dots resolve as the system reads them. A leading ~ expands to
 * the home directory, and empty or longer-than-maxPathBytes paths give a default File.
 */
#include "app/link_paths.h"

#include <gtest/gtest.h>

namespace kestrom::testing
{

namespace
{
struct PathCase
{
    const char* name;
    juce::String path;
    juce::File expected;
};

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Prepends slashes until the UTF-8 length is totalBytes, which must be at least the path's length;
// tmp/take.wav is 12 bytes, so it gets maxPathBytes − 12 slashes.
juce::String paddedWithSeparators (const juce::String& path, std::size_t totalBytes)
{
    return juce::String::repeatedString ("/", (int) (totalBytes - path.getNumBytesAsUTF8())) + path;
}
} // namespace

TEST (LinkPaths, AnAudioFilePathNamesTheFileTheSystemWouldOpen)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    const PathCase cases[] = {
        { "a_plain_path", "/tmp/take.wav", juce::File ("/tmp/take.wav") },
        { "doubled_separators", "/tmp//music///take.wav", juce::File ("/tmp/music/take.wav") },
        { "leading_run", "////tmp/take.wav", juce::File ("/tmp/take.wav") },
        { "trailing_run", "/tmp/music//", juce::File ("/tmp/music") },
        { "multi_byte_characters_kept", utf8 ("/tmp//\xc3\xa9t\xc3\xa9//\xe2\x99\xaa.wav"),
          juce::File (utf8 ("/tmp/\xc3\xa9t\xc3\xa9/\xe2\x99\xaa.wav")) },
        { "dots_resolved_as_before", "/tmp/a/./b/../take.wav", juce::File ("/tmp/a/take.wav") },
        // JUCE alone lets ".." remove the empty part between doubled separators ("/tmp/a/take.wav").
        { "dots_after_doubled_separators_as_the_system_reads_them", "/tmp/a//../take.wav", juce::File ("/tmp/take.wav") },
        { "home_expanded", "~//take.wav", home.getChildFile ("take.wav") },
        { "empty", "", juce::File() },
        { "at_the_limit", paddedWithSeparators ("tmp/take.wav", maxPathBytes), juce::File ("/tmp/take.wav") },
        { "one_byte_past_the_limit", paddedWithSeparators ("tmp/take.wav", maxPathBytes + 1), juce::File() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fileFromLinkPath (c.path).getFullPathName(), c.expected.getFullPathName()) << c.name;
}

} // namespace kestrom::testing
