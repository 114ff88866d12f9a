// The HTML page as text: which records get plots, what the page refers to,
// and what the series hold. How it renders is checked in a real browser
// (html_page_browser_test.cpp).

#include "tools/report_html.h"
#include "tools/filled_report.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrom
{

namespace
{

// Page facts with a valid EQ fit of one band, an overall gain of 2 dB and a fit error of 0.31 dB.
// The headline prints that error as "0.31 dB rms".
HtmlPageFacts factsWithFit()
{
    HtmlPageFacts facts;
    facts.pluginName = "Fixture";
    facts.sampleRate = filled::rate;
    facts.eqFit.valid = true;
    facts.eqFit.gainDb = 2.0f;
    facts.eqFit.bands = { { 0, 1000.0f, 4.0f, 0.7f } };
    facts.eqFit.rmsDb = 0.31f;
    return facts;
}

// Counts non-overlapping matches: each search resumes at the end of the last match, so "aaaa"
// holds "aa" twice.
int count (const juce::String& text, const juce::String& part)
{
    int n = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + part.length(), part))
        ++n;
    return n;
}

/** Dots drawn for data: the circles of the series groups (the legend has its own). */
int dots (const juce::String& svg)
{
    // For each series group, counts the circles up to the first "</g>" after its start. Legend
    // circles outside these groups are not counted.
    int n = 0;
    for (int at = svg.indexOf ("<g class=\"series\""); at >= 0; at = svg.indexOf (at + 1, "<g class=\"series\""))
        n += count (svg.substring (at, svg.indexOf (at, "</g>")), "<circle");
    return n;
}

/** The SVG element of one plot, empty when the page has none of that id. */
juce::String plotSvg (const juce::String& page, const juce::String& id)
{
    // The slice runs from the plot's opening tag up to, but not including, its "</svg>".
    const int start = page.indexOf ("<svg class=\"plot\" id=\"" + id + "\"");
    return start < 0 ? juce::String() : page.substring (start, page.indexOf (start, "</svg>"));
}

// Removing one record's measurement must drop exactly that record's plots and name it as
// unmeasured, while every other plot stays.
TEST (ReportHtml, EachRecordHasItsPlotsOnlyWhenMeasured)
{
    struct Case
    {
        const char* record;                             // as the page names it when it is missing
        std::vector<const char*> plots;
        std::function<void (InspectionReport&)> unmeasure;
    };

    // Each unmeasure lambda clears the flag or count the page uses to decide whether that record
    // was measured.
    const Case cases[] = {
        { "the transfer with pink noise", { "magnitude", "phase", "coherence" }, [] (auto& r) { r.measured = false; } },
        { "the test sine", { "harmonics", "sine-spectrum" },
          [] (auto& r) { r.analysis.harmonicsValid = false; r.analysis.sineMeasured = false; } },
        { "the level sweep", { "level-sweep", "transfer-shape" },
          [] (auto& r) { r.analysis.levelCount = 0; std::fill (std::begin (r.analysis.shapeValid), std::end (r.analysis.shapeValid), 0); } },
        { "the oscilloscope trace", { "trace" }, [] (auto& r) { r.analysis.traceLength = 0; } },
        { "the step response", { "dynamics" }, [] (auto& r) { r.dynamics.measured = false; } },
        { "the sidechain key", { "key-sweep", "key-timing" }, [] (auto& r) { r.key.measured = false; } },
        { "the distortion sweep", { "distortion" }, [] (auto& r) { r.distortion.done = 0; } },
        { "the level map", { "level-map" }, [] (auto& r) { r.levelMap.bandsDone = 0; } },
        { "the setting sweep", { "setting-curves" }, [] (auto& r) { r.settingIndex = -1; } },
        { "the program material", { "program-magnitude", "program-phase", "program-coherence", "program-output", "program-level-sweep",
                                    "program-transfer-shape" },
          [] (auto& r) { r.programValid = false; } },
        { "the Hammerstein model", { "hammerstein-branches", "hammerstein-harmonics" }, [] (auto& r) { r.hammerstein.measured = false; } },
        { "the reverb decay", { "reverb-decay", "reverb-bands" }, [] (auto& r) { r.reverb.measured = false; } },
        { "the processing load", { "processing-load" }, [] (auto& r) { r.processing.measured = false; } },
    };

    // The filled report measures every record, so the full page is the baseline for plot counts.
    const auto full = filled::report();
    const auto fullPage = reportHtmlPage (*full, factsWithFit());
    EXPECT_FALSE (fullPage.contains ("Not measured")) << "every record of the filled report is measured";

    for (const auto& c : cases)
    {
        for (const char* plot : c.plots)
            EXPECT_TRUE (plotSvg (fullPage, plot).isNotEmpty()) << plot << " missing from the full page";

        // A fresh report per case keeps one case's cleared flags out of the next.
        auto report = filled::report();
        c.unmeasure (*report);
        const auto page = reportHtmlPage (*report, factsWithFit());

        for (const char* plot : c.plots)
            EXPECT_TRUE (plotSvg (page, plot).isEmpty()) << plot << " shown although " << c.record << " was not measured";

        // Only the paragraph after "Not measured in this run:" is searched, so a record named
        // elsewhere on the page does not count.
        EXPECT_TRUE (page.fromFirstOccurrenceOf ("Not measured in this run:", false, false).upToFirstOccurrenceOf ("</p>", false, false)
                         .contains (c.record))
            << c.record << " not named as unmeasured";
        // The SVG count drops by exactly that record's plots; for example, the program material
        // removes six.
        EXPECT_EQ (count (page, "<svg "), count (fullPage, "<svg ") - (int) c.plots.size()) << c.record << ": other plots stay";
    }

    // A report as the worker sends it before anything is measured: the table alone.
    const auto empty = std::make_unique<InspectionReport>();
    // Default report and facts give no plots at all, only the headline table.
    const auto emptyPage = reportHtmlPage (*empty, HtmlPageFacts());
    EXPECT_EQ (count (emptyPage, "<svg "), 0);
    EXPECT_TRUE (emptyPage.contains ("id=\"headline\""));
}

