/*
 * Hosts LADSPA plug-ins for JUCE. A scan opens a shared library and calls its ladspa_descriptor
 * entry at positions 0, 1, 2… until it returns null, describing each plug-in with that position in
 * both unique-id fields. createPluginInstance reopens the library, fetches the descriptor at the
 * stored position and gives the library to a LadspaInstance, which sorts the ports into audio
 * inputs, audio outputs, input controls (each wrapped as a LadspaParameter over a PortRange) and
 * other ports. Parameters hold an atomic normalised value and its port-unit value; processBlock
 * copies the port-unit values into controlValues, the floats the control ports are connected to,
 * then runs the plug-in through separate scratch buffers. The LADSPA order is kept throughout:
 * instantiate, connect every port, activate, run, then deactivate before cleanup.
 */
#include "app/ladspa_format.h"
#include "rig/plain_processor.h"

#include <ladspa.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kestrom
{

namespace
{

// Sets the length of the scratch buffers, so a 10000-sample block runs as pieces of 4096, 4096 and
// 1808.
constexpr int scratchSamples = 4096;    // a longer block is run in pieces of this size

// A negative index returns null without calling the library, so a negative id never wraps into a
// huge unsigned position; past the last plug-in the entry point itself returns null.
const LADSPA_Descriptor* descriptorAt (juce::DynamicLibrary& library, int index)
{
    const auto entry = (LADSPA_Descriptor_Function) library.getFunction ("ladspa_descriptor");
    return entry != nullptr && index >= 0 ? entry ((unsigned long) index) : nullptr;
}

// A port counts only when it has both the kind bit and the direction bit. The same count feeds
// both the bus layout and the scanned channel counts, so the two agree.
int countPorts (const LADSPA_Descriptor& d, int kind, int direction)
{
    int n = 0;
    for (unsigned long p = 0; p < d.PortCount; ++p)
        if ((d.PortDescriptors[p] & kind) != 0 && (d.PortDescriptors[p] & direction) != 0)
            ++n;
    return n;
}

/** A port's range hint; none (unbounded) when the plug-in gives no table. */
LADSPA_PortRangeHint hintOf (const LADSPA_Descriptor& d, unsigned long port)
{
    // A zero hint means no bounds and no default. PortRange then gives 0..1 with default 0:
    // nothing is toggled, low stays 0, high stays 1, and jlimit(0, 1, 0) is 0.
    return d.PortRangeHints != nullptr ? d.PortRangeHints[port] : LADSPA_PortRangeHint { 0, 0.0f, 0.0f };
}

juce::AudioChannelSet channelSetFor (int channels)
{
    // Six ports, for example, become six discrete channels, not a named surround layout.
    return channels == 1 ? juce::AudioChannelSet::mono()
         : channels == 2 ? juce::AudioChannelSet::stereo()
                         : juce::AudioChannelSet::discreteChannels (channels);
}

//==============================================================================
/** The range an input control port's normalised value is mapped onto. */
struct PortRange
{
    float low = 0.0f, high = 1.0f;
    bool logarithmic = false, toggled = false, integer = false;
    float defaultValue = 0.0f;     // in the port's unit

    // Bounds are scaled by the rate for rate-relative ports. For example, bounds 0 and 0.5 at
    // 48000 Hz give 0..24000.
    PortRange (const LADSPA_PortRangeHint& hint, double sampleRate)
    {
        const auto h = hint.HintDescriptor;
        const float scale = LADSPA_IS_HINT_SAMPLE_RATE (h) ? (float) sampleRate : 1.0f;
        const bool below = LADSPA_IS_HINT_BOUNDED_BELOW (h), above = LADSPA_IS_HINT_BOUNDED_ABOVE (h);
        toggled = LADSPA_IS_HINT_TOGGLED (h);
        integer = LADSPA_IS_HINT_INTEGER (h);

        // A toggle ignores any bounds it declares, and a one-sided range is one unit wide. A lower
        // bound of 20 alone gives 20..21.
        if (toggled)              { low = 0.0f; high = 1.0f; }
        else if (below && above)  { low = hint.LowerBound * scale; high = hint.UpperBound * scale; }
        else if (below)           { low = hint.LowerBound * scale; high = low + 1.0f; }
        else if (above)           { high = hint.UpperBound * scale; low = high - 1.0f; }

        // Reversed bounds are put in order, so a lower bound of 10 and an upper bound of 2 give
        // 2..10.
        if (high < low)
            std::swap (low, high);

        // The log mapping needs a positive lower end. A log hint on 0..1000 therefore maps
        // linearly.
        logarithmic = LADSPA_IS_HINT_LOGARITHMIC (h) && low > 0.0f;

        switch (h & LADSPA_HINT_DEFAULT_MASK)
        {
            case LADSPA_HINT_DEFAULT_MINIMUM: defaultValue = low; break;
            case LADSPA_HINT_DEFAULT_LOW:     defaultValue = between (0.25f); break;
            case LADSPA_HINT_DEFAULT_MIDDLE:  defaultValue = between (0.5f); break;
            case LADSPA_HINT_DEFAULT_HIGH:    defaultValue = between (0.75f); break;
            case LADSPA_HINT_DEFAULT_MAXIMUM: defaultValue = high; break;
            case LADSPA_HINT_DEFAULT_0:       defaultValue = 0.0f; break;
            case LADSPA_HINT_DEFAULT_1:       defaultValue = 1.0f; break;
            case LADSPA_HINT_DEFAULT_100:     defaultValue = 100.0f; break;
            case LADSPA_HINT_DEFAULT_440:     defaultValue = 440.0f; break;
            // With no default hint, 0 is clamped into the range, so 20..20000 defaults to 20. The
            // fixed defaults 0, 1, 100 and 440 above are taken as stated, without clamping.
            default:                          defaultValue = juce::jlimit (low, high, 0.0f); break;
        }
    }

    /** The LADSPA weighting of LOW, MIDDLE and HIGH defaults. */
    float between (float t) const
    {
        // On a log range the step is geometric. On 20..20000, t = 0.5 gives exp((ln 20 + ln 20000)
        // / 2), about 632.5. On a linear range 0..10, t = 0.25 gives 2.5.
        return logarithmic ? std::exp (std::log (low) * (1.0f - t) + std::log (high) * t) : low + (high - low) * t;
    }

    float toPort (float normalised) const
    {
        // Rounding follows the mapping: 0.5 on 0..7 gives 3.5, which std::round takes to 4. A
        // toggle switches at 0.5.
        const float t = juce::jlimit (0.0f, 1.0f, normalised);
        if (toggled)
            return t < 0.5f ? 0.0f : 1.0f;
        const float value = between (t);
        return integer ? std::round (value) : value;
    }

    float toNormalised (float port) const
    {
        // A range with equal bounds, such as both at 5, normalises to 0. Otherwise this inverts
        // between, so 632.5 on 20..20000 gives ln(31.6) / ln(1000), about 0.5.
        if (high <= low)
            return 0.0f;
        const float v = juce::jlimit (low, high, port);
        return logarithmic ? std::log (v / low) / std::log (high / low) : (v - low) / (high - low);
    }
};

//==============================================================================

/** One input control port. Its value is set on any thread and read by the
    instance on the audio thread, which copies it into the float the plug-in
    reads before every run. */
class LadspaParameter final : public juce::HostedAudioProcessorParameter
{
public:
    // The normalised value comes from the default. Instantiation later recomputes portValue from
    // that normalised value through setRange.
    LadspaParameter (int portIndex, juce::String portName, PortRange portRange)
        : port (portIndex), name (std::move (portName)), range (portRange),
          normalised (range.toNormalised (range.defaultValue)), portValue (range.defaultValue)
    {
    }

    LadspaParameter (const LadspaParameter&) = delete;

    float getValue() const override { return normalised.load(); }
    // NaN or infinity becomes 0 before clamping. The port-unit value is worked out here, once, so
    // the audio thread only loads one float.
    void setValue (float newValue) override
    {
        normalised = juce::jlimit (0.0f, 1.0f, std::isfinite (newValue) ? newValue : 0.0f);
        portValue = range.toPort (normalised.load());
    }
    float getDefaultValue() const override { return range.toNormalised (range.defaultValue); }
    juce::String getName (int maximumLength) const override { return name.substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    // Integer and toggle values are printed as whole numbers after toPort's rounding. Other values
    // are printed to 4 decimal places.
    juce::String getText (float value, int) const override
    {
        const float v = range.toPort (value);
        return range.integer || range.toggled ? juce::String ((int) v) : juce::String (v, 4);
    }
    // Text is read in the port's unit. Text that does not parse reads as 0, which toNormalised
    // then clamps into the range.
    float getValueForText (const juce::String& text) const override
    {
        return range.toNormalised (text.trim().getFloatValue());
    }
    bool isDiscrete() const override { return range.toggled || range.integer; }
    bool isBoolean() const override { return range.toggled; }
    // The ID is the port index as text, for example "3", so it matches across instances of the
    // same plug-in.
    juce::String getParameterID() const override { return juce::String (port); }

    /** Keeps the normalised value when the rate moves a rate-relative range. */
    void setRange (PortRange newRange)
    {
        range = newRange;
        portValue = range.toPort (normalised.load());
    }

    /** The value in the port's unit. */
    float portUnitValue() const { return portValue.load(); }

    // instantiate uses this index to match each parameter to its control port.
    const int port;

private:
    const juce::String name;
    PortRange range;
    std::atomic<float> normalised { 0.0f };
    std::atomic<float> portValue { 0.0f };
};

//==============================================================================
class LadspaInstance final : public PlainProcessor<juce::AudioPluginInstance>
{
public:
    // Ports are sorted by their descriptor bits. Audio ports go by direction, and input control
    // ports become parameters. Every other port, the output controls, goes to ignoredOutputs and
    // is connected to a dummy float.
    LadspaInstance (std::unique_ptr<juce::DynamicLibrary> libraryToOwn, const LADSPA_Descriptor& d,
                    juce::PluginDescription desc, double rate)
        : PlainProcessor (busesFor (d)),
          library (std::move (libraryToOwn)), descriptor (d), description (std::move (desc))
    {
        for (unsigned long p = 0; p < d.PortCount; ++p)
        {
            const auto kind = d.PortDescriptors[p];
            if (LADSPA_IS_PORT_AUDIO (kind))
                (LADSPA_IS_PORT_INPUT (kind) ? audioIns : audioOuts).push_back ((int) p);
            else if (LADSPA_IS_PORT_CONTROL (kind) && LADSPA_IS_PORT_INPUT (kind))
            {
                auto parameter = std::make_unique<LadspaParameter> ((int) p, juce::String::fromUTF8 (d.PortNames[p]).trim(),
                                                                    PortRange (hintOf (d, p), rate));
                // The raw pointer is kept for fast access; addHostedParameter takes ownership.
                controls.push_back (parameter.get());
                addHostedParameter (std::move (parameter));
            }
            else
                ignoredOutputs.push_back ((int) p);
        }

        // Both vectors get their final size before instantiate, because connect_port receives
        // addresses of their elements. Neither is resized again, so those addresses stay valid.
        ignoredValues.resize (ignoredOutputs.size(), 0.0f);
        controlValues.resize (controls.size(), 0.0f);
        // A failed instantiation leaves handle null, which isValid reports to
        // createPluginInstance.
        instantiate (rate);
    }

    ~LadspaInstance() override { cleanUp(); }

    bool isValid() const { return handle != nullptr; }

    const juce::String getName() const override { return description.name; }
    void fillInPluginDescription (juce::PluginDescription& d) const override { d = description; }

    // A new rate means a new instance, which also rescales rate-relative ranges. instantiate keeps
    // the active flag, so an instance that was active is activated again there and the activate
    // branch below is skipped.
    void prepareToPlay (double rate, int maximumBlock) override
    {
        if (handle == nullptr || rate != instantiatedRate)
            instantiate (rate);

        setRateAndBufferSizeDetails (rate, maximumBlock);
        // At least one channel each, so the buffers exist even for a plug-in with no audio ports
        // on one side.
        inputs.setSize ((int) juce::jmax<size_t> (1, audioIns.size()), scratchSamples);
        outputs.setSize ((int) juce::jmax<size_t> (1, audioOuts.size()), scratchSamples);

        if (handle != nullptr && ! active && descriptor.activate != nullptr)
            descriptor.activate (handle);
        // activate is optional in LADSPA, so active only records that a handle exists.
        active = handle != nullptr;
    }

    void releaseResources() override
    {
        if (active && descriptor.deactivate != nullptr)
            descriptor.deactivate (handle);
        active = false;
    }

    // When either callback is missing, nothing is cleared.
    void reset() override
    {
        // LADSPA's only way to clear a plug-in's memory is a new activation.
        if (active && descriptor.deactivate != nullptr && descriptor.activate != nullptr)
        {
            descriptor.deactivate (handle);
            descriptor.activate (handle);
        }
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int channels = buffer.getNumChannels();

        // With no instance or no run function the block comes out silent rather than unchanged.
        if (! active || descriptor.run == nullptr)
        {
            buffer.clear();
            return;
        }

        // The control values are read once per block, so a change made during a block takes effect
        // at the next one.
        for (size_t i = 0; i < controls.size(); ++i)
            controlValues[i] = controls[i]->portUnitValue();

        // Separate input and output memory: some plug-ins cannot run in place.
        for (int start = 0; start < buffer.getNumSamples(); start += scratchSamples)
        {
            const int n = juce::jmin (scratchSamples, buffer.getNumSamples() - start);

            for (size_t i = 0; i < audioIns.size(); ++i)
            {
                // An input port with no matching buffer channel reads silence.
                if ((int) i < channels)
                    inputs.copyFrom ((int) i, 0, buffer, (int) i, start, n);
                else
                    inputs.clear ((int) i, 0, n);
                // Ports are connected again for each piece, immediately before run.
                descriptor.connect_port (handle, (unsigned long) audioIns[i], inputs.getWritePointer ((int) i));
            }

            for (size_t o = 0; o < audioOuts.size(); ++o)
                descriptor.connect_port (handle, (unsigned long) audioOuts[o], outputs.getWritePointer ((int) o));

            descriptor.run (handle, (unsigned long) n);

            // Output ports beyond the buffer's channels are dropped, and buffer channels beyond
            // the outputs are cleared. A one-output plug-in in a stereo buffer leaves channel 1
            // silent.
            for (int c = 0; c < channels; ++c)
                if (c < (int) audioOuts.size())
                    buffer.copyFrom (c, start, outputs, c, 0, n);
                else
                    buffer.clear (c, start, n);
        }
    }

    using juce::AudioPluginInstance::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        // The ports are fixed: exactly their counts, nothing else.
        return layout.getMainInputChannels() == (int) audioIns.size() && layout.getMainOutputChannels() == (int) audioOuts.size();
    }

    void getStateInformation (juce::MemoryBlock& state) override
    {
        // Values are written in parameter order, which is ascending port order, in the machine's
        // byte order.
        state.reset();
        for (auto* parameter : controls)
        {
            const float value = parameter->getValue();
            state.append (&value, sizeof (value));
        }
    }

    void setStateInformation (const void* data, int size) override
    {
        // With three controls only a block of exactly 12 bytes is read; any other size leaves
        // every parameter as it was.
        if (data == nullptr || size != (int) (controls.size() * sizeof (float)))
            return;

        for (size_t i = 0; i < controls.size(); ++i)
        {
            float value = 0.0f;
            // memcpy reads each float without assuming the block is aligned.
            std::memcpy (&value, static_cast<const char*> (data) + i * sizeof (float), sizeof (value));
            // setValue cleans up each value again, so a stored NaN comes back as 0.
            controls[i]->setValue (value);
        }
    }


private:
    // This is static because it runs in the member initialisers, before any field exists. A side
    // with no audio ports gets no bus, so a generator has no input bus.
    static BusesProperties busesFor (const LADSPA_Descriptor& d)
    {
        BusesProperties buses;
        if (const int in = countPorts (d, LADSPA_PORT_AUDIO, LADSPA_PORT_INPUT); in > 0)
            buses = buses.withInput ("Input", channelSetFor (in), true);
        if (const int out = countPorts (d, LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT); out > 0)
            buses = buses.withOutput ("Output", channelSetFor (out), true);
        return buses;
    }

    /** A new plug-in instance at this rate, its control ports connected. */
    void instantiate (double rate)
    {
        // cleanUp clears active, so the old state is saved first and restored at the end.
        const bool wasActive = active;
        cleanUp();

        // The rate is rounded to whole hertz, so 44100.4 becomes 44100.
        handle = descriptor.instantiate (&descriptor, (unsigned long) std::lround (rate));
        // The rate is stored even on failure; prepareToPlay still retries then, because the handle
        // is null.
        instantiatedRate = rate;

        if (handle == nullptr)
            return;

        // Ranges are rebuilt at the new rate and controlValues is seeded, so the first run already
        // reads the current value through the newly connected address.
        for (unsigned long p = 0; p < descriptor.PortCount; ++p)
            if (LADSPA_IS_PORT_CONTROL (descriptor.PortDescriptors[p]) && LADSPA_IS_PORT_INPUT (descriptor.PortDescriptors[p]))
                for (size_t i = 0; i < controls.size(); ++i)
                    if (controls[i]->port == (int) p)
                    {
                        controls[i]->setRange (PortRange (hintOf (descriptor, p), rate));
                        controlValues[i] = controls[i]->portUnitValue();
                        descriptor.connect_port (handle, p, &controlValues[i]);
                    }

        // LADSPA requires every port to be connected before run, so output controls get floats
        // whose values are never read.
        for (size_t i = 0; i < ignoredOutputs.size(); ++i)
            descriptor.connect_port (handle, (unsigned long) ignoredOutputs[i], &ignoredValues[i]);

        if (wasActive && descriptor.activate != nullptr)
            descriptor.activate (handle);
        active = wasActive;
    }

    // Deactivation comes before cleanup, as LADSPA requires. The null check makes a second call,
    // for example from the destructor after a failed instantiate, do nothing.
    void cleanUp()
    {
        if (handle == nullptr)
            return;
        if (active && descriptor.deactivate != nullptr)
            descriptor.deactivate (handle);
        if (descriptor.cleanup != nullptr)
            descriptor.cleanup (handle);
        handle = nullptr;
        active = false;
    }

    std::unique_ptr<juce::DynamicLibrary> library;   // closed after the instance is gone
    // This points into the open library, which the instance owns, so it stays valid for the
    // instance's life.
    const LADSPA_Descriptor& descriptor;
    const juce::PluginDescription description;
    // Null means there is no plug-in instance; every LADSPA call checks for this first.
    LADSPA_Handle handle = nullptr;
    double instantiatedRate = 0.0;
    bool active = false;
    std::vector<int> audioIns, audioOuts, ignoredOutputs;
    std::vector<LadspaParameter*> controls;           // owned by the processor's parameter tree
    std::vector<float> controlValues;                 // what the input control ports read: audio thread
    // One float per output control port, in the same order as ignoredOutputs.
    std::vector<float> ignoredValues;                 // where the output control ports write
    juce::AudioBuffer<float> inputs, outputs;

    JUCE_DECLARE_NON_COPYABLE (LadspaInstance)
};

} // namespace

//==============================================================================
std::vector<LadspaFormat::Found> LadspaFormat::scanLibrary (const juce::File& file, juce::String& error)
{
    std::vector<Found> found;
    juce::DynamicLibrary library;

    // The same message covers a missing file and a file that cannot be loaded.
    if (! file.existsAsFile() || ! library.open (file.getFullPathName()))
    {
        error = file.getFullPathName() + " could not be opened as a shared library.";
        return found;
    }

    if (library.getFunction ("ladspa_descriptor") == nullptr)
    {
        error = file.getFullPathName() + " is a shared library but not a LADSPA plug-in (it has no ladspa_descriptor).";
        return found;
    }

    // Positions are tried from 0 until the library returns null.
    for (int index = 0;; ++index)
    {
        const auto* d = descriptorAt (library, index);
        if (d == nullptr)
            break;

        Found f;
        auto& desc = f.description;
        desc.pluginFormatName = "LADSPA";
        desc.fileOrIdentifier = file.getFullPathName();
        desc.name = d->Name != nullptr ? juce::String::fromUTF8 (d->Name) : juce::String ("Unknown");
        desc.descriptiveName = desc.name;
        desc.manufacturerName = d->Maker != nullptr ? juce::String::fromUTF8 (d->Maker) : juce::String();
        desc.category = "Effect";
        // The LADSPA UniqueID is kept as text in the version field, since both id fields hold the
        // position.
        desc.version = juce::String (d->UniqueID);
        desc.uniqueId = desc.deprecatedUid = index;
        desc.numInputChannels = countPorts (*d, LADSPA_PORT_AUDIO, LADSPA_PORT_INPUT);
        desc.numOutputChannels = countPorts (*d, LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT);
        // This time is what pluginNeedsRescanning compares against.
        desc.lastFileModTime = file.getLastModificationTime();
        f.label = d->Label != nullptr ? juce::String::fromUTF8 (d->Label) : desc.name;
        found.push_back (f);
    }

    // A library whose entry point returns null at position 0 yields no plug-ins and an error.
    if (found.empty())
        error = file.getFullPathName() + " is a LADSPA library that holds no plug-in.";

    return found;
}

void LadspaFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier)
{
    if (! fileMightContainThisPluginType (fileOrIdentifier))
        return;

    // The reason is dropped; a file that is not a LADSPA library simply adds nothing.
    juce::String ignored;
    for (auto& f : scanLibrary (juce::File (fileOrIdentifier), ignored))
        results.add (new juce::PluginDescription (f.description));
}

