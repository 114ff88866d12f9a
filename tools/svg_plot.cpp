/*
 * Builds small SVG charts as text. The PlotAxis factories produce a range with ticks: linear axes
 * use 1-2-5 steps, and logarithmic axes use either every 1 to 9 multiple of each decade or ticks
 * the caller gives. An SvgPlot maps values into a fixed 760-wide viewBox through pixelX and
 * pixelY. Its add methods append markup to two buffers, underlay for stretches and cells and
 * content for series, markers and levels, and collect legend names and swatches in matching order.
 * toSvg then stacks the underlay, the axes, the content and the legend, clipping both buffers to
 * the plot area and growing the height to fit the legend rows.
 */
#include "tools/svg_plot.h"

#include <algorithm>
#include <cmath>

namespace kestrom
{

namespace
{

// The plot's own coordinates (the SVG viewBox); the page scales it to its width.
constexpr double plotWidth = 760.0;
constexpr double areaLeft = 70.0;           // room for the y labels and title
constexpr double areaTop = 14.0;
constexpr double areaWidth = 670.0;
constexpr double areaHeight = 240.0;
constexpr double xLabelGap = 16.0;          // from the axis down to the x tick labels
constexpr double xTitleGap = 36.0;          // from the axis down to the x title
constexpr double legendGap = 54.0;          // from the axis down to the first legend row
constexpr double legendRowHeight = 18.0;
constexpr double legendCharWidth = 6.6;     // about one character of the 12 px legend text
constexpr double farOutside = 1.0e4;        // pixel positions are held within this, so that floors stay drawable
constexpr int markerLabelRows = 3;
constexpr double minimumLabelGap = 34.0;    // x labels closer than this to the previous one are left out (their grid line stays)          // marker labels are staggered over this many rows

juce::String px (double value)
{
    // Clamping keeps coordinates far outside the area, such as those of floor values, as finite
    // numbers that a viewer can still draw and clip; two decimals are plenty at this scale.
    return juce::String (std::clamp (value, -farOutside, farOutside), 2);
}

/** A tick label of a frequency axis: 20, 500, 1k, 2.5k, 20k. */
juce::String hertzLabel (double hz)
{
    if (hz >= 1000.0)
    {
        const double k = hz / 1000.0;
        // Whole kilohertz drop the decimal, so 2000 reads "2k" and 2500 reads "2.5k".
        return (std::abs (k - std::round (k)) < 1.0e-9 ? juce::String ((int) std::round (k)) : juce::String (k, 1)) + "k";
    }

    return juce::String ((int) std::round (hz));
}

/** A tick label of a linear axis: as many decimals as the step needs. */
juce::String linearLabel (double value, double step)
{
    // For example, step 0.2 gives ceil(0.699) = 1 decimal and step 0.05 gives 2. The small epsilon
    // keeps an exact power of ten such as 0.1 from rounding up to an extra decimal.
    const int decimals = step >= 1.0 ? 0 : (int) std::ceil (-std::log10 (step) - 1.0e-9);
    auto text = decimals == 0 ? juce::String ((long long) std::llround (value)) : juce::String (value, decimals);

    // Strips the sign from a negative zero such as "-0.0", as the report text does.
    if (text.startsWith ("-") && text.substring (1).containsOnly ("0."))
        text = text.substring (1);

    // Replaces the hyphen with the typographic minus sign U+2212 for display.
    return text.replace ("-", juce::String::charToString ((juce::juce_wchar) 0x2212));
}

double niceStep (double span, int aimTicks)
{
    // The step is the smallest of 1, 2, 5 or 10 times the decade of span/aimTicks that covers the
    // raw step: span 37 with 5 ticks gives raw 7.4, decade 1, step 10.
    const double raw = span / std::max (1, aimTicks);
    const double decade = std::pow (10.0, std::floor (std::log10 (raw)));

    for (const double factor : { 1.0, 2.0, 5.0, 10.0 })
        if (factor * decade >= raw)
            return factor * decade;

    return 10.0 * decade;
}

const char* const palette[] = {
    "#0072b2",  // blue
    "#d55e00",  // vermillion
    "#009e73",  // green
    "#cc79a7",  // reddish purple
    "#e69f00",  // orange
    "#56b4e9",  // sky blue
    "#333333",  // near black
    "#8c6d1f",  // brown
};

} // namespace

PlotAxis PlotAxis::linear (const juce::String& title, double low, double high, int aimTicks)
{
    PlotAxis axis;
    axis.title = title;
    axis.low = low;
    // A reversed or empty range becomes one unit wide, so the step and the pixel mapping never
    // divide by zero.
    axis.high = high > low ? high : low + 1.0;

    const double step = niceStep (axis.high - axis.low, aimTicks);

    // Ticks start at the first multiple of the step at or above low; the tolerances keep multiples
    // that floating point lands just beside, and values next to zero snap to exactly 0.
    for (double v = std::ceil (axis.low / step - 1.0e-9) * step; v <= axis.high + step * 1.0e-9; v += step)
        axis.ticks.push_back ({ std::abs (v) < step * 1.0e-9 ? 0.0 : v, linearLabel (v, step) });

    return axis;
}

PlotAxis PlotAxis::fitted (const juce::String& title, const std::vector<double>& values, double minimumSpan, int aimTicks)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;

