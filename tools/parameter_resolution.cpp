/*
 * Turns the parameter names, indices and value texts typed on the command line into indices and
 * normalised values, by asking a live processor. resolveParameterValues starts from every
 * parameter's current value and overwrites one entry per assignment. findParameterIndex matches a
 * digit-only index, a name ignoring case, or a hosted parameter ID, and normalisedValueFor accepts
 * a number from 0 to 1, a choice text, or a text the parameter converts itself. Each failure
 * leaves one sentence in error saying what the parameter accepts.
 */
#include "tools/parameter_resolution.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kestrom
{

namespace
{

constexpr int textLength = 1024;
// choicesOf returns nothing above this many steps, so the value is then read as a number or text.
constexpr int mostChoices = 128;             // beyond this a discrete parameter is read as a number
// Example: a span from -60 to 0 adds 60 × 1e-6 = 6e-5 to the tolerance.
constexpr double floatTolerance = 1.0e-6;    // of the span: values travel as single-precision normalised numbers

/** Digits after the decimal point of the number a text starts with. */
int decimalsShown (const juce::String& text)
{
    // Example: "-6.25 dB" gives "-6.25", so 2 decimals; "12 Hz" gives 0.
    const auto number = text.trim().initialSectionContainingOnly ("+-0123456789.");
    const int point = number.indexOfChar ('.');
    return point < 0 ? 0 : number.length() - point - 1;
}

/** The number a text starts with ("-6 dB" gives -6); false when it starts
    with none. */
bool leadingNumber (const juce::String& text, double& value)
{
    const auto bytes = text.trim().toStdString();
    char* end = nullptr;
    // Reset so that an overflow in this call alone is caught through errno.
    errno = 0;
    const double parsed = std::strtod (bytes.c_str(), &end);

    if (end == bytes.c_str() || errno != 0 || ! std::isfinite (parsed))
        return false;

    value = parsed;
    return true;
}

bool wholeNumber (const juce::String& text, double& value)
{
    const auto bytes = text.trim().toStdString();
    char* end = nullptr;
    const double parsed = std::strtod (bytes.c_str(), &end);

    // The whole text must be a number: "0.5" passes, "0.5 dB" does not.
    if (bytes.empty() || end != bytes.c_str() + bytes.size() || ! std::isfinite (parsed))
        return false;

    value = parsed;
    return true;
}

juce::String parameterName (juce::AudioProcessorParameter& parameter)
{
    return parameter.getName (textLength).trim();
}

juce::String textWithLabel (juce::AudioProcessorParameter& parameter, float normalised)
{
    const auto label = parameter.getLabel().trim();
    const auto text = parameter.getText (normalised, textLength).trim();
    // Example: text "-6.0" with label "dB" gives "-6.0 dB"; text "-6.0 dB" is kept as it is.
    return label.isEmpty() || text.endsWith (label) ? text : text + " " + label;
}

juce::StringArray choicesOf (juce::AudioProcessorParameter& parameter)
{
    juce::StringArray choices;
    const int steps = parameter.getNumSteps();

    if (! parameter.isDiscrete() || steps < 2 || steps > mostChoices)
        return choices;

    // Step s maps to s / (steps - 1): three steps read at 0, 0.5 and 1.
    for (int s = 0; s < steps; ++s)
        choices.add (parameter.getText ((float) s / (float) (steps - 1), textLength).trim());

    return choices;
}

juce::String listed (const juce::StringArray& items)
{
    // Example: {"a", "b", "c"} gives "a, b or c"; one item stands alone, and none gives an empty
    // text.
    if (items.size() < 2)
        return items.joinIntoString ("");

    juce::StringArray head (items);
    head.removeRange (items.size() - 1, 1);
    return head.joinIntoString (", ") + " or " + items[items.size() - 1];
}

} // namespace

int findParameterIndex (juce::AudioProcessor& plugin, const juce::String& nameOrIndex, juce::String& error)
{
    const auto& parameters = plugin.getParameters();
    const auto wanted = nameOrIndex.trim();

    if (wanted.containsOnly ("0123456789"))
    {
        const int index = wanted.getIntValue();

        if (index < parameters.size())
            return index;

        // Example: with 10 parameters the message says "numbered 0 to 9".
        error = plugin.getName() + " has " + juce::String (parameters.size()) + " parameters, numbered 0 to "
                + juce::String (parameters.size() - 1) + ", so there is no parameter " + wanted + ".";
        return -1;
    }

    juce::StringArray names;

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto name = parameterName (*parameters[i]);

        // Among parameters with the same name, the first one matches.
        if (name.equalsIgnoreCase (wanted))
            return i;

        names.add (name);
    }

    // A rig's parameters also answer to their identifiers (s1p0, a3, b0).
    for (int i = 0; i < parameters.size(); ++i)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]))
            if (hosted->getParameterID() == wanted)
                return i;

    error = plugin.getName() + " has no parameter named \"" + wanted + "\"; its parameters are "
            + names.joinIntoString (", ") + ".";
    return -1;
}