bool LadspaFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    const auto file = juce::File::createFileWithoutCheckingPath (fileOrIdentifier);
    // A relative identifier is refused even when such a file exists relative to the working
    // folder.
    return juce::File::isAbsolutePath (fileOrIdentifier) && file.existsAsFile() && file.hasFileExtension (".so");
}

bool LadspaFormat::pluginNeedsRescanning (const juce::PluginDescription& d)
{
    // Any difference in the file's time counts, earlier or later.
    return juce::File (d.fileOrIdentifier).getLastModificationTime() != d.lastFileModTime;
}

bool LadspaFormat::doesPluginStillExist (const juce::PluginDescription& d)
{
    return fileMightContainThisPluginType (d.fileOrIdentifier);
}

// The async flag is ignored and the search finishes before returning. Only the folder list given
// is searched, recursing when asked.
juce::StringArray LadspaFormat::searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive, bool)
{
    juce::StringArray found;
    for (int i = 0; i < folders.getNumPaths(); ++i)
        for (const auto& entry : juce::RangedDirectoryIterator (folders[i], recursive, "*.so", juce::File::findFiles))
            found.add (entry.getFile().getFullPathName());
    return found;
}

juce::FileSearchPath LadspaFormat::getDefaultLocationsToSearch()
{
    // LADSPA_PATH is colon-separated, and FileSearchPath splits on semicolons, so "/a:/b" becomes
    // "/a;/b". An empty or unset variable gives the default folders.
    const char* path = std::getenv ("LADSPA_PATH");
    return juce::FileSearchPath (path != nullptr && *path != 0 ? juce::String (path).replace (":", ";")
                                                               : juce::String ("/usr/lib/ladspa;/usr/local/lib/ladspa;~/.ladspa"));
}