    // Non-finite values are skipped, and if none are finite the range is centred on 0.
    for (const double v : values)
        if (std::isfinite (v))
        {
            low = std::min (low, v);
            high = std::max (high, v);
        }

    if (! std::isfinite (low))
    {
        low = -minimumSpan / 2.0;
        high = minimumSpan / 2.0;
    }

    // A range narrower than the minimum is widened around its middle.
    if (high - low < minimumSpan)
    {
        const double middle = (high + low) / 2.0;
        low = middle - minimumSpan / 2.0;
        high = middle + minimumSpan / 2.0;
    }

    // Round outwards to the tick step, so that the frame sits on grid lines.
    const double step = niceStep (high - low, aimTicks);
    // The 0.05-step margin pushes even an edge that sits on a grid line out by a step: values 0 to
    // 10 with step 2 become -2 to 12.
    low = std::floor (low / step - 0.05) * step;
    high = std::ceil (high / step + 0.05) * step;
    return linear (title, low, high, aimTicks);
}

PlotAxis PlotAxis::frequency (double lowHz, double highHz)
{
    PlotAxis axis;
    axis.title = "Frequency (Hz)";
    axis.low = lowHz;
    axis.high = highHz;
    axis.logarithmic = true;

    // Begins at the decade at or below lowHz and walks through multiples 1 to 9 of each decade;
    // only 1, 2 and 5 get labels, so 20 Hz to 20 kHz is labelled 20, 50, 100, 200, 500, 1k and so
    // on up to 20k.
    for (double decade = std::pow (10.0, std::floor (std::log10 (lowHz))); decade <= highHz; decade *= 10.0)
        for (int m = 1; m <= 9; ++m)
        {
            const double hz = m * decade;

            if (hz >= lowHz * (1.0 - 1.0e-9) && hz <= highHz * (1.0 + 1.0e-9))
                axis.ticks.push_back ({ hz, m == 1 || m == 2 || m == 5 ? hertzLabel (hz) : juce::String() });
        }

    return axis;
}

PlotAxis PlotAxis::logarithmicWithTicks (const juce::String& title, double low, double high, const std::vector<double>& ticks)
{
    PlotAxis axis;
    axis.title = title;
    axis.low = low;
    axis.high = high;
    axis.logarithmic = true;

    // Every given tick is labelled with its rounded whole value, so all of them count as major
    // when drawn.
    for (const double t : ticks)
        axis.ticks.push_back ({ t, juce::String ((long long) std::llround (t)) });

    return axis;
}

SvgPlot::SvgPlot (const juce::String& plotId, PlotAxis x, PlotAxis y)
    : id (plotId), xAxis (std::move (x)), yAxis (std::move (y))
{
}

juce::String SvgPlot::colour (int index)
{
    const int count = (int) std::size (palette);
    // The double modulo keeps negative indices in range: -1 gives the last colour, and 8 wraps
    // back to the first.
    return palette[(size_t) ((index % count + count) % count)];
}

double SvgPlot::pixelX (double x) const
{
    // On a log axis the position is the fraction of the log distance: on 20 Hz to 20 kHz, 632 Hz
    // lies at about 0.5, i.e. x 405.
    const double t = xAxis.logarithmic ? std::log (x / xAxis.low) / std::log (xAxis.high / xAxis.low)
                                       : (x - xAxis.low) / (xAxis.high - xAxis.low);
    return areaLeft + t * areaWidth;
}