TEST (ReportHtml, NeedsNothingBesideItAndEscapesNames)
{
    auto report = filled::report();
    report->settingName = "Gain <b>&\"";
    report->programName = "</section><script>alert(1)</script>.wav";
    auto facts = factsWithFit();
    facts.pluginName = "A&B <Compressor>";
    const auto page = reportHtmlPage (*report, facts);

    // Nothing is fetched: no script, no link, no image, no frame, no style
    // sheet or font from elsewhere. url() only names the page's own clip paths.
    for (const char* reference : { "<script", "<link", "<img", "<iframe", "<object", "<embed", "src=", "href=", "@import",
                                   "https:", "@font-face" })
        EXPECT_FALSE (page.containsIgnoreCase (reference)) << reference;

    // Every url( reference must be a fragment, url(#…), pointing inside the page.
    EXPECT_EQ (count (page, "url("), count (page, "url(#"));
    // The SVG namespace attribute is the one permitted occurrence of "http:".
    EXPECT_EQ (count (page.replace ("xmlns=\"http://www.w3.org/2000/svg\"", ""), "http:"), 0) << "only the SVG namespace name";

    // &, <, > and " in names appear as entities in the title, the heading and the setting and
    // program names.
    EXPECT_TRUE (page.contains ("<title>A&amp;B &lt;Compressor&gt; &middot; Kestrom Bench</title>"));
    EXPECT_TRUE (page.contains ("<h1>A&amp;B &lt;Compressor&gt;</h1>"));
    EXPECT_TRUE (page.contains ("Gain &lt;b&gt;&amp;&quot;"));
    EXPECT_TRUE (page.contains ("&lt;/section&gt;&lt;script&gt;alert(1)&lt;/script&gt;.wav"));
    EXPECT_TRUE (page.startsWith ("<!DOCTYPE html>"));
    EXPECT_TRUE (page.contains ("<meta charset=\"utf-8\">"));
    EXPECT_TRUE (page.contains ("@media print"));
}

