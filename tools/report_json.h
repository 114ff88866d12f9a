#pragma once

#include "measure/eq_fit.h"
#include "report/inspection_report.h"

#include <juce_core/juce_core.h>

namespace kestrom
{

/** The whole report as a JSON object: one property per field under the
    report's own field names, each nested record as an object, arrays as
    arrays (two-dimensional ones as arrays of rows). An array whose record
    carries a count of the entries filled (`levelCount`, `traceLength`,
    `frameCount`, `count`, `bandCount`, `bins`, `sizeCount`, `settingSteps`)
    holds exactly that many; the others hold their full capacity. Flag
    arrays hold 0 and 1. The top level also carries `gridFrequencyHz`, the
    240 frequencies of the toolkit's grid (measure::gridFrequencyHz) that
    every curve is on, and with `eqFit` the equaliser fitted to the
    magnitude response as `eqFit` (valid, gainDb, bands with type, kind,
    frequencyHz, gainDb and q, rmsDb, sentence). Values that are not finite
    become null. */
juce::var reportToJson (const InspectionReport& report, const measure::EqFit* eqFit = nullptr);

/** reportToJson written out as indented JSON text. */
juce::String reportJsonText (const InspectionReport& report, const measure::EqFit* eqFit = nullptr);

} // namespace kestrom