bool normalisedValueFor (juce::AudioProcessorParameter& parameter, const juce::String& value,
                         float& normalised, juce::String& error)
{
    const auto text = value.trim();
    const auto name = parameterName (parameter);
    double number = 0.0;

    // A plain number from 0 to 1 is always taken as normalised, even when the parameter's own
    // units cover that range; "1.5" goes on to the checks below.
    if (wholeNumber (text, number) && number >= 0.0 && number <= 1.0)
    {
        normalised = (float) number;
        return true;
    }

    const auto choices = choicesOf (parameter);

    if (! choices.isEmpty())
    {
        // Choice texts are matched ignoring case; choice 2 of 5 gives 2 / 4 = 0.5.
        const int choice = choices.indexOf (text, true);

        if (choice >= 0)
        {
            normalised = (float) choice / (float) (choices.size() - 1);
            return true;
        }

        // A discrete parameter with choices never reaches the number path below.
        error = name + " takes " + listed (choices) + " (or a normalised value from 0 to 1), not \"" + text + "\".";
        return false;
    }

    const auto lowest = textWithLabel (parameter, 0.0f);
    const auto highest = textWithLabel (parameter, 1.0f);
    const auto range = name + " runs from " + lowest + " to " + highest;

    if (! leadingNumber (text, number))
    {
        error = "\"" + text + "\" is neither a normalised value from 0 to 1 nor a value of " + name
                + " (from " + lowest + " to " + highest + ").";
        return false;
    }

    // The parameter converts the text itself; reading its own text of the
    // result back shows whether it was clamped, i.e. out of range.
    // The text is rounded to the decimals it shows, which is all the
    // difference an in-range value may have.
    const float converted = juce::jlimit (0.0f, 1.0f, parameter.getValueForText (text));
    // Example: a range from -60 to 0 dB shown with one decimal; "-70" clamps to 0 and reads back
    // as "-60.0", 10 away and far beyond 0.05 + 6e-5, so it is rejected, while "-12.34" reads back
    // as "-12.3", only 0.04 away, and is accepted.
    const auto backText = parameter.getText (converted, textLength);
    double back = 0.0, low = 0.0, high = 0.0;
    // If the read-back text or either end has no leading number, the value is rejected as out of
    // range.
    const bool readable = leadingNumber (backText, back) && leadingNumber (lowest, low) && leadingNumber (highest, high);
    const double tolerance = 0.5 * std::pow (10.0, -decimalsShown (backText)) + floatTolerance * std::abs (high - low);

    if (! readable || std::abs (back - number) > tolerance)
    {
        error = range + ", so \"" + text + "\" is outside it.";
        return false;
    }

    normalised = converted;
    return true;
}

bool resolveParameterValues (juce::AudioProcessor& plugin, const std::vector<ParameterAssignment>& assignments,
                             std::vector<float>& values, juce::String& error)
{
    const auto& parameters = plugin.getParameters();
    // The result has one entry per parameter, in parameter order; a parameter assigned twice keeps
    // the last value.
    values.clear();

    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());

    for (const auto& assignment : assignments)
    {
        juce::String reason;
        const int index = findParameterIndex (plugin, assignment.parameter, reason);
        float normalised = 0.0f;

        if (index < 0 || ! normalisedValueFor (*parameters[index], assignment.value, normalised, reason))
        {
            error = "--param " + assignment.parameter + "=" + assignment.value + ": " + reason;
            return false;
        }

        // The index is in range, since findParameterIndex returned it from the same parameter
        // list.
        values[(size_t) index] = normalised;
    }

    return true;
}

} // namespace kestrom
