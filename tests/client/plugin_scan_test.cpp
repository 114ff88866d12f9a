/*
 * Checks the client's bundle scan against the worker's reading of it. The text
 * describePluginBundle returns must parse as XML into a juce::PluginDescription that matches the
 * fixture bundle. A file that is missing, or that is only a directory, must give empty text, an
 * error naming its full path, and an empty scanPluginBundle result.
 */
#include "client/plugin_scan.h"

#include <gtest/gtest.h>

#if defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{

namespace
{

TEST (PluginScan, DescribesABundleAsTheLoadMessageCarriesIt)
{
    juce::String error;
    const auto text = describePluginBundle (juce::File (KESTROM_FIXTURE_EFFECT), error);
    ASSERT_TRUE (text.isNotEmpty()) << error;

    // What the worker does with it: parse, then read back a description.
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    juce::PluginDescription description;
    ASSERT_TRUE (description.loadFromXml (*xml));
    EXPECT_EQ (description.name, "KestromFixtureEffect");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (juce::File (description.fileOrIdentifier), juce::File (KESTROM_FIXTURE_EFFECT));
    EXPECT_FALSE (description.isInstrument);

    juce::String toneError;
    // The same description object is loaded again, so the checks below pass only if the tone
    // fixture's text sets isInstrument and a zero input count itself.
    const auto tone = juce::parseXML (describePluginBundle (juce::File (KESTROM_FIXTURE_TONE), toneError));
    ASSERT_NE (tone, nullptr) << toneError;
    ASSERT_TRUE (description.loadFromXml (*tone));
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
}

TEST (PluginScan, NamesWhatItCouldNotScan)
{
    const auto missing = juce::File ("/nonexistent/Gone.vst3");
    // This directory exists but is not a bundle, unlike the missing path, so both kinds of failure
    // are covered.
    const auto notABundle = juce::File (KESTROM_FIXTURE_EFFECT).getParentDirectory();

    for (const auto& file : { missing, notABundle })
    {
        juce::String error;
        EXPECT_TRUE (describePluginBundle (file, error).isEmpty()) << file.getFullPathName();
        EXPECT_TRUE (error.contains (file.getFullPathName())) << error;
        EXPECT_TRUE (scanPluginBundle (file).isEmpty()) << file.getFullPathName();
    }
}

} // namespace
} // namespace kestrom

#endif