TEST (ReportHtml, HeadlineTableLeadsWithTheEqSentence)
{
    const auto report = filled::report();
    auto facts = factsWithFit();
    // Two fitted sections replace the single band; the page describes them as a high-pass at 30 Hz
    // and a 2 dB cut low shelf below 120 Hz.
    facts.eqFit.bands = { { 3, 30.0f, 0.0f, 0.707f }, { 1, 120.0f, -2.0f, 0.707f } };
    const auto page = reportHtmlPage (*report, facts);

    const auto table = page.fromFirstOccurrenceOf ("<table class=\"headline\"", false, false).upToFirstOccurrenceOf ("</table>", false, false);
    const auto firstRow = table.upToFirstOccurrenceOf ("</tr>", false, false);
    // The expected sentence is built from UTF-8, since the page writes the minus sign as a
    // non-ASCII character.
    EXPECT_TRUE (firstRow.contains (juce::CharPointer_UTF8 ("Like a high-pass at 30 Hz and a \xe2\x88\x92" "2.0 dB low shelf below 120 Hz.")))
        << firstRow;
    EXPECT_TRUE (firstRow.contains (juce::CharPointer_UTF8 ("0.31 dB rms"))) << firstRow;
    // The headline table must come before the first plot.
    EXPECT_LT (page.indexOf ("id=\"headline\""), page.indexOf ("<svg ")) << "the table stands above the plots";

    for (const auto& row : { "Latency", "Loudness gain", "THD, THD+N", "Dynamics", "Sidechain key", "Reverb", "Full pass" })
        EXPECT_TRUE (table.contains (row)) << row;

    // A default fit is invalid and reads "Not fitted"; a valid fit with no sections reads "Flat.".
    facts.eqFit = {};
    EXPECT_TRUE (reportHtmlPage (*report, facts).contains ("Not fitted")) << "an invalid fit says so";

    facts.eqFit.valid = true;
    EXPECT_TRUE (reportHtmlPage (*report, facts).contains (">Flat.</span>")) << "a fit without sections";
}

TEST (ReportHtml, SeriesFollowTheirFlagsAndCounts)
{
    const auto report = filled::report();
    const auto page = reportHtmlPage (*report, factsWithFit());

    // Magnitude: one line on each side of the invalid stretch, which is shaded
    // once; the line holds exactly the valid points.
    const auto magnitude = plotSvg (page, "magnitude");
    EXPECT_EQ (count (magnitude, "data-series=\"magnitude\""), 2);
    EXPECT_EQ (count (magnitude, "class=\"stretch invalid\" data-from"), 1);
    // The invalid stretch is inclusive at both ends, so a stretch from 10 to 19 removes 10 grid
    // points.
    const int validPoints = gridPoints - (filled::invalidTo - filled::invalidFrom + 1);
    int vertices = 0;
    // Walks every magnitude polyline and adds up the space-separated vertices of its points
    // attribute across both lines.
    for (auto rest = magnitude; rest.contains ("data-series=\"magnitude\" points=\"");)
    {
        rest = rest.fromFirstOccurrenceOf ("data-series=\"magnitude\" points=\"", false, false);
        vertices += juce::StringArray::fromTokens (rest.upToFirstOccurrenceOf ("\"", false, false), " ", "").size();
    }
    EXPECT_EQ (vertices, validPoints);
    EXPECT_EQ (count (magnitude, "data-series=\"EQ fit\""), 1) << "the fit runs through the invalid stretch";

    // Counted records show only what was filled.
    EXPECT_EQ (dots (plotSvg (page, "distortion")), report->distortion.done);
    // One cell is drawn per measured band and level, so the count is bands done times
    // levelMapLevels.
    EXPECT_EQ (count (plotSvg (page, "level-map"), "class=\"cell\""), report->levelMap.bandsDone * levelMapLevels);
    EXPECT_EQ (dots (plotSvg (page, "key-sweep")), keySteps);
    EXPECT_EQ (count (plotSvg (page, "setting-curves"), "data-series=\""), report->settingDone);
    EXPECT_EQ (count (plotSvg (page, "hammerstein-branches"), "data-series=\"power "), report->hammerstein.harmonics);
    // Each valid band shows one dot for RT and one for EDT.
    EXPECT_EQ (dots (plotSvg (page, "reverb-bands")), 2 * 9) << "RT and EDT of the nine valid bands";
    EXPECT_EQ (dots (plotSvg (page, "processing-load")), report->processing.sizeCount);

    // The dynamics markers stand where the times say.
    const auto dynamics = plotSvg (page, "dynamics");
    // The markers carry their times as data-value attributes, so their placement is checked by
    // these values.
    for (const char* value : { "data-value=\"1.012\"", "data-value=\"1.03\"", "data-value=\"2.65\"", "data-value=\"2.9\"" })
        EXPECT_TRUE (dynamics.contains (value)) << value;

    // Frequency axes: decades labelled, 1, 2 and 5 times each decade.
    for (const char* label : { ">20<", ">50<", ">100<", ">200<", ">500<", ">1k<", ">2k<", ">5k<", ">10k<", ">20k<" })
        EXPECT_TRUE (magnitude.contains (label)) << label;
    EXPECT_TRUE (magnitude.contains ("Frequency (Hz)"));
    EXPECT_TRUE (magnitude.contains ("Magnitude (dB)"));
}

} // namespace
} // namespace kestrom