void LadspaFormat::createPluginInstance (const juce::PluginDescription& description, double rate, int blockSize,
                                         PluginCreationCallback callback)
{
    auto library = std::make_unique<juce::DynamicLibrary>();
    const auto path = description.fileOrIdentifier;

    if (! fileMightContainThisPluginType (path) || ! library->open (path))
        return callback (nullptr, path + " could not be opened as a LADSPA library.");

    // Scans (JUCE's and this one) put the position in both fields.
    const int index = description.uniqueId != 0 ? description.uniqueId : description.deprecatedUid;
    const auto* d = descriptorAt (*library, index);

    if (library->getFunction ("ladspa_descriptor") == nullptr)
        return callback (nullptr, path + " is a shared library but not a LADSPA plug-in (it has no ladspa_descriptor).");

    // instantiate and connect_port are required because the instance calls both unconditionally.
    if (d == nullptr || d->instantiate == nullptr || d->connect_port == nullptr)
        return callback (nullptr, path + " holds no LADSPA plug-in at position " + juce::String (index) + ".");

    juce::String ignored;
    // The library is scanned again so the instance reports the library's own name and channel
    // counts. The caller's description is used only when the position is beyond the scan.
    auto scanned = scanLibrary (juce::File (path), ignored);
    auto own = index < (int) scanned.size() ? scanned[(size_t) index].description : description;

    auto instance = std::make_unique<LadspaInstance> (std::move (library), *d, own, rate);

    // Returning here destroys the instance, and the library it owns, before the callback reports
    // the failure.
    if (! instance->isValid())
        return callback (nullptr, own.name + " could not be instantiated at " + juce::String (rate, 0) + " Hz.");

    // Sets the block size the caller asked for, which the instance's constructor never received.
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    callback (std::move (instance), {});
}

} // namespace kestrom