double SvgPlot::pixelY (double y) const
{
    const double t = yAxis.logarithmic ? std::log (y / yAxis.low) / std::log (yAxis.high / yAxis.low)
                                       : (y - yAxis.low) / (yAxis.high - yAxis.low);
    // Inverted because SVG y grows downwards: low maps to the bottom edge at 254 and high to the
    // top at 14.
    return areaTop + (1.0 - t) * areaHeight;
}

void SvgPlot::addLine (const juce::String& name, const std::vector<PlotPoint>& points, const juce::String& stroke, bool dashed)
{
    juce::String vertices;
    int count = 0;

    const auto flush = [&]
    {
        if (count > 0)
            content << "<polyline class=\"series\" data-series=\"" << escapeXml (name) << "\" points=\"" << vertices.trimEnd()
                    << "\" fill=\"none\" stroke=\"" << stroke << "\" stroke-width=\"2\" stroke-linejoin=\"round\""
                    << (dashed ? " stroke-dasharray=\"7 4\"" : "") << "/>\n";
        vertices.clear();
        count = 0;
    };

    for (const auto& p : points)
    {
        // An unplottable point ends the current polyline, so a gap in the data shows as a break
        // instead of a bridging segment.
        if (! std::isfinite (p.x) || ! std::isfinite (p.y) || (xAxis.logarithmic && p.x <= 0.0))
        {
            flush();
            continue;
        }

        vertices << px (pixelX (p.x)) << "," << px (pixelY (p.y)) << " ";
        ++count;
    }

    flush();
    // Each series adds one name and one swatch, keeping the two legend lists index-aligned for
    // toSvg.
    legendNames.add (name);
    legendSwatches.push_back ("<line x1=\"0\" y1=\"-4\" x2=\"18\" y2=\"-4\" stroke=\"" + stroke + "\" stroke-width=\"2\""
                              + (dashed ? " stroke-dasharray=\"7 4\"" : "") + "/>");
}

void SvgPlot::addDots (const juce::String& name, const std::vector<PlotPoint>& points, const juce::String& fill)
{
    content << "<g class=\"series\" data-series=\"" << escapeXml (name) << "\" fill=\"" << fill << "\">\n";

    for (const auto& p : points)
        if (std::isfinite (p.x) && std::isfinite (p.y) && ! (xAxis.logarithmic && p.x <= 0.0))
            content << "<circle cx=\"" << px (pixelX (p.x)) << "\" cy=\"" << px (pixelY (p.y)) << "\" r=\"3.5\"/>\n";

    content << "</g>\n";
    legendNames.add (name);
    legendSwatches.push_back ("<circle cx=\"9\" cy=\"-4\" r=\"3.5\" fill=\"" + fill + "\"/>");
}

void SvgPlot::addBars (const juce::String& name, const std::vector<PlotPoint>& points, double width, const juce::String& fill)
{
    const double bottom = areaTop + areaHeight;
    content << "<g class=\"series\" data-series=\"" << escapeXml (name) << "\" fill=\"" << fill << "\">\n";

    for (const auto& p : points)
    {
        if (! std::isfinite (p.x) || ! std::isfinite (p.y))
            continue;

        // The width is in data units, centred on x; on a log axis the bar is therefore not
        // symmetric in pixels.
        const double left = pixelX (p.x - width / 2.0);
        const double right = pixelX (p.x + width / 2.0);
        // Clamping the top to the area makes a value below the axis a zero-height bar and a value
        // above it a full-height bar.
        const double top = std::clamp (pixelY (p.y), areaTop, bottom);
        content << "<rect x=\"" << px (left) << "\" y=\"" << px (top) << "\" width=\"" << px (right - left)
                << "\" height=\"" << px (bottom - top) << "\"/>\n";
    }

    content << "</g>\n";
    legendNames.add (name);
    legendSwatches.push_back ("<rect x=\"2\" y=\"-10\" width=\"14\" height=\"10\" fill=\"" + fill + "\"/>");
}

void SvgPlot::addStretch (double fromX, double toX, const juce::String& kind, const juce::String& legend)
{
    // The stretch is cut to the plot area, and nothing is drawn if it lies entirely outside.
    const double left = std::max (areaLeft, pixelX (fromX));
    const double right = std::min (areaLeft + areaWidth, pixelX (toX));

    if (right > left)
        underlay << "<rect class=\"stretch " << escapeXml (kind) << "\" data-from=\"" << fromX << "\" data-to=\"" << toX
                 << "\" x=\"" << px (left) << "\" y=\"" << px (areaTop) << "\" width=\"" << px (right - left)
                 << "\" height=\"" << px (areaHeight) << "\"/>\n";

    // Each kind appears in the legend only once, however many stretches it has.
    if (! stretchKinds.contains (kind))
    {
        stretchKinds.add (kind);
        legendNames.add (legend);
        legendSwatches.push_back ("<rect class=\"stretch " + escapeXml (kind) + "\" x=\"2\" y=\"-11\" width=\"14\" height=\"12\"/>");
    }
}

