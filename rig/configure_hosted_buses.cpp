#include "rig/configure_hosted_buses.h"

#include <array>

namespace kestrom
{

void configureHostedBuses (juce::AudioPluginInstance& instance)
{
    instance.disableNonMainBuses();

    if (instance.getBusCount (true) == 0 || instance.getBusCount (false) == 0)
        return;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const std::array<std::pair<juce::AudioChannelSet, juce::AudioChannelSet>, 3> mainSets {
        { { stereo, stereo }, { mono, stereo }, { mono, mono } }
    };

    // Every candidate starts from the layout as it is now, so a refused
    // attempt cannot leak into the next one.
    std::array<juce::AudioProcessor::BusesLayout, 3> candidates;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        candidates[i] = instance.getBusesLayout();
        candidates[i].inputBuses.getReference (0) = mainSets[i].first;
        candidates[i].outputBuses.getReference (0) = mainSets[i].second;
    }

    for (const auto& candidate : candidates)
        if (instance.checkBusesLayoutSupported (candidate) && instance.setBusesLayout (candidate))
            return;
}

} // namespace kestrom
