/*
 * Bridges the report to the equaliser fitter and names the fitted sections: fitMainResponse copies
 * the main magnitude curve and its validity flags into grid-sized arrays for fitEq, and eqBandKind
 * maps type codes to words.
 */
#include "tools/response_eq.h"

#include <algorithm>

namespace kestrom
{

measure::EqFit fitMainResponse (const InspectionReport& report, double sampleRate)
{
    std::array<float, gridPoints> curveDb {};
    std::array<std::uint8_t, gridPoints> mask {};
    std::copy (std::begin (report.analysis.magnitudeDb), std::end (report.analysis.magnitudeDb), curveDb.begin());
    std::copy (std::begin (report.analysis.valid), std::end (report.analysis.valid), mask.begin());
    return measure::fitEq (curveDb, mask, sampleRate);
}

juce::String eqBandKind (const measure::EqBand& band)
{
    switch (band.type)
    {
        case 0:  return "bell";
        case 1:  return "low shelf";
        case 2:  return "high shelf";
        case 3:  return "high-pass";
        // Any code outside 0 to 3 reads as low-pass.
        default: return "low-pass";
    }
}

} // namespace kestrom
