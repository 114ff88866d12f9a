#pragma once

// Plug-in descriptions the worker cannot load, shared by the loading tests in
// the worker's own process and through the real worker, so that both check
// every cause against the same reason.

#include "fixtures/fixture_host.h"
#include "support/hostile_descriptions.h"

#include <functional>
#include <vector>

namespace kestrom::testing
{

/** The effect fixture's description (empty when the bundle holds no
    plug-in) with change applied, as XML text. */
inline juce::String describeWith (const char* bundle, const std::function<void (juce::PluginDescription&)>& change = {})
{
    auto description = describeBundle (bundle);
    if (description == nullptr)
        return {};
    if (change)
        change (*description);
    return description->createXml()->toString();
}

/** A description that fails to load and the text the failure carries. */
struct LoadFailureCase
{
    const char* name;                           // a test name: letters, digits, underscores
    std::function<juce::String()> description;
    juce::String expected;
};

inline void PrintTo (const LoadFailureCase& c, std::ostream* os) { *os << c.name; }

/** Every cause of a failed load, each with its reason. effectBundle is the
    effect fixture's bundle, whose description the cases alter. */
inline std::vector<LoadFailureCase> loadFailureCases (const char* effectBundle)
{
    const juce::String defaultText { "The plugin didn't start in the bench's process." };
    const juce::String noFormatText { "No compatible plug-in format exists for this plug-in" };

    // An existing folder named like a bundle, holding no plug-in.
    const auto brokenBundle = [effectBundle]
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("KestromBroken.vst3");
        folder.createDirectory();
        return describeWith (effectBundle, [folder] (auto& d) { d.fileOrIdentifier = folder.getFullPathName(); });
    };

    return {
        { "text_that_is_not_xml", [] { return juce::String ("a plug-in, please"); }, defaultText },
        { "empty_text", [] { return juce::String(); }, defaultText },
        { "text_ending_inside_a_character_reference", [] { return juce::String ("<PLUGIN name=\"&#x"); }, defaultText },
        { "xml_that_is_not_a_description", [] { return juce::String ("<CHAIN><SLOT/></CHAIN>"); }, defaultText },
        { "unclosed_after_character_references", [] { return juce::String (unclosedAfterCharacterReferences()); }, defaultText },
        { "unclosed_malformed_elements", [] { return juce::String::fromUTF8 (unclosedMalformedElements().c_str()); }, defaultText },
        // Well-formed around a loadable description, refused for what they
        // would make the parser do.
        { "a_description_behind_nested_entities",
          [effectBundle]
          {
              return juce::String ("<!DOCTYPE PLUGIN [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>")
                   + describeWith (effectBundle).fromFirstOccurrenceOf ("?>", false, false).replace ("name=\"", "name=\"&b;");
          },
          defaultText },
        { "a_description_nested_too_deeply",
          [effectBundle]
          {
              return describeWith (effectBundle).trim().dropLastCharacters (2) + ">"
                   + juce::String::repeatedString ("<a>", 1000) + juce::String::repeatedString ("</a>", 1000) + "</PLUGIN>";
          },
          defaultText },
        { "a_description_with_too_many_attributes",
          [effectBundle]
          {
              juce::String extra;
              for (int i = 0; i < 1000; ++i)
                  extra << "x" << i << "=\"\" ";
              return describeWith (effectBundle).replace ("<PLUGIN ", "<PLUGIN " + extra);
          },
          defaultText },
        { "a_missing_bundle",
          [effectBundle] { return describeWith (effectBundle, [] (auto& d) { d.fileOrIdentifier = "/nonexistent/Gone.vst3"; }); },
          noFormatText },
        // The bundle's own path behind separators: JUCE would find the
        // bundle, but no path that long names a file.
        { "a_path_longer_than_any_file_can_have",
          [effectBundle]
          {
              return describeWith (effectBundle, [] (auto& d)
                                   { d.fileOrIdentifier = juce::String::repeatedString ("/", 4096) + d.fileOrIdentifier; });
          },
          defaultText },
        { "a_bundle_holding_no_plugin", brokenBundle, juce::String ("Unable to load VST-3 plug-in file") },
        { "a_vst2_description",
          [effectBundle] { return describeWith (effectBundle, [] (auto& d) { d.pluginFormatName = "VST2"; }); },
          noFormatText },
        // The loads carry no rig state: the rig's own text says so.
        { "a_rig_description_with_a_state_that_is_not_a_rig",
          [effectBundle] { return describeWith (effectBundle, [] (auto& d) { d.pluginFormatName = "Kestrom chain"; }); },
          juce::String ("The chain's description didn't arrive whole.") },
    };
}

} // namespace kestrom::testing
