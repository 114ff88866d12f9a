/*
 * Turns an InspectionReport into one standalone HTML page. reportHtmlPage writes a title and a
 * headline table of the key figures, then one section per record. Each section comes from a
 * builder that turns the report's fixed arrays into PlotPoint curves, draws them as inline SVG
 * through SvgPlot, and wraps the result with figure() and section(). The formatting helpers write
 * numbers with a typographic minus and turn floor values and negative times into words. Grid
 * curves carry per-point flags, and a point whose flag is zero is stored as NaN. Any record that
 * has no content is named in a closing "Not measured" sentence.
 */
#include "tools/report_html.h"
#include "measure/frequency_grid.h"
#include "tools/response_eq.h"
#include "tools/svg_plot.h"

#include <algorithm>
#include <cmath>

namespace kestrom
{

namespace
{

// levelText prints any value at or below this as "below −160", so silence and missing levels never
// show a spurious exact number.
constexpr float floorDb = -160.0f;              // the report's floor for levels that were not there
// This is a sentinel value rather than a display floor: distortionSection drops every point whose
// THD is at or below it.
constexpr float notMeasuredDb = -160.0f;        // distortion points that were not measured hold this
// frameCentreSeconds rounds this to whole samples; at 48 kHz a frame is 96 samples.
constexpr double frameSeconds = 0.002;          // frames of the dynamics and key curves
// The markers and the attack, release and recovery times on the dynamics plot are placed relative
// to these instants. The note under that plot states the same times in words.
constexpr double stepUpSeconds = 1.0;           // the dynamics stimulus: up at 1 s, down at 2.5 s, burst at 4.5 s
constexpr double stepDownSeconds = 2.5;
constexpr double burstSeconds = 4.5;
constexpr double burstEndSeconds = 4.55;        // the burst lasts 50 ms
constexpr double keyOnSeconds = 0.5;            // the key timing test: key on from 0.5 s to 2 s
constexpr double keyOffSeconds = 2.0;
// A gain of ±12 dB or more gets the full blue or red; smaller gains blend toward white in
// proportion.
constexpr double heatRangeDb = 12.0;            // the level map's colours saturate at this gain either way
// Cells reach from centre/1.1225 to centre×1.1225. For a 1 kHz centre that is about 891 Hz to 1122
// Hz, one third-octave in total.
constexpr double thirdOctave = 1.122462048309373;   // 2^(1/6): half a third-octave band either side of a centre
// At 48 kHz the dashed fit is drawn only below 21.6 kHz; grid points above that are NaN.
constexpr double fitTopRatio = 0.45;            // x sample rate: the EQ fit covers the grid below this

/** U+2212 MINUS SIGN: negative numbers on the page are written with it, as in the EQ sentence. */
juce::String minusSign()
{
    // This is the single source of the minus sign used by number(), signedDb() and the heat scale,
    // so every negative figure on the page looks the same.
    return juce::String::charToString ((juce::juce_wchar) 0x2212);
}

// --- numbers as a person reads them -----------------------------------------

/** A number with the typographic minus sign; -0.0 is written 0.0. */
juce::String number (double value, int decimals)
{
    // juce::String rounds to the given number of decimals. The result is then cleaned so that it
    // reads as typeset text.
    auto text = juce::String (value, decimals);

    // A value that rounds to zero can keep its sign, as in "-0.0". When only zeros and a point
    // follow the hyphen, the hyphen is dropped.
    if (text.startsWith ("-") && text.substring (1).containsOnly ("0."))
        text = text.substring (1);

    // Every remaining hyphen becomes U+2212, so −3.5 is written with the typographic minus.
    return text.replace ("-", minusSign());
}

juce::String signedDb (double value, int decimals = 1)
{
    const auto text = number (value, decimals);
    // Adds "+" unless the text is negative or all zeros. So 3 gives "+3.0 dB", 0 gives "0.0 dB"
    // and −1.5 gives "−1.5 dB".
    return (text.startsWith (minusSign()) || text.containsOnly ("0.") ? text : "+" + text) + " dB";
}

juce::String levelText (float value, const char* unit = " dB")
{
    // The floor test runs before any formatting, so −200 and −160 both read "below −160 dB" (or
    // "dBFS" with that unit).
    return value <= floorDb ? juce::String ("below ") + minusSign() + "160" + unit : number (value, 1) + unit;
}

juce::String msText (float value)
{
    // Negative times mark a target that the gain never reached.
    return value < 0.0f ? juce::String ("never reached") : number (value, 1) + " ms";
}

// --- page building ----------------------------------------------------------

juce::String figure (const juce::String& caption, const SvgPlot& plot, const juce::String& note = {})
{
    // Caption and note are inserted as raw HTML. A caller whose text may hold markup characters
    // must escape it first, as dynamicsSection does with its note.
    return "<figure>\n<figcaption>" + caption + "</figcaption>\n" + plot.toSvg()
           + (note.isNotEmpty() ? "<p class=\"note\">" + note + "</p>\n" : juce::String()) + "</figure>\n";
}

juce::String section (const juce::String& id, const juce::String& title, const juce::String& body)
{
    // Only the title is escaped; the id and the body go in as given, so the body must already be
    // HTML.
    return "<section class=\"record\" id=\"" + id + "\">\n<h2>" + escapeXml (title) + "</h2>\n" + body + "</section>\n";
}

juce::String row (const juce::String& label, const juce::String& valueHtml)
{
    // The label is escaped and the value is not, which lets callers pass markup such as the EQ
    // sentence's spans.
    return "<tr><th scope=\"row\">" + escapeXml (label) + "</th><td>" + valueHtml + "</td></tr>\n";
}

/** The points of a grid curve; points whose flag is 0 are left out (NaN). */
std::vector<PlotPoint> gridPoints (const float* values, const std::uint8_t* flags = nullptr)
{
    std::vector<PlotPoint> points;
    // The constant is qualified because, inside this function, the bare name would mean the
    // function itself.
    points.reserve (kestrom::gridPoints);

    for (int j = 0; j < kestrom::gridPoints; ++j)
        points.push_back ({ measure::gridFrequencyHz (j),
                            flags == nullptr || flags[j] != 0 ? (double) values[j] : std::nan ("") });

    return points;
}

std::vector<double> valuesOf (const std::vector<PlotPoint>& points)
{
    std::vector<double> values;

    for (const auto& p : points)
        values.push_back (p.y);

    return values;
}

/** Shades every run of grid points whose flag is 0, over the points' own bands. */
void shadeUnflagged (SvgPlot& plot, const std::uint8_t* flags, const juce::String& kind, const juce::String& legend)
{
    // The loop walks the grid once and finds each maximal run of zero flags. Flags 1,0,0,1 give
    // one stretch, from the lower band edge of point 1 to the upper band edge of point 2. j then
    // jumps past the run.
    for (int j = 0; j < kestrom::gridPoints;)
    {
        if (flags[j] != 0)
        {
            ++j;
            continue;
        }

        int last = j;
        while (last + 1 < kestrom::gridPoints && flags[last + 1] == 0)
            ++last;

        plot.addStretch (measure::gridFrequencyHz (j) / measure::gridBandRatio,
                         measure::gridFrequencyHz (last) * measure::gridBandRatio, kind, legend);
        j = last + 1;
    }
}

// --- the records ------------------------------------------------------------

juce::String eqSentenceHtml (const measure::EqFit& fit)
{
    // An invalid fit still produces a visible sentence, so the headline row is never blank.
    if (! fit.valid)
        return "<span class=\"sentence\">Not fitted</span>: too few valid points in the magnitude response.";

    const auto sentence = fit.describe();
    // A valid fit whose description is empty means no filter was needed, and it is written as
    // "Flat.".
    return "<span class=\"sentence\" id=\"eq-sentence\">" + escapeXml (sentence.isNotEmpty() ? sentence : juce::String ("Flat."))
           + "</span> Overall level " + signedDb (fit.gainDb) + "; the fit is within " + number (fit.rmsDb, 2)
           + " dB rms of the measured response.";
}

juce::String headlineTable (const InspectionReport& r, const HtmlPageFacts& facts)
{
    const auto& a = r.analysis;
    juce::String rows;

    rows << row ("EQ", eqSentenceHtml (facts.eqFit));
    // The lag is converted to milliseconds with the page's rate: 48 samples at 48 kHz gives 1.000
    // ms. The plug-in's reported latency is shown next to it for comparison.
    rows << row ("Latency", a.latencyFound ? number (a.latencySamples, 2) + " samples (" + number (a.latencySamples * 1000.0 / facts.sampleRate, 3)
                                                 + " ms), reported " + juce::String (r.reportedLatency) + "; polarity "
                                                 + (a.polarityInverted ? "inverted" : "normal")
                                           : "not found (reported " + juce::String (r.reportedLatency) + " samples)");
    rows << row ("Loudness gain", signedDb (r.loudnessGainDb, 2) + " (K-weighted); null residual " + levelText (r.nullResidualDb));
    rows << row ("Test tone", number (r.testFrequencyHz, 1) + " Hz at " + number (r.testLevelDb, 1) + " dBFS");

    if (a.harmonicsValid)
    {
        // THD is converted from percent to dB: 1 % gives 20·log10(0.01) = −40 dB. A THD of zero
        // maps to the floor, so it prints as "below −160 dB" and log10(0) is never taken.
        const double thdDb = a.thdPercent > 0.0f ? 20.0 * std::log10 (a.thdPercent / 100.0) : floorDb;
        // Values under 0.01 % get five decimals so they do not print as 0.000 %.
        rows << row ("THD, THD+N", number (a.thdPercent, a.thdPercent < 0.01f ? 5 : 3) + " % (" + levelText ((float) thdDb)
                                       + "); THD+N " + levelText (r.thdNoiseDb));
        rows << row ("Noise floor", levelText (a.noiseFloorDb) + " re the fundamental");
    }
    else
    {
        rows << row ("THD, THD+N", "not measured");
    }

    if (a.evenOddValid)
        rows << row ("Even, odd distortion", levelText (a.evenDb) + ", " + levelText (a.oddDb) + " re the fundamental");

    rows << row ("Silence", levelText (r.silenceDb, " dBFS"));
    // Both intermodulation figures come from one flag; when it is false the row says so rather
    // than showing floor values.
    rows << row ("Intermodulation", r.imdMeasured ? "SMPTE " + levelText (r.imdSmpteDb) + ", twin-tone " + levelText (r.imdTwinToneDb)
                                                   : juce::String ("not measured"));

    const auto& d = r.dynamics;
    if (d.measured)
        rows << row ("Dynamics", "gain " + signedDb (d.lowGainDb, 2) + " at " + number (d.lowLevelDb, 0) + " dBFS, "
                                     + signedDb (d.highGainDb, 2) + " at " + number (d.highLevelDb, 0) + " dBFS"
                                     + (d.levelDependent ? "; attack " + msText (d.attack63Ms) + " (63 %), release "
                                                               + msText (d.release63Ms) + " (63 %)"
                                                         : juce::String ("; the gain does not depend on the level")));

    const auto& k = r.key;
    if (k.measured)
        rows << row ("Sidechain key", ! k.keyed ? juce::String ("the key does not change the gain")
                                                : (k.thresholdFound ? "threshold " + number (k.thresholdDb, 1) + " dBFS, " : juce::String())
                                                      + (k.ratio >= 100.0f ? juce::String ("limiting") : "ratio " + number (k.ratio, 2) + ":1"));

    // A reverb run without a valid RT gets no headline row, although reverbSection still draws it.
    if (r.reverb.measured && r.reverb.rtValid)
        rows << row ("Reverb", "RT " + number (r.reverb.rt, 2) + " s, EDT " + number (r.reverb.edt, 2) + " s, pre-delay "
                                   + number (r.reverb.preDelayMs, 1) + " ms, C80 " + signedDb (r.reverb.c80Db));

    // passMs is stored in milliseconds; the row shows seconds with one decimal.
    rows << row ("Full pass", number (r.passMs / 1000.0, 1) + " s");
    return "<table class=\"headline\" id=\"headline\">\n" + rows + "</table>\n";
}

/** Magnitude (with the EQ fit), phase and coherence of one analysed pass. */
juce::String transferFigures (const AnalysisSnapshot& a, const juce::String& prefix, const measure::EqFit* fit, double sampleRate)
{
    // Invalid grid points become NaN, so the measured curve carries no values where the flags
    // reject it.
    const auto magnitude = gridPoints (a.magnitudeDb, a.valid);
    const juce::String invalidLegend = "not valid (no input, low coherence or added content)";

    std::vector<PlotPoint> fitted;
    // The fit curve exists only when a valid fit is passed; the program-material call passes none.
    if (fit != nullptr && fit->valid)
        for (int j = 0; j < kestrom::gridPoints; ++j)
        {
            const double f = measure::gridFrequencyHz (j);
            // Above fitTopRatio × rate the fit is left as NaN, so the dashed curve is drawn only
            // over the range it covers.
            fitted.push_back ({ f, f < fitTopRatio * sampleRate ? (double) fit->magnitudeDb (f) : std::nan ("") });
        }

    // The y range is fitted to both the measured and the fitted values, so neither curve falls
    // outside the axis.
    auto rangeValues = valuesOf (magnitude);
    for (const auto& p : fitted)
        rangeValues.push_back (p.y);

    SvgPlot magnitudePlot (prefix + "magnitude", PlotAxis::frequency(), PlotAxis::fitted ("Magnitude (dB)", rangeValues, 12.0));
    shadeUnflagged (magnitudePlot, a.valid, "invalid", invalidLegend);
    magnitudePlot.addLine ("magnitude", magnitude, SvgPlot::colour (0));
    if (! fitted.empty())
        magnitudePlot.addLine ("EQ fit", fitted, SvgPlot::colour (1), true);

    SvgPlot phasePlot (prefix + "phase", PlotAxis::frequency(), PlotAxis::linear ("Phase (degrees)", -180.0, 180.0, 8));
    shadeUnflagged (phasePlot, a.valid, "invalid", invalidLegend);
    phasePlot.addLine ("phase", gridPoints (a.phaseDeg, a.valid), SvgPlot::colour (2));

    SvgPlot coherencePlot (prefix + "coherence", PlotAxis::frequency(), PlotAxis::linear ("Coherence (0 to 1)", 0.0, 1.0, 5));
    shadeUnflagged (coherencePlot, a.valid, "invalid", invalidLegend);
    // Coherence is plotted without flags, so it stays visible in the grey stretches, where its low
    // values help explain why they are invalid.
    coherencePlot.addLine ("coherence", gridPoints (a.coherence), SvgPlot::colour (3));

    // The note names the dashed line only when a fit was actually drawn.
    return figure ("Magnitude response", magnitudePlot,
                   fit != nullptr && fit->valid ? "Dashed: the fitted equaliser. Grey: stretches where the response is not valid."
                                                : juce::String ("Grey: stretches where the response is not valid."))
           + figure ("Phase response", phasePlot) + figure ("Coherence between input and output", coherencePlot);
}

juce::String testSineSection (const InspectionReport& r)
{
    const auto& a = r.analysis;
    juce::String body;

    if (a.harmonicsValid)
    {
        std::vector<PlotPoint> bars;
        // The noise floor is placed in the range values first, so its reference line stays within
        // the fitted axis.
        std::vector<double> values { a.noiseFloorDb };

        for (int h = 2; h <= harmonicCount; ++h)
        {
            // Harmonic h is stored at index h − 1. Starting at 2 leaves out the fundamental at
            // index 0, whose level is the 0 dB reference.
            bars.push_back ({ (double) h, (double) a.harmonicDb[h - 1] });
            values.push_back (a.harmonicDb[h - 1]);
        }

        for (auto& v : values)
            v = std::max (v, (double) floorDb);

        // With a range of 1.5 to harmonicCount + 0.5, every integer harmonic sits half a unit from
        // the edges. The default ticks are then replaced by one labelled tick per harmonic.
        PlotAxis x = PlotAxis::linear ("Harmonic number", 1.5, harmonicCount + 0.5, 10);
        x.ticks.clear();
        for (int h = 2; h <= harmonicCount; ++h)
            x.ticks.push_back ({ (double) h, juce::String (h) });

        SvgPlot plot ("harmonics", x, PlotAxis::fitted ("Level (dB re fundamental)", values, 20.0));
        plot.addBars ("harmonics", bars, 0.6, SvgPlot::colour (0));
        plot.addLevel (a.noiseFloorDb, "noise floor", SvgPlot::colour (6));

        // The same percent-to-dB conversion as in the headline table, with the floor for zero.
        const double thdDb = a.thdPercent > 0.0f ? 20.0 * std::log10 (a.thdPercent / 100.0) : floorDb;
        body << figure ("Harmonic profile at " + number (a.fundamentalHz, 1) + " Hz: THD " + number (a.thdPercent, a.thdPercent < 0.01f ? 5 : 3) + " % ("
                            + levelText ((float) thdDb) + "), THD+N " + levelText (r.thdNoiseDb),
                        plot);
    }

    if (a.sineMeasured)
    {
        const auto spectrum = gridPoints (a.sineCurveDb);
        SvgPlot plot ("sine-spectrum", PlotAxis::frequency(), PlotAxis::fitted ("Level (dBFS)", valuesOf (spectrum), 40.0));
        plot.addLine ("output spectrum", spectrum, SvgPlot::colour (0));
        body << figure ("Output spectrum of the test sine (peak per grid band)", plot);
    }

    return body;
}

juce::String levelAndShapeFigures (const AnalysisSnapshot& a, const juce::String& prefix)
{
    juce::String body;
    // The stored count is clamped to the array size, so a corrupt count cannot read past levelInDb
    // and levelOutDb.
    const int count = juce::jlimit (0, levelPoints, (int) a.levelCount);

    if (count > 0)
    {
        std::vector<PlotPoint> points;
        std::vector<double> xs, ys;

        for (int i = 0; i < count; ++i)
        {
            points.push_back ({ a.levelInDb[i], a.levelOutDb[i] });
            xs.push_back (a.levelInDb[i]);
            ys.push_back (a.levelOutDb[i]);
        }

        const auto xAxis = PlotAxis::fitted ("Input level (dBFS)", xs, 12.0);
        SvgPlot plot (prefix + "level-sweep", xAxis, PlotAxis::fitted ("Output level (dBFS)", ys, 12.0));
        // The unity line runs from the x axis's low end to its high end with equal x and y. Where
        // the output range differs, the line shows how far the output sits from unity.
        plot.addLine ("unity gain", { { xAxis.low, xAxis.low }, { xAxis.high, xAxis.high } }, SvgPlot::colour (6), true);
        plot.addLine ("output level", points, SvgPlot::colour (0));
        plot.addDots ("measured points", points, SvgPlot::colour (0));
        body << figure ("Level sweep" + (a.levelSlopeValid ? ": slope " + number (a.levelSlope, 3) : juce::String()), plot);
    }

    std::vector<PlotPoint> shape;
    for (int i = 0; i < shapeBins; ++i)
        shape.push_back ({ a.shapeIn[i], a.shapeValid[i] != 0 ? (double) a.shapeOut[i] : std::nan ("") });

    if (std::any_of (std::begin (a.shapeValid), std::end (a.shapeValid), [] (std::uint8_t v) { return v != 0; }))
    {
        // Both axes share the largest absolute input or output among the valid bins, plus 10 %. A
        // peak of 0.8 gives ±0.88, a square plot on which the unity diagonal lies at 45°. A zero
        // peak falls back to ±1.
        double peak = 0.0;
        for (const auto& p : shape)
            if (std::isfinite (p.y))
                peak = std::max ({ peak, std::abs (p.x), std::abs (p.y) });

        peak = peak > 0.0 ? peak * 1.1 : 1.0;
        SvgPlot plot (prefix + "transfer-shape", PlotAxis::linear ("Input (full scale)", -peak, peak),
                      PlotAxis::linear ("Output (full scale)", -peak, peak));
        plot.addLine ("unity", { { -peak, -peak }, { peak, peak } }, SvgPlot::colour (6), true);
        plot.addLine ("output", shape, SvgPlot::colour (0));
        body << figure ("Static transfer shape (mean output per input amplitude)", plot);
    }

    return body;
}

juce::String traceFigure (const AnalysisSnapshot& a, double sampleRate)
{
    const int count = juce::jlimit (0, tracePoints, (int) a.traceLength);
    std::vector<PlotPoint> input, output;

    for (int i = 0; i < count; ++i)
    {
        // Sample index to milliseconds: at 48 kHz, sample 480 is at 10 ms.
        const double ms = i * 1000.0 / sampleRate;
        input.push_back ({ ms, a.inputTrace[i] });
        output.push_back ({ ms, a.outputTrace[i] });
    }

    // A non-positive scale falls back to ±1 full scale.
    const double scale = a.traceScale > 0.0f ? a.traceScale : 1.0;
    SvgPlot plot ("trace", PlotAxis::linear ("Time (ms)", 0.0, count * 1000.0 / sampleRate),
                  PlotAxis::linear ("Amplitude (full scale)", -scale, scale));
    plot.addLine ("input", input, SvgPlot::colour (6));
    plot.addLine ("output", output, SvgPlot::colour (0));
    return figure ("Oscilloscope: the test sine in and out, aligned for latency", plot);
}

// The frame length is rounded to whole samples before the centre is taken. At 48 kHz a frame is 96
// samples, so frame 10 is centred at (960 + 48) / 48000 = 0.021 s. Passing the frame count gives
// the end of the last frame plus half a frame, which the callers use as the axis end.
double frameCentreSeconds (int frame, double sampleRate)
{
    const double samples = std::round (frameSeconds * sampleRate);
    return (frame * samples + samples / 2.0) / sampleRate;
}

juce::String dynamicsSection (const DynamicsRun& d, double sampleRate)
{
    const int frames = juce::jlimit (0, dynamicsFrames, (int) d.frameCount);
    std::vector<PlotPoint> gain;

    for (int i = 0; i < frames; ++i)
        gain.push_back ({ frameCentreSeconds (i, sampleRate), d.gainDb[i] });

    auto values = valuesOf (gain);
    // The two steady-state gains are added to the range so their level lines fit, even if the
    // curve never quite reaches them.
    values.push_back (d.lowGainDb);
    values.push_back (d.highGainDb);

    // The time axis is at least 1 s long, even when few frames were recorded.
    SvgPlot plot ("dynamics", PlotAxis::linear ("Time (s)", 0.0, std::max (1.0, frameCentreSeconds (frames, sampleRate)), 7),
                  PlotAxis::fitted ("Gain (dB)", values, 6.0));
    plot.addLine ("gain", gain, SvgPlot::colour (0));
    // A level-independent plug-in has the same gain at both levels, so only one line is drawn.
    if (d.levelDependent)
    {
        plot.addLevel (d.lowGainDb, "at " + number (d.lowLevelDb, 0) + " dBFS: " + signedDb (d.lowGainDb, 2), SvgPlot::colour (6));
        plot.addLevel (d.highGainDb, "at " + number (d.highLevelDb, 0) + " dBFS: " + signedDb (d.highGainDb, 2), SvgPlot::colour (6));
    }
    else
    {
        plot.addLevel (d.highGainDb, "at both levels: " + signedDb (d.highGainDb, 2), SvgPlot::colour (6));
    }
    plot.addMarker (stepUpSeconds, "step up", SvgPlot::colour (6));
    plot.addMarker (stepDownSeconds, "step down", SvgPlot::colour (6));
    plot.addMarker (burstSeconds, "burst", SvgPlot::colour (6));

    // Each time is measured from its own stimulus event: attack from the step up, release from the
    // step down, and burst recovery from the burst's end at 4.55 s. The colours index SvgPlot's
    // palette.
    const struct { float ms; double from; const char* name; int colour; } times[] = {
        { d.attack63Ms, stepUpSeconds, "attack 63 %", 1 },  { d.attack90Ms, stepUpSeconds, "attack 90 %", 4 },
        { d.release63Ms, stepDownSeconds, "release 63 %", 2 }, { d.release90Ms, stepDownSeconds, "release 90 %", 3 },
        { d.burstRecovery63Ms, burstEndSeconds, "burst recovery 63 %", 5 },
    };

    // A negative time means not reached, and it gets no marker.
    for (const auto& t : times)
        if (t.ms >= 0.0f)
            plot.addMarker (t.from + t.ms / 1000.0, juce::String (t.name) + ": " + msText (t.ms), SvgPlot::colour (t.colour));

    juce::String note = "Tone at 1 kHz, " + number (d.lowLevelDb, 0) + " dBFS with a step to " + number (d.highLevelDb, 0)
                        + " dBFS from 1 s to 2.5 s and a 50 ms burst at 4.5 s.";
    if (d.crestTested)
        note << " Equal-RMS test: sine " + signedDb (d.sineGainDb, 2) + ", pink noise " + signedDb (d.noiseGainDb, 2) + ".";
    // A drop under 0.3 dB is left out of the note.
    if (d.burstDropDb >= 0.3f)
        note << " Gain drop after the burst: " + number (d.burstDropDb, 2) + " dB.";

    return section ("dynamics-record", "Dynamics: step response", figure ("Gain over time", plot, escapeXml (note)));
}

juce::String keySection (const KeyRun& k, double sampleRate)
{
    juce::String body;

    if (k.sweepMeasured)
    {
        std::vector<PlotPoint> points;
        // The sweep always draws all keySteps points; there is no done-count here.
        for (int s = 0; s < keySteps; ++s)
            points.push_back ({ k.keyLevelDb[s], k.gainDb[s] });

        SvgPlot plot ("key-sweep", PlotAxis::linear ("Key level (dBFS)", -60.0, 0.0, 6),
                      PlotAxis::fitted ("Gain of the main tone (dB)", valuesOf (points), 6.0));
        plot.addLine ("gain", points, SvgPlot::colour (0));
        plot.addDots ("key steps", points, SvgPlot::colour (0));
        if (k.thresholdFound)
            plot.addMarker (k.thresholdDb, "threshold " + number (k.thresholdDb, 1) + " dBFS", SvgPlot::colour (1));

        // When keyed, the caption shows limiting or a ratio, but only for a positive ratio; a
        // keyed run with ratio 0 adds nothing. When not keyed, it says the key does not change the
        // gain.
        body << figure ("Gain against the key level" + (k.keyed && k.ratio > 0.0f ? juce::String (k.ratio >= 100.0f ? ": limiting" : ": ratio " + number (k.ratio, 2) + ":1")
                                                                                   : juce::String (k.keyed ? "" : ": the key does not change the gain")),
                        plot);
    }

    // The timing plot is drawn only when frames were recorded, clamped to the array size.
    const int frames = juce::jlimit (0, keyFrames, (int) k.frameCount);
    if (frames > 0)
    {
        std::vector<PlotPoint> gain;
        for (int i = 0; i < frames; ++i)
            gain.push_back ({ frameCentreSeconds (i, sampleRate), k.gainCurveDb[i] });

        SvgPlot plot ("key-timing", PlotAxis::linear ("Time (s)", 0.0, std::max (1.0, frameCentreSeconds (frames, sampleRate)), 6),
                      PlotAxis::fitted ("Gain (dB)", valuesOf (gain), 6.0));
        plot.addLine ("gain", gain, SvgPlot::colour (0));
        plot.addMarker (keyOnSeconds, "key on", SvgPlot::colour (6));
        plot.addMarker (keyOffSeconds, "key off", SvgPlot::colour (6));
        if (k.attack63Ms >= 0.0f)
            plot.addMarker (keyOnSeconds + k.attack63Ms / 1000.0, "attack 63 %: " + msText (k.attack63Ms), SvgPlot::colour (1));
        if (k.release63Ms >= 0.0f)
            plot.addMarker (keyOffSeconds + k.release63Ms / 1000.0, "release 63 %: " + msText (k.release63Ms), SvgPlot::colour (2));

        body << figure ("Gain while the key switches on and off (key off " + signedDb (k.keyOffGainDb, 2) + ", key on "
                            + signedDb (k.keyOnGainDb, 2) + ")",
                        plot);
    }

    return section ("key-record", "Sidechain key", body);
}

juce::String distortionSection (const DistortionSweep& d)
{
    // Only sweep points both planned and completed are drawn, clamped to the array size; the
    // caption reports this as "done of planned".
    const int count = juce::jlimit (0, distortionPoints, (int) std::min (d.done, d.count));
    std::vector<PlotPoint> thd, thdN, floorPoints;

    for (int i = 0; i < count; ++i)
    {
        // Points still holding the sentinel, or with no frequency, are skipped for all three
        // curves, so the three curves stay aligned point for point.
        if (d.thdDb[i] <= notMeasuredDb || d.frequencyHz[i] <= 0.0f)
            continue;

        thd.push_back ({ d.frequencyHz[i], d.thdDb[i] });
        thdN.push_back ({ d.frequencyHz[i], d.thdNoiseDb[i] });
        floorPoints.push_back ({ d.frequencyHz[i], d.noiseFloorDb[i] });
    }

    // The y range comes from THD and THD+N only; the dashed noise floor does not widen the axis.
    auto values = valuesOf (thd);
    for (const auto& p : thdN)
        values.push_back (p.y);

    SvgPlot plot ("distortion", PlotAxis::frequency(), PlotAxis::fitted ("Level (dB re fundamental)", values, 20.0));
    plot.addLine ("THD", thd, SvgPlot::colour (0));
    plot.addDots ("THD points", thd, SvgPlot::colour (0));
    plot.addLine ("THD+N", thdN, SvgPlot::colour (1));
    plot.addLine ("noise floor", floorPoints, SvgPlot::colour (6), true);

    return section ("distortion-record", "Distortion across frequency",
                    figure ("THD and THD+N of a tone at " + number (d.levelDb, 1) + " dBFS (" + juce::String (count) + " of "
                                + juce::String (d.count) + " frequencies)",
                            plot));
}

juce::String heatColour (double gainDb)
{
    // The gain is scaled so that ±12 dB maps to ±1. Each channel then blends from white (255)
    // toward the blue or red base colour by |t|. At −6 dB: t = −0.5, giving rgb(144,179,214).
    // Gains beyond ±12 dB saturate.
    const double t = std::clamp (gainDb / heatRangeDb, -1.0, 1.0);
    // White at 0 dB, blue for loss, red for gain.
    const double r0 = t < 0.0 ? 33.0 : 178.0, g0 = t < 0.0 ? 102.0 : 24.0, b0 = t < 0.0 ? 172.0 : 43.0;
    const double w = std::abs (t);
    const auto channel = [w] (double full) { return juce::String ((int) std::round (255.0 + (full - 255.0) * w)); };
    return "rgb(" + channel (r0) + "," + channel (g0) + "," + channel (b0) + ")";
}

juce::String levelMapSection (const LevelMap& m)
{
    const int bands = juce::jlimit (0, levelMapBands, (int) std::min (m.bandsDone, m.bandCount));
    // The level step comes from the first two levels; with a single level it is 6 dB. A zero step
    // gives 3 dB half-cells.
    const double levelStep = levelMapLevels > 1 ? (m.levelDb[1] - m.levelDb[0]) : 6.0;
    // Each cell reaches half a step above and below its level, so neighbours touch. Levels −40 and
    // −34 give a 6 dB step, with cells from −43 to −37 and from −37 to −31.
    const double halfStep = std::abs (levelStep) > 0.0 ? std::abs (levelStep) / 2.0 : 3.0;

    SvgPlot plot ("level-map", PlotAxis::frequency(),
                  PlotAxis::linear ("Input level (dBFS)", m.levelDb[0] - halfStep, m.levelDb[levelMapLevels - 1] + halfStep, 9));
    std::vector<PlotPoint> thresholds;

    for (int b = 0; b < bands; ++b)
    {
        const double centre = m.centreHz[b];

        for (int l = 0; l < levelMapLevels; ++l)
            plot.addCell (centre / thirdOctave, centre * thirdOctave, m.levelDb[l] - halfStep, m.levelDb[l] + halfStep,
                          heatColour (m.gainDb[l][b]), m.gainDb[l][b],
                          number (centre, 0) + " Hz at " + number (m.levelDb[l], 0) + " dBFS: " + signedDb (m.gainDb[l][b], 2));

        // Bands with no threshold found are skipped and get no dot.
        if (m.thresholdFound[b] != 0)
            thresholds.push_back ({ centre, m.thresholdDb[b] });
    }

    plot.addDots ("threshold (gain departs 1 dB from its value at " + number (m.levelDb[0], 0) + " dBFS)", thresholds, SvgPlot::colour (6));

    // The scale bar samples heatColour at −12, 0 and +12 dB, so its gradient matches the colours
    // the cells use.
    const auto scale = "<div class=\"heat-scale\"><span>" + minusSign() + number (heatRangeDb, 0) + " dB</span>"
                       "<span class=\"heat-bar\" style=\"background:linear-gradient(to right," + heatColour (-heatRangeDb) + ","
                       + heatColour (0.0) + "," + heatColour (heatRangeDb) + ")\"></span><span>+" + number (heatRangeDb, 0)
                       + " dB gain</span></div>\n";

    return section ("level-map-record", "Level map",
                    figure ("Gain per third-octave band and input level (" + juce::String (bands) + " of "
                                + juce::String (m.bandCount) + " bands)",
                            plot)
                        + scale);
}

juce::String settingSection (const InspectionReport& r)
{
    // Only completed steps are drawn, clamped to settingStepsMax; the caption shows completed of
    // planned.
    const int steps = juce::jlimit (0, settingStepsMax, (int) std::min (r.settingDone, r.settingSteps));
    std::vector<double> values;
    std::vector<std::vector<PlotPoint>> curves;

    for (int k = 0; k < steps; ++k)
    {
        curves.push_back (gridPoints (r.settingCurves[k], r.settingValid[k]));
        for (const auto& p : curves.back())
            values.push_back (p.y);
    }

    SvgPlot plot ("setting-curves", PlotAxis::frequency(), PlotAxis::fitted ("Magnitude (dB)", values, 12.0));
    juce::String table = "<table class=\"steps\"><tr><th>" + escapeXml (r.settingName)
                         + "</th><th>Loudness gain</th><th>THD</th><th>Latency</th></tr>\n";

    for (int k = 0; k < steps; ++k)
    {
        // Steps run from blue to orange, so that the order of the curves shows.
        const double t = steps > 1 ? k / (double) (steps - 1) : 0.0;
        const auto colour = "hsl(" + juce::String ((int) std::round (210.0 - 180.0 * t)) + ",75%,40%)";
        // The legend falls back to "step N" for an empty label, but the table cell below uses the
        // label as it is.
        plot.addLine (r.settingLabels[k].isNotEmpty() ? r.settingLabels[k] : "step " + juce::String (k + 1), curves[(size_t) k], colour);
        table << "<tr><td>" << escapeXml (r.settingLabels[k]) << "</td><td>" << signedDb (r.settingGainDb[k], 2) << "</td><td>"
              << levelText (r.settingThdDb[k]) << "</td><td>" << number (r.settingLatency[k], 2) << " samples</td></tr>\n";
    }

    table << "</table>\n";
    return section ("setting-record", "Setting sweep: " + r.settingName,
                    figure ("Magnitude response at each setting (" + juce::String (steps) + " of " + juce::String (r.settingSteps)
                                + " steps)",
                            plot)
                        + table);
}

juce::String programSection (const InspectionReport& r, double sampleRate)
{
    const auto& a = r.programAnalysis;
    juce::String body;
    // The program name is escaped because it comes from outside the report's own text.
    body << "<p>" << escapeXml (r.programName) << ", " << number (r.programSeconds, 1) << " s: loudness gain "
         << signedDb (r.programLoudnessGainDb, 2) << ", null residual " << levelText (r.programNullResidualDb) << ".</p>\n";
    // The "program-" prefix keeps these SVG ids apart from the main transfer figures on the same
    // page. No EQ fit is passed, so no fit line is drawn here.
    body << transferFigures (a, "program-", nullptr, sampleRate);

    const auto output = gridPoints (a.outputDb);
    const auto residual = gridPoints (a.residualDb);
    auto levels = valuesOf (output);
    for (const auto& p : residual)
        levels.push_back (p.y);

    SvgPlot spectrum ("program-output", PlotAxis::frequency(), PlotAxis::fitted ("Level (dBFS)", levels, 40.0));
    spectrum.addLine ("output (peak per band)", output, SvgPlot::colour (0));
    spectrum.addLine ("uncorrelated output", residual, SvgPlot::colour (1));
    body << figure ("Output spectrum of the program material", spectrum);
    body << levelAndShapeFigures (a, "program-");
    return section ("program-record", "Program material", body);
}

juce::String hammersteinSection (const HammersteinRun& h)
{
    // The order is clamped to at least 1, so one branch is drawn even when harmonics is 0. The
    // branches shown are row orders − 1, the model of that order, one curve per power.
    const int orders = juce::jlimit (1, hammersteinOrders, (int) h.harmonics);
    std::vector<double> values;
    std::vector<std::vector<PlotPoint>> branches, harmonics;

    for (int n = 0; n < orders; ++n)
    {
        branches.push_back (gridPoints (h.kernelDb[orders - 1][n], h.kernelValid[orders - 1][n]));
        for (const auto& p : branches.back())
            values.push_back (p.y);
    }

    SvgPlot branchPlot ("hammerstein-branches", PlotAxis::frequency(), PlotAxis::fitted ("Magnitude (dB)", values, 20.0));
    for (int n = 0; n < orders; ++n)
        branchPlot.addLine ("power " + juce::String (n + 1), branches[(size_t) n], SvgPlot::colour (n));

    // The range is cleared so the harmonic plot fits only its own curves.
    values.clear();
    for (int n = 0; n < orders; ++n)
    {
        harmonics.push_back (gridPoints (h.harmonicDb[n], h.harmonicValid[n]));
        for (const auto& p : harmonics.back())
            values.push_back (p.y);
    }

    SvgPlot harmonicPlot ("hammerstein-harmonics", PlotAxis::frequency(),
                          PlotAxis::fitted ("Level (dB; harmonics re fundamental)", values, 20.0));
    for (int n = 0; n < orders; ++n)
        harmonicPlot.addLine (n == 0 ? juce::String ("fundamental") : "harmonic " + juce::String (n + 1), harmonics[(size_t) n],
                              SvgPlot::colour (n));

    return section ("hammerstein-record", "Hammerstein model",
                    figure ("Branch filters of the model of order " + juce::String (orders) + " (sweep at " + number (h.levelDb, 1)
                                + " dBFS)",
                            branchPlot)
                        + figure ("Response of the fundamental and of each harmonic against the input frequency", harmonicPlot));
}

juce::String reverbSection (const ReverbRun& v)
{
    // The slots are spread evenly over displaySeconds, each placed at its centre. With 1 s and 100
    // slots, slot 0 sits at 5 ms.
    const double seconds = v.displaySeconds > 0.0f ? v.displaySeconds : 1.0;
    std::vector<PlotPoint> envelope, decay;

    for (int i = 0; i < reverbSlots; ++i)
    {
        const double t = (i + 0.5) * seconds / reverbSlots;
        envelope.push_back ({ t, v.envelopeDb[i] });
        decay.push_back ({ t, v.decayDb[i] });
    }

    auto values = valuesOf (decay);
    for (const auto& p : envelope)
        values.push_back (std::max (p.y, -120.0));

    SvgPlot decayPlot ("reverb-decay", PlotAxis::linear ("Time (s)", 0.0, seconds, 8),
                       PlotAxis::fitted ("Level (dB re maximum)", values, 20.0));
    decayPlot.addLine ("energy envelope", envelope, SvgPlot::colour (5));
    decayPlot.addLine ("Schroeder decay", decay, SvgPlot::colour (0));
    if (v.preDelayMs > 0.0f)
        decayPlot.addMarker (v.preDelayMs / 1000.0, "onset " + number (v.preDelayMs, 1) + " ms", SvgPlot::colour (6));

    std::vector<PlotPoint> rt, edt;
    std::vector<double> times;
    // The band axis starts at 20 Hz to 20 kHz and is widened to 1.5× beyond any band outside that.
    // A 16 Hz band moves the low end to about 10.7 Hz.
    double lowHz = 20.0, highHz = 20000.0;

    for (int b = 0; b < reverbBands; ++b)
    {
        // A zero frequency marks an unused band slot, which is skipped.
        if (v.bandHz[b] <= 0.0f)
            continue;

        // Invalid band times become NaN, so they drop out of the lines and the longest-time
        // search.
        rt.push_back ({ v.bandHz[b], v.bandRtValid[b] != 0 ? (double) v.bandRt[b] : std::nan ("") });
        edt.push_back ({ v.bandHz[b], v.bandEdtValid[b] != 0 ? (double) v.bandEdt[b] : std::nan ("") });
        times.push_back (rt.back().y);
        times.push_back (edt.back().y);
        lowHz = std::min (lowHz, v.bandHz[b] / 1.5);
        highHz = std::max (highHz, v.bandHz[b] * 1.5);
    }

    // The time axis is at least 0.5 s long, with 15 % headroom above the longest finite RT or EDT.
    double longest = 0.5;
    for (const double t : times)
        if (std::isfinite (t))
            longest = std::max (longest, t * 1.15);

    SvgPlot bandPlot ("reverb-bands", PlotAxis::frequency (lowHz, highHz), PlotAxis::linear ("Time (s)", 0.0, longest));
    bandPlot.addLine ("RT", rt, SvgPlot::colour (0));
    bandPlot.addDots ("RT per octave band", rt, SvgPlot::colour (0));
    bandPlot.addLine ("EDT", edt, SvgPlot::colour (1));
    bandPlot.addDots ("EDT per octave band", edt, SvgPlot::colour (1));

    juce::String caption = v.rtValid ? "RT " + number (v.rt, 2) + " s, EDT " + number (v.edt, 2) + " s, C80 " + signedDb (v.c80Db)
                                     : juce::String ("no reverberation time could be fitted");
    if (! v.reverberant)
        caption << "; the response does not decay slowly enough to count as reverberant";

    return section ("reverb-record", "Reverb decay",
                    figure ("Energy envelope and Schroeder decay of the impulse response: " + caption, decayPlot)
                        + figure ("Reverberation time and early decay time per octave band", bandPlot));
}

juce::String processingSection (const ProcessingTimes& p, double sampleRate)
{
    const int count = juce::jlimit (0, timedBlockSizes, (int) p.sizeCount);
    std::vector<PlotPoint> median, peak;
    // 100 % is in the range from the start, so the real-time line is always on the axis.
    std::vector<double> ticks, values { 100.0 };
    double low = 1.0e9, high = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const double size = p.blockSizes[i];
        // Unused or non-positive sizes are skipped, which also keeps the divisions below away from
        // zero.
        if (size <= 0.0)
            continue;

        // The peak is the slowest block's time divided by the block's duration. A 512-sample block
        // at 48 kHz lasts 10.667 ms, so a slowest time of 5.333 ms gives 50 %. The median curve is
        // the stored load, scaled by 100.
        const double blockMs = size * 1000.0 / sampleRate;
        median.push_back ({ size, 100.0 * p.load[i] });
        peak.push_back ({ size, 100.0 * p.maxMs[i] / blockMs });
        values.push_back (median.back().y);
        values.push_back (peak.back().y);
        ticks.push_back (size);
        low = std::min (low, size);
        high = std::max (high, size);
    }

