// A rig's state block as it comes from the link: createRig on the bytes,
// with a format that starts any plug-in of the "Fuzz" format. A refusal must
// say why; a rig that is made must run, take the same bytes again as a state,
// and write a state that builds the rig again and, written once more, gives
// the same bytes (a coordinator saves rigs this way and loads them later).

#include "fuzz/fuzz_plugin.h"
#include "rig/rig_state.h"

#include <cstdint>
#include <cstdlib>

namespace
{
constexpr double rateHz = 48000.0;
constexpr int blockSamples = 64;
constexpr int blocksRun = 3;

juce::AudioPluginFormatManager* formats = nullptr;

void runBlocks (juce::AudioProcessor& rig)
{
    juce::AudioBuffer<float> buffer (2, blockSamples);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocksRun; ++b)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < blockSamples; ++i)
                buffer.setSample (c, i, (float) ((i + b * blockSamples) % 17) / 17.0f - 0.5f);
        rig.processBlock (buffer, midi);
    }
}

juce::MemoryBlock stateOf (juce::AudioProcessor& rig)
{
    juce::MemoryBlock state;
    rig.getStateInformation (state);
    return state;
}

std::unique_ptr<kestrom::Rig> made (const juce::MemoryBlock& state)
{
    juce::String error;
    auto rig = kestrom::createRig (state, *formats, rateHz, blockSamples, error);
    if (rig == nullptr && error.isEmpty())
        std::abort(); // refused without a reason for the coordinator
    return rig;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::MessageManager::getInstance(); // this thread is the message thread, as in the worker
    formats = new juce::AudioPluginFormatManager(); // lives for the whole run
    formats->addFormat (new kestrom::fuzz::FuzzPluginFormat());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const juce::MemoryBlock given (data, size);
    auto rig = made (given);
    if (rig == nullptr)
        return 0;

    runBlocks (*rig);
    rig->setStateInformation (given.getData(), (int) given.getSize());
    runBlocks (*rig);

    const auto written = stateOf (*rig);
    auto again = made (written);
    if (again == nullptr)
        std::abort(); // a rig's own state did not build it again

    const auto rewritten = stateOf (*again);
    auto third = made (rewritten);
    if (third == nullptr || stateOf (*third) != rewritten)
        std::abort(); // writing and reading a rig's state does not settle
    runBlocks (*third);
    return 0;
}
