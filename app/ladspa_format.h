#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrom
{

/** Hosts LADSPA plug-ins (Linux shared objects with a `ladspa_descriptor`
    entry point). It takes the place of JUCE 7.0.5's LADSPA host, which
    instantiates every plug-in at 44100 Hz whatever the rate it is asked
    for (a delay or filter then measures wrong at any other rate), reads a
    state block past its end when it is short, and describes an instance by
    its LADSPA unique id where its scan and its loader use the plug-in's
    position in the library.

    Descriptions: format name "LADSPA", the library's absolute path as the
    file, and the plug-in's position in the library (from 0) in both
    unique-id fields, as JUCE's own scan wrote them. An instance is
    instantiated at the rate it is created with and again whenever it is
    prepared at another.

    Parameters are the plug-in's input control ports, each mapped from 0..1
    onto its range: both bounds (times the rate for rate-relative ports),
    logarithmic when the port says so and its lower bound is above 0; a port
    with only a lower bound spans lower .. lower + 1, one with only an upper
    bound upper - 1 .. upper, an unbounded one 0 .. 1; toggles are 0 or 1
    and integer ports round. The default is the port's default hint. Values
    are shown and read in the port's own unit. Output control ports are
    connected to values the host ignores.

    The state is the parameters' normalised values, one 32-bit float each
    in parameter order, as JUCE's host keeps it; a block of another size is
    ignored.

    Threads: the format and instances are made on the message thread;
    processBlock runs on the measuring thread. Parameter values are atomic
    and copied into the floats the plug-in's ports read before each run, so
    setting one from another thread never races the plug-in. */
class LadspaFormat : public juce::AudioPluginFormat
{
public:
    /** One plug-in of a library, as a scan finds it. */
    struct Found
    {
        juce::PluginDescription description;
        juce::String label;     // the LADSPA label, unique within its library
    };

    LadspaFormat() = default;

    /** Every plug-in in a library, with its own channel counts; empty with
        `error` set when the file is no LADSPA library. Any thread. */
    static std::vector<Found> scanLibrary (const juce::File& library, juce::String& error);

    /** "LADSPA". */
    juce::String getName() const override { return "LADSPA"; }
    /** Every plug-in of the library. */
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier) override;
    /** An existing file ending in ".so". */
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    /** The identifier, unchanged. */
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override { return fileOrIdentifier; }
    /** When the library changed since the scan. */
    bool pluginNeedsRescanning (const juce::PluginDescription&) override;
    /** When the library still exists. */
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    /** True. */
    bool canScanForPlugins() const override { return true; }
    /** False: a scan loads every library. */
    bool isTrivialToScan() const override { return false; }
    /** The ".so" files in the folders. */
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool recursive, bool allowAsync) override;
    /** LADSPA_PATH, or /usr/lib/ladspa, /usr/local/lib/ladspa and ~/.ladspa. */
    juce::FileSearchPath getDefaultLocationsToSearch() override;
    /** False: made on the calling thread. */
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                               PluginCreationCallback callback) override;

    JUCE_DECLARE_NON_COPYABLE (LadspaFormat)
};

} // namespace kestrom
