#pragma once

#include "measure/eq_fit.h"
#include "report/inspection_report.h"

namespace kestrom
{

/** The equaliser that describes the full pass's transfer magnitude: fitEq
    over `analysis.magnitudeDb` at the points marked `valid`, evaluated at
    the rate the pass ran at. Invalid when too few points are valid. */
measure::EqFit fitMainResponse (const InspectionReport& report, double sampleRate);

/** A section's type as a word for readers of the JSON and the page:
    "bell", "low shelf", "high shelf", "high-pass" or "low-pass". */
juce::String eqBandKind (const measure::EqBand& band);

} // namespace kestrom
