#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kestrom
{

/** One axis of a plot: its title with the unit, its range, linear or
    logarithmic, and the ticks that carry labels. */
struct PlotAxis
{
    struct Tick
    {
        double value;
        juce::String label;     // empty: a minor tick, a grid line without a label
    };

    juce::String title;         // "Frequency (Hz)", "Level (dB)"
    double low = 0.0;
    double high = 1.0;
    bool logarithmic = false;
    std::vector<Tick> ticks;

    /** A linear axis over [low, high] with ticks at steps of 1, 2 or 5 times
        a power of ten, about `aimTicks` of them. */
    static PlotAxis linear (const juce::String& title, double low, double high, int aimTicks = 6);

    /** A linear axis that holds every finite value, widened to at least
        `minimumSpan`, with some room above and below. */
    static PlotAxis fitted (const juce::String& title, const std::vector<double>& values,
                            double minimumSpan, int aimTicks = 6);

    /** A logarithmic frequency axis in Hz: a grid line at every decade and at
        2 .. 9 times it, labels at 1, 2 and 5 times each decade (20, 50, 100,
        200, 500, 1k, ..., 20k). */
    static PlotAxis frequency (double lowHz = 20.0, double highHz = 20000.0);

    /** A logarithmic axis with the given ticks, each labelled with its value. */
    static PlotAxis logarithmicWithTicks (const juce::String& title, double low, double high,
                                          const std::vector<double>& ticks);
};

/** A point of a series; a y that is not finite breaks the line there. */
struct PlotPoint
{
    double x;
    double y;
};

/** One plot written as inline SVG. Everything a reader sees is in the SVG
    text itself (no script, no external file), so the page it sits in
    prints and archives as it is. The elements carry what a test needs to
    check the drawing: every tick line its `data-value`, every series its
    `data-series` name; series points are SVG polyline vertices in the
    plot's own coordinates. Used on one thread at a time. */
class SvgPlot
{
public:
    SvgPlot (const juce::String& id, PlotAxis x, PlotAxis y);

    /** A line through the points; a non-finite y starts a new stretch. */
    void addLine (const juce::String& name, const std::vector<PlotPoint>& points, const juce::String& colour, bool dashed = false);

    /** Dots at the points, for sparse measurements. */
    void addDots (const juce::String& name, const std::vector<PlotPoint>& points, const juce::String& colour);

    /** Bars from the bottom of the plot up to each point's y. */
    void addBars (const juce::String& name, const std::vector<PlotPoint>& points, double width, const juce::String& colour);

    /** A shaded stretch of x (from, to) of one kind, e.g. "invalid"; the
        legend names each kind once with `legend`. */
    void addStretch (double fromX, double toX, const juce::String& kind, const juce::String& legend);

    /** A vertical line at x with a short label at its top. */
    void addMarker (double x, const juce::String& label, const juce::String& colour);

    /** A horizontal line at y with a short label at its right end. */
    void addLevel (double y, const juce::String& label, const juce::String& colour);

    /** A filled rectangle in data coordinates, for heat maps; `fill` is a
        CSS colour and `value` goes into its data-value. */
    void addCell (double x0, double x1, double y0, double y1, const juce::String& fill, double value,
                  const juce::String& tooltip);

    /** The SVG element, with a legend of the named series. */
    juce::String toSvg() const;

    /** CSS colour number `index` of a palette that stays apart for people
        with the common colour-vision deficiencies; it repeats after eight. */
    static juce::String colour (int index);

private:
    double pixelX (double x) const;
    double pixelY (double y) const;
    juce::String axesSvg() const;

    juce::String id;
    PlotAxis xAxis, yAxis;
    juce::String underlay;      // cells and stretches, drawn beneath the grid
    juce::String content;       // series and markers, drawn above it
    juce::StringArray legendNames;
    std::vector<juce::String> legendSwatches;
    juce::StringArray stretchKinds;
    int markers = 0;            // markers so far: their labels are staggered so that neighbours stay readable
};

/** Text made safe inside XML and HTML. */
juce::String escapeXml (const juce::String& text);

} // namespace kestrom