    // Returns empty when no size was usable; reportHtmlPage then lists the record as not measured.
    if (ticks.empty())
        return {};

    // The block-size axis is logarithmic, with a tick at each measured size and a 1.25× margin at
    // both ends.
    SvgPlot plot ("processing-load", PlotAxis::logarithmicWithTicks ("Block size (samples)", low / 1.25, high * 1.25, ticks),
                  PlotAxis::fitted ("Load (% of real time)", values, 10.0));
    plot.addLevel (100.0, "real time", SvgPlot::colour (1));
    plot.addLine ("median block", median, SvgPlot::colour (0));
    plot.addDots ("median per block size", median, SvgPlot::colour (0));
    plot.addLine ("slowest block", peak, SvgPlot::colour (4), true);

    return section ("processing-record", "Processing load",
                    figure ("Processing time of one block as a share of its duration at " + number (sampleRate, 0) + " Hz", plot));
}

// The style sheet is inlined so the page needs no other file. The print rules keep figures and
// their headings from splitting across pages and keep the heat-map colours when printing.
const char* const styleSheet = R"(
body { font-family: "DejaVu Sans", "Helvetica Neue", Arial, sans-serif; color: #222; background: #fff;
       max-width: 1000px; margin: 1.5em auto; padding: 0 1em; line-height: 1.4; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; border-bottom: 1px solid #ccc; margin-top: 2em; padding-bottom: 0.2em; }
p.meta, p.note, p.unmeasured { color: #555; font-size: 0.9em; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { text-align: left; vertical-align: top; padding: 0.3em 0.9em 0.3em 0; border-bottom: 1px solid #e6e6e6; }
table.headline th { white-space: nowrap; font-weight: 600; }
.sentence { font-size: 1.1em; font-weight: 600; }
figure { margin: 1.2em 0; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-weight: 600; margin-bottom: 0.3em; }
svg.plot { display: block; width: 100%; height: auto; }
svg.plot text { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 12px; }
svg.plot .axis-title { font-weight: 600; }
svg.plot .marker-label { font-size: 11px; }
.tick-x.major, .tick-y.major { stroke: #cfcfcf; stroke-width: 1; }
.tick-x.minor, .tick-y.minor { stroke: #eeeeee; stroke-width: 1; }
.frame { fill: none; stroke: #777; stroke-width: 1; }
.stretch.invalid { fill: #e6e6e6; }
.heat-scale { display: flex; align-items: center; gap: 0.6em; font-size: 0.9em; }
.heat-bar { display: inline-block; width: 220px; height: 12px; border: 1px solid #999; }
@media print {
  body { max-width: none; margin: 0; padding: 0; font-size: 10pt; }
  h2 { break-after: avoid; page-break-after: avoid; }
  section.record { break-before: auto; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
@page { margin: 14mm; }
)";

} // namespace

juce::String reportHtmlPage (const InspectionReport& r, const HtmlPageFacts& facts)
{
    // A missing or zero rate falls back to 48 kHz, so the millisecond and time conversions never
    // divide by zero.
    const double rate = facts.sampleRate > 0.0 ? facts.sampleRate : 48000.0;
    juce::String body;
    juce::StringArray unmeasured;

    // The optional path and creation text are escaped and appended only when present, separated by
    // middots.
    body << "<h1>" << escapeXml (facts.pluginName) << "</h1>\n"
         << "<p class=\"meta\">Measured by Kestrom Bench at " << number (rate, 0) << " Hz, block " << facts.blockSize
         << (facts.pluginPath.isNotEmpty() ? " &middot; " + escapeXml (facts.pluginPath) : juce::String())
         << (facts.createdText.isNotEmpty() ? " &middot; " + escapeXml (facts.createdText) : juce::String()) << "</p>\n"
         << headlineTable (r, facts);

    // Each of the first four records either appends its section or adds its name to the unmeasured
    // list. Page order follows these statements.
    if (r.measured)
        body << section ("transfer-record", "Transfer with pink noise", transferFigures (r.analysis, "", &facts.eqFit, rate));
    else
        unmeasured.add ("the transfer with pink noise");

    const auto sine = testSineSection (r);
    if (sine.isNotEmpty())
        body << section ("sine-record", "Test sine", sine);
    else
        unmeasured.add ("the test sine");

    const auto levels = levelAndShapeFigures (r.analysis, "");
    if (levels.isNotEmpty())
        body << section ("level-record", "Level sweep and transfer shape", levels);
    else
        unmeasured.add ("the level sweep");

    if (r.analysis.traceLength > 0)
        body << section ("trace-record", "Oscilloscope", traceFigure (r.analysis, rate));
    else
        unmeasured.add ("the oscilloscope trace");

    // Every builder runs while the array is initialised, guarded by its own flag, before anything
    // is appended. The array order is the order of the sections on the page.
    const struct { bool measured; juce::String html; const char* name; } records[] = {
        { r.dynamics.measured, r.dynamics.measured ? dynamicsSection (r.dynamics, rate) : juce::String(), "the step response" },
        { r.key.measured, r.key.measured ? keySection (r.key, rate) : juce::String(), "the sidechain key" },
        { r.distortion.done > 0, r.distortion.done > 0 ? distortionSection (r.distortion) : juce::String(), "the distortion sweep" },
        { r.levelMap.bandsDone > 0, r.levelMap.bandsDone > 0 ? levelMapSection (r.levelMap) : juce::String(), "the level map" },
        { r.settingIndex >= 0 && r.settingDone > 0, r.settingIndex >= 0 && r.settingDone > 0 ? settingSection (r) : juce::String(),
          "the setting sweep" },
        { r.programValid, r.programValid ? programSection (r, rate) : juce::String(), "the program material" },
        { r.hammerstein.measured, r.hammerstein.measured ? hammersteinSection (r.hammerstein) : juce::String(), "the Hammerstein model" },
        { r.reverb.measured, r.reverb.measured ? reverbSection (r.reverb) : juce::String(), "the reverb decay" },
        { r.processing.measured && r.processing.sizeCount > 0,
          r.processing.measured ? processingSection (r.processing, rate) : juce::String(), "the processing load" },
    };

    // A record whose flag is set but whose builder returned nothing, such as processing with no
    // usable block size, is listed as unmeasured too.
    for (const auto& record : records)
    {
        if (record.measured && record.html.isNotEmpty())
            body << record.html;
        else
            unmeasured.add (record.name);
    }

    // A program error gets its own paragraph, in addition to "the program material" appearing in
    // the unmeasured list.
    if (r.programError.isNotEmpty())
        body << "<p class=\"unmeasured\">The program material could not be analysed: " << escapeXml (r.programError) << "</p>\n";

    // The names are joined with commas into one escaped sentence, which is omitted when everything
    // was measured.
    if (! unmeasured.isEmpty())
        body << "<p class=\"unmeasured\" id=\"unmeasured\">Not measured in this run: " << escapeXml (unmeasured.joinIntoString (", "))
             << ".</p>\n";

    // The title repeats the plug-in name, escaped. The style sheet and body are spliced in as they
    // are.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" + escapeXml (facts.pluginName) + " &middot; Kestrom Bench</title>\n<style>" + styleSheet
           + "</style>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

} // namespace kestrom