void SvgPlot::addMarker (double x, const juce::String& label, const juce::String& stroke)
{
    // Markers outside the x range are dropped, whichever way round low and high are.
    if (! std::isfinite (x) || x < std::min (xAxis.low, xAxis.high) || x > std::max (xAxis.low, xAxis.high))
        return;

    const double at = pixelX (x);
    // Labels cycle through three rows 13 px apart, so neighbouring markers do not overprint each
    // other; the fourth marker goes back to the first row.
    const int row = markers++ % markerLabelRows;
    content << "<g class=\"marker\" data-value=\"" << x << "\"><line x1=\"" << px (at) << "\" y1=\"" << px (areaTop)
            << "\" x2=\"" << px (at) << "\" y2=\"" << px (areaTop + areaHeight) << "\" stroke=\"" << stroke
            << "\" stroke-width=\"1.2\" stroke-dasharray=\"3 3\"/><text x=\"" << px (at + 3.0) << "\" y=\""
            << px (areaTop + 12.0 + 13.0 * row) << "\" fill=\"" << stroke << "\" class=\"marker-label\">"
            << escapeXml (label) << "</text></g>\n";
}

void SvgPlot::addLevel (double y, const juce::String& label, const juce::String& stroke)
{
    if (! std::isfinite (y) || y < std::min (yAxis.low, yAxis.high) || y > std::max (yAxis.low, yAxis.high))
        return;

    const double at = pixelY (y);
    content << "<g class=\"level\" data-value=\"" << y << "\"><line x1=\"" << px (areaLeft) << "\" y1=\"" << px (at)
            << "\" x2=\"" << px (areaLeft + areaWidth) << "\" y2=\"" << px (at) << "\" stroke=\"" << stroke
            << "\" stroke-width=\"1.2\" stroke-dasharray=\"3 3\"/><text x=\"" << px (areaLeft + areaWidth - 4.0)
            << "\" y=\"" << px (at - 4.0) << "\" fill=\"" << stroke << "\" text-anchor=\"end\" class=\"marker-label\">"
            << escapeXml (label) << "</text></g>\n";
}

void SvgPlot::addCell (double x0, double x1, double y0, double y1, const juce::String& fill, double value,
                       const juce::String& tooltip)
{
    const double left = pixelX (x0), right = pixelX (x1);
    // y1 maps to the top because the y axis is inverted; min and abs then handle corners given in
    // either order.
    const double top = pixelY (y1), bottom = pixelY (y0);
    underlay << "<rect class=\"cell\" data-value=\"" << value << "\" x=\"" << px (std::min (left, right)) << "\" y=\""
             << px (std::min (top, bottom)) << "\" width=\"" << px (std::abs (right - left)) << "\" height=\""
             << px (std::abs (bottom - top)) << "\" fill=\"" << fill << "\"><title>" << escapeXml (tooltip)
             << "</title></rect>\n";
}

