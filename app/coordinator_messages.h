#pragma once

#include <juce_core/juce_core.h>

#include <variant>
#include <vector>

namespace kestrom
{

/*  The messages a coordinator sends to the worker, as plain values. The
    reader follows the link's lenient rules: a field missing at the end of a
    message reads as zero, false or empty, and never fails. */

/** Type 1: load the processor a plug-in description names. */
struct LoadMessage
{
    juce::String description;       // a juce::PluginDescription as XML text
    juce::MemoryBlock state;
    double sampleRate = 0.0;
    int blockSize = 0;
};

/** Type 2: release the processor under test. */
struct UnloadMessage {};

/** Type 3: normalised parameter values, index = parameter index. */
struct ParametersMessage
{
    std::vector<float> values;
};

/** Type 4: a state block for the processor under test. */
struct StateMessage
{
    juce::MemoryBlock state;
};

/** Type 5: frequency and level of the test tone. */
struct TestSignalMessage
{
    float frequencyHz = 0.0f;
    float levelDb = 0.0f;
};

/** Type 6: the parameter the setting sweep varies and its step count. */
struct SettingSweepMessage
{
    int parameterIndex = 0;
    int steps = 0;
};

/** Type 7: the audio file of the program-material analysis. */
struct AudioFileMessage
{
    juce::String path;
};

/** Type 8: sample rate and block size for the processor under test. */
struct AudioSettingsMessage
{
    double sampleRate = 0.0;
    int blockSize = 0;
};

/** Type 10: requested views (bit 0 Hammerstein, bit 1 impulse response,
    bit 2 processing time) and the Hammerstein sweep level. */
struct ViewsMessage
{
    int mask = 0;
    float hammersteinLevelDb = 0.0f;
};

/** One coordinator message; std::monostate for a type the worker ignores. */
using CoordinatorMessage = std::variant<std::monostate, LoadMessage, UnloadMessage, ParametersMessage,
                                        StateMessage, TestSignalMessage, SettingSweepMessage,
                                        AudioFileMessage, AudioSettingsMessage, ViewsMessage>;

/** Reads one whole coordinator message. A state length that is not positive
    or exceeds the bytes that follow means an empty state, and the fields
    after it are read from where the state would have begun. A parameter
    count is bounded by the floats the remaining bytes hold, so a corrupt
    count cannot allocate without limit. */
CoordinatorMessage readCoordinatorMessage (const juce::MemoryBlock& message);

/** Writes one coordinator message as the worker reads it (std::monostate
    gives an empty block). Used by coordinators; the result still has to be
    sent with sendInChunks. */
juce::MemoryBlock writeCoordinatorMessage (const CoordinatorMessage& message);

} // namespace kestrom
