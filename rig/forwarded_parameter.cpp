/*
 * A parameter that passes every value, text and flag call straight to a target parameter held by
 * reference, so the target must outlive it. Only its identifier and the prefix on its name are its
 * own.
 */
#include "rig/forwarded_parameter.h"

namespace kestrom
{
namespace
{
// The target's own name is asked for whole; the cut applies to the joined text.
constexpr int fullNameCharacters = 1024;
}

ForwardedParameter::ForwardedParameter (juce::AudioProcessorParameter& targetParameter, juce::String identifier,
                                        juce::String prefix)
    : target (targetParameter), id (std::move (identifier)), namePrefix (std::move (prefix))
{
}

float ForwardedParameter::getValue() const { return target.getValue(); }
void ForwardedParameter::setValue (float newValue) { target.setValue (newValue); }
float ForwardedParameter::getDefaultValue() const { return target.getDefaultValue(); }

juce::String ForwardedParameter::getName (int maximumStringLength) const
{
    // The target's name is asked for whole and the joined text is cut afterwards. For example,
    // "Chain 1: " plus "Gain" at a length of 8 gives "Chain 1:". A negative length gives an empty
    // name.
    return (namePrefix + target.getName (fullNameCharacters)).substring (0, juce::jmax (0, maximumStringLength));
}

juce::String ForwardedParameter::getLabel() const { return target.getLabel(); }
int ForwardedParameter::getNumSteps() const { return target.getNumSteps(); }
bool ForwardedParameter::isDiscrete() const { return target.isDiscrete(); }
bool ForwardedParameter::isBoolean() const { return target.isBoolean(); }
juce::String ForwardedParameter::getText (float value, int maximumStringLength) const { return target.getText (value, maximumStringLength); }
float ForwardedParameter::getValueForText (const juce::String& text) const { return target.getValueForText (text); }
bool ForwardedParameter::isAutomatable() const { return target.isAutomatable(); }
bool ForwardedParameter::isMetaParameter() const { return target.isMetaParameter(); }
juce::StringArray ForwardedParameter::getAllValueStrings() const { return target.getAllValueStrings(); }

} // namespace kestrom
