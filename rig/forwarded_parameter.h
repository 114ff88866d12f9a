#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrom
{

/** A rig's stand-in for one parameter of a plug-in it hosts: every call goes
    to the target, the name gets a prefix and the identifier is the rig's own.
    Used only inside the rig library.

    The target is not owned: the rig that installs these parameters replaces
    its list before any hosted plug-in whose parameters they forward to is
    destroyed. Threads: whichever thread uses the target. */
class ForwardedParameter : public juce::HostedAudioProcessorParameter
{
public:
    ForwardedParameter (juce::AudioProcessorParameter& target, juce::String id, juce::String namePrefix);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    /** The prefix and the target's name, cut to maximumStringLength. */
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float value, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isAutomatable() const override;
    bool isMetaParameter() const override;
    juce::StringArray getAllValueStrings() const override;
    juce::String getParameterID() const override { return id; }

    /** The hosted plug-in's parameter this one stands for. */
    juce::AudioProcessorParameter& getTarget() const noexcept { return target; }
    /** The text put before the target's name. */
    const juce::String& getNamePrefix() const noexcept { return namePrefix; }

private:
    juce::AudioProcessorParameter& target;
    const juce::String id;
    const juce::String namePrefix;
};

} // namespace kestrom
