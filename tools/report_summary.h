#pragma once

#include "measure/eq_fit.h"
#include "report/inspection_report.h"

#include <juce_core/juce_core.h>

namespace kestrom
{

/** A few lines for a person: latency and polarity, loudness gain, THD and
    THD+N at the test tone, noise floor, silence level, intermodulation and,
    when the gain depends on the level, attack and release; with `eqFit`
    also the equaliser that describes the magnitude response, in one
    sentence; one line per measured view (reverb, Hammerstein model,
    processing time) and one for each later stage that ran (audio file,
    setting sweep, THD across frequency, level map). What could not be
    measured reads "not measured", and a last line names the stages whose
    output was silent. Each line ends with a
    newline. */
juce::String summariseReport (const InspectionReport& report, const measure::EqFit* eqFit = nullptr);

} // namespace kestrom
