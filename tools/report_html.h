#pragma once

#include "measure/eq_fit.h"
#include "report/inspection_report.h"

#include <juce_core/juce_core.h>

namespace kestrom
{

/** What the page states beside the report itself. */
struct HtmlPageFacts
{
    juce::String pluginName;
    juce::String pluginPath;
    double sampleRate = 48000.0;        // the rate the report was measured at: time axes and section responses need it
    int blockSize = 512;
    measure::EqFit eqFit;               // fitted to the main pass's magnitude response
    juce::String createdText;           // when the page was made, as a person reads it
};

/** The report as one self-contained HTML page for a person: a table of the
    headline figures with the EQ sentence at the top, then a plot of every
    record that was measured (records that were not are named at the end).
    The plots are inline SVG written here; the page loads nothing (no
    script, no font, no image, no style sheet from elsewhere), so it reads
    offline, archives as one file and prints as it shows. */
juce::String reportHtmlPage (const InspectionReport& report, const HtmlPageFacts& facts);

} // namespace kestrom