juce::String SvgPlot::axesSvg() const
{
    const double bottom = areaTop + areaHeight;
    const double right = areaLeft + areaWidth;
    juce::String svg;

    double lastLabelX = -farOutside;

    for (const auto& tick : xAxis.ticks)
    {
        const double at = pixelX (tick.value);
        // A labelled x tick closer than minimumLabelGap to the last labelled one loses its label
        // and long mark but keeps its grid line; y labels are never thinned.
        const bool major = tick.label.isNotEmpty() && at - lastLabelX >= minimumLabelGap;

        if (major)
            lastLabelX = at;

        svg << "<line class=\"tick-x" << (major ? " major" : " minor") << "\" data-value=\"" << tick.value << "\" x1=\""
            << px (at) << "\" y1=\"" << px (areaTop) << "\" x2=\"" << px (at) << "\" y2=\"" << px (bottom + (major ? 4.0 : 0.0))
            << "\"/>\n";

        if (major)
            svg << "<text class=\"tick-label\" x=\"" << px (at) << "\" y=\"" << px (bottom + xLabelGap)
                << "\" text-anchor=\"middle\">" << escapeXml (tick.label) << "</text>\n";
    }

    for (const auto& tick : yAxis.ticks)
    {
        const double at = pixelY (tick.value);
        const bool major = tick.label.isNotEmpty();
        svg << "<line class=\"tick-y" << (major ? " major" : " minor") << "\" data-value=\"" << tick.value << "\" x1=\""
            << px (areaLeft - (major ? 4.0 : 0.0)) << "\" y1=\"" << px (at) << "\" x2=\"" << px (right) << "\" y2=\""
            << px (at) << "\"/>\n";

        if (major)
            svg << "<text class=\"tick-label\" x=\"" << px (areaLeft - 7.0) << "\" y=\"" << px (at + 4.0)
                << "\" text-anchor=\"end\">" << escapeXml (tick.label) << "</text>\n";
    }

    svg << "<rect class=\"frame\" x=\"" << px (areaLeft) << "\" y=\"" << px (areaTop) << "\" width=\"" << px (areaWidth)
        << "\" height=\"" << px (areaHeight) << "\"/>\n"
        << "<text class=\"axis-title\" x=\"" << px (areaLeft + areaWidth / 2.0) << "\" y=\"" << px (bottom + xTitleGap)
        << "\" text-anchor=\"middle\">" << escapeXml (xAxis.title) << "</text>\n"
        << "<text class=\"axis-title\" transform=\"translate(16," << px (areaTop + areaHeight / 2.0)
        << ") rotate(-90)\" text-anchor=\"middle\">" << escapeXml (yAxis.title) << "</text>\n";
    return svg;
}

juce::String SvgPlot::toSvg() const
{
    // The legend flows in rows below the x title; the SVG grows to hold it.
    juce::String legend;
    double x = areaLeft, row = 0.0;

    for (int i = 0; i < legendNames.size(); ++i)
    {
        // Width estimate: a 26 px swatch and gap, 6.6 px per character and 18 px spacing, so
        // "Level" takes 26 + 33 + 18 = 77 px.
        const double width = 26.0 + legendCharWidth * legendNames[i].length() + 18.0;

        // Wraps only when the row already holds an item, so a name too long for the width still
        // gets a row of its own.
        if (x + width > plotWidth && x > areaLeft)
        {
            x = areaLeft;
            row += 1.0;
        }

        legend << "<g class=\"legend-item\" transform=\"translate(" << px (x) << ","
               << px (areaTop + areaHeight + legendGap + row * legendRowHeight) << ")\">" << legendSwatches[(size_t) i]
               << "<text x=\"24\" y=\"0\">" << escapeXml (legendNames[i]) << "</text></g>\n";
        x += width;
    }

    // Without a legend the height is 14 + 240 + 54 - 12 = 296; with one row of legend it is 14 +
    // 240 + 54 + 8 = 316.
    const double height = areaTop + areaHeight + legendGap + (legendNames.isEmpty() ? -12.0 : row * legendRowHeight + 8.0);
    const auto clipId = id + "-area";

    juce::String svg;
    // The underlay is drawn below the axes' grid lines and the content above them, both clipped to
    // the area by an id built from the plot's id.
    svg << "<svg class=\"plot\" id=\"" << escapeXml (id) << "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "
        << px (plotWidth) << " " << px (height) << "\" data-x-log=\"" << (xAxis.logarithmic ? 1 : 0) << "\" data-y-log=\""
        << (yAxis.logarithmic ? 1 : 0) << "\">\n"
        << "<defs><clipPath id=\"" << escapeXml (clipId) << "\"><rect x=\"" << px (areaLeft) << "\" y=\"" << px (areaTop)
        << "\" width=\"" << px (areaWidth) << "\" height=\"" << px (areaHeight) << "\"/></clipPath></defs>\n"
        << "<g clip-path=\"url(#" << escapeXml (clipId) << ")\">\n" << underlay << "</g>\n"
        << axesSvg()
        << "<g clip-path=\"url(#" << escapeXml (clipId) << ")\">\n" << content << "</g>\n"
        << legend
        << "</svg>\n";
    return svg;
}

juce::String escapeXml (const juce::String& text)
{
    // The ampersand is replaced first so that the entities added afterwards are not escaped a
    // second time.
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;").replace ("'", "&#39;");
}

} // namespace kestrom
