// The HTML page in a real browser: Debian's Chromium, headless. One page is
// made by kestrom-measure from a real run of the effect fixture, one from a
// report filled in-process with every record (stages the worker does not run
// yet). The tests look at a screenshot and at the geometry of the rendered
// plots: each data point must sit where the drawn axes say its value is.

#include "measure/frequency_grid.h"
#include "tools/filled_report.h"
#include "tools/report_html.h"
#include "support/program_run.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>

#if defined (KESTROM_MEASURE_EXECUTABLE) && defined (KESTROM_FIXTURE_EFFECT)

namespace kestrom
{

namespace
{

constexpr int generousFinishMs = 180000;    // a shared, busy machine; each run takes seconds
constexpr int pageWidthPx = 1100;
constexpr int pageHeightPx = 2400;
constexpr double landingTolerancePx = 0.75; // SVG coordinates are written with two decimals, then scaled

/** Chromium from the PATH (scripts/setup-debian.sh installs Debian's). */
juce::File findChromium()
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", ""), ":", ""))
        for (const char* name : { "chromium", "chromium-browser" })
            if (const auto file = juce::File (folder).getChildFile (name); file.existsAsFile())
                return file;

    return {};
}

juce::String quotedForShell (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

testing::ProgramRun runToEnd (const juce::StringArray& command)
{
    return testing::runProgram (command, generousFinishMs);
}

/** Pulls the plots' rendered geometry out of the page once it has loaded:
    the screen position of every tick line, series vertex and dot, heat-map
    cell and marker, by plot id. Added to a copy of the page for the test
    only; the page itself carries no script. */
const char* const geometryScript = R"(<script>
(function () {
  const at = (el, x, y) => { const p = new DOMPoint (x, y).matrixTransform (el.getScreenCTM()); return [p.x, p.y]; };
  const out = {};
  for (const svg of document.querySelectorAll ('svg.plot')) {
    const box = svg.getBoundingClientRect();
    const plot = { xLog: svg.dataset.xLog === '1', box: [box.left, box.top, box.width, box.height],
                   ticksX: [], ticksY: [], series: {}, cells: [], markers: [] };
    for (const t of svg.querySelectorAll ('line.tick-x'))
      plot.ticksX.push ([+t.dataset.value, at (t, t.x1.baseVal.value, t.y1.baseVal.value)[0]]);
    for (const t of svg.querySelectorAll ('line.tick-y'))
      plot.ticksY.push ([+t.dataset.value, at (t, t.x1.baseVal.value, t.y1.baseVal.value)[1]]);
    for (const s of svg.querySelectorAll ('.series')) {
      const list = plot.series[s.dataset.series] || (plot.series[s.dataset.series] = []);
      if (s.tagName === 'polyline')
        for (const p of s.points) list.push (at (s, p.x, p.y));
      else
        for (const c of s.querySelectorAll ('circle')) list.push (at (c, c.cx.baseVal.value, c.cy.baseVal.value));
    }
    for (const c of svg.querySelectorAll ('rect.cell')) {
      const r = c.getBoundingClientRect();
      plot.cells.push ([+c.dataset.value, r.left + r.width / 2, r.top + r.height / 2, getComputedStyle (c).fill]);
    }
    plot.labels = [];
    for (const t of svg.querySelectorAll ('text.tick-label')) {
      const r = t.getBoundingClientRect();
      plot.labels.push ([t.textContent, r.left + r.width / 2, r.top + r.height / 2, t.getAttribute ('text-anchor')]);
    }
    for (const m of svg.querySelectorAll ('g.marker')) {
      const l = m.querySelector ('line');
      plot.markers.push ([+m.dataset.value, at (l, l.x1.baseVal.value, l.y1.baseVal.value)[0]]);
    }
    out[svg.id] = plot;
  }
  const pre = document.createElement ('pre');
  pre.id = 'kestrom-geometry';
  pre.textContent = JSON.stringify (out);
  document.body.appendChild (pre);
}) ();
</script>)";

/** Value-to-pixel rule of one rendered axis, read from its tick lines:
    linear (or, on a logarithmic axis, linear in the logarithm) between
    the two ticks that bracket a value. */
class RenderedAxis
{
public:
    RenderedAxis (const juce::var& ticks, bool logarithmic) : log (logarithmic)
    {
        for (int i = 0; i < ticks.size(); ++i)
            points.push_back ({ scale ((double) ticks[i][0]), (double) ticks[i][1] });

        std::sort (points.begin(), points.end());
    }

    bool usable() const { return points.size() >= 2; }

    double pixel (double value) const
    {
        const double v = scale (value);
        size_t i = 1;
        while (i + 1 < points.size() && points[i].first < v)
            ++i;

        const auto& a = points[i - 1];
        const auto& b = points[i];
        return a.second + (v - a.first) / (b.first - a.first) * (b.second - a.second);
    }

    double value (double pixelPosition) const
    {
        size_t i = 1;
        const bool rising = points.back().second > points.front().second;
        while (i + 1 < points.size() && (rising ? points[i].second < pixelPosition : points[i].second > pixelPosition))
            ++i;

        const auto& a = points[i - 1];
        const auto& b = points[i];
        const double v = a.first + (pixelPosition - a.second) / (b.second - a.second) * (b.first - a.first);
        return log ? std::pow (10.0, v) : v;
    }

private:
    double scale (double v) const { return log ? std::log10 (v) : v; }

    bool log;
    std::vector<std::pair<double, double>> points;
};

struct RenderedPlot
{
    juce::var geometry;

    bool exists() const { return geometry.isObject(); }
    RenderedAxis x() const { return RenderedAxis (geometry["ticksX"], (bool) geometry["xLog"]); }
    RenderedAxis y() const { return RenderedAxis (geometry["ticksY"], false); }
    juce::var series (const juce::String& name) const { return geometry["series"][juce::Identifier (name)]; }
};

/** Checks that the rendered vertices of a series are the given data points,
    in order, each within the tolerance of where the axes put it. */
void expectLandsOn (const RenderedPlot& plot, const juce::String& seriesName, const std::vector<std::pair<double, double>>& data,
                    const juce::String& what)
{
    ASSERT_TRUE (plot.exists()) << what;
    const auto x = plot.x();
    const auto y = plot.y();
    ASSERT_TRUE (x.usable() && y.usable()) << what << ": too few ticks";

    const auto vertices = plot.series (seriesName);
    ASSERT_EQ (vertices.size(), (int) data.size()) << what << ", series " << seriesName;

    int misplaced = 0;
    for (int i = 0; i < (int) data.size(); ++i)
    {
        const double dx = (double) vertices[i][0] - x.pixel (data[(size_t) i].first);
        const double dy = (double) vertices[i][1] - y.pixel (data[(size_t) i].second);

        if (std::abs (dx) > landingTolerancePx || std::abs (dy) > landingTolerancePx)
            if (++misplaced <= 3)
                ADD_FAILURE() << what << ", " << seriesName << " point " << i << " (" << data[(size_t) i].first << ", "
                              << data[(size_t) i].second << ") is off by " << dx << ", " << dy << " px";
    }

    EXPECT_EQ (misplaced, 0) << what << ", " << seriesName;
}

/** Checks that every tick label a reader sees stands at the tick of the
    value it names: x labels centred under theirs, y labels level with theirs. */
void expectLabelsOnTheirTicks (const RenderedPlot& plot, const juce::String& what)
{
    const auto x = plot.x();
    const auto y = plot.y();
    const auto labels = plot.geometry["labels"];
    int xLabels = 0, yLabels = 0;

    for (int i = 0; i < labels.size(); ++i)
    {
        auto text = labels[i][0].toString().replace (juce::CharPointer_UTF8 ("\xe2\x88\x92"), "-");
        const bool isX = labels[i][3].toString() == "middle";
        const double multiplier = text.endsWithChar ('k') ? 1000.0 : 1.0;
        const double value = text.trimCharactersAtEnd ("k").getDoubleValue() * multiplier;

        if (isX)
        {
            ++xLabels;
            EXPECT_NEAR ((double) labels[i][1], x.pixel (value), 1.0) << what << ": x label " << text;
        }
        else
        {
            ++yLabels;
            EXPECT_NEAR ((double) labels[i][2], y.pixel (value), 2.0) << what << ": y label " << text;
        }
    }

    EXPECT_GE (xLabels, 3) << what;
    EXPECT_GE (yLabels, 3) << what;
}

/** The value a series shows at x, read back through the rendered axes from
    the vertex nearest to x. */
double shownValueAt (const RenderedPlot& plot, const juce::String& seriesName, double xValue)
{
    const auto x = plot.x();
    const auto y = plot.y();
    const auto vertices = plot.series (seriesName);
    const double target = x.pixel (xValue);
    double best = 1.0e9, pixelY = 0.0;

    for (int i = 0; i < vertices.size(); ++i)
        if (const double d = std::abs ((double) vertices[i][0] - target); d < best)
        {
            best = d;
            pixelY = vertices[i][1];
        }

    return y.value (pixelY);
}

class HtmlPageInChromium : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chromium = findChromium();
        ASSERT_TRUE (chromium.existsAsFile()) << "Chromium is not installed: scripts/setup-debian.sh installs it";
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestrom-html-", "");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Runs headless Chromium on the page with a fresh profile; `mode` is
        --dump-dom or --screenshot=FILE. Returns what it wrote to stdout;
        stderr (Chromium's log, where console messages appear) goes to `log`. */
    juce::String browse (const juce::File& page, const juce::String& mode, juce::String& log)
    {
        const auto profile = folder.getNonexistentChildFile ("profile", "");
        const auto out = folder.getNonexistentChildFile ("stdout", ".txt");
        const auto err = folder.getNonexistentChildFile ("stderr", ".txt");

        juce::StringArray flags { "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--user-data-dir=" + profile.getFullPathName(), "--hide-scrollbars",
                                  "--force-device-scale-factor=1",
                                  "--window-size=" + juce::String (pageWidthPx) + "," + juce::String (pageHeightPx),
                                  "--enable-logging=stderr", "--v=0", mode, "file://" + page.getFullPathName() };

        juce::String command = quotedForShell (chromium.getFullPathName());
        for (const auto& flag : flags)
            command << " " << quotedForShell (flag);
        command << " > " << quotedForShell (out.getFullPathName()) << " 2> " << quotedForShell (err.getFullPathName());

        const auto run = runToEnd ({ "/bin/sh", "-c", command });
        log = err.loadFileAsString();
        EXPECT_TRUE (run.finished) << "Chromium did not finish on " << page.getFullPathName();
        EXPECT_EQ (run.exitCode, 0) << log;
        return out.loadFileAsString();
    }

    /** The rendered geometry of every plot of the page, by plot id. */
    juce::var renderedGeometry (const juce::File& page)
    {
        const auto probe = folder.getChildFile ("probe.html");
        EXPECT_TRUE (probe.replaceWithText (page.loadFileAsString().replace ("</body>", juce::String (geometryScript) + "</body>")));

        juce::String log;
        const auto dom = browse (probe, "--dump-dom", log);
        expectNoConsoleMessages (log, "the probed page");

        const auto json = dom.fromFirstOccurrenceOf ("<pre id=\"kestrom-geometry\">", false, false)
                              .upToFirstOccurrenceOf ("</pre>", false, false)
                              .replace ("&quot;", "\"").replace ("&lt;", "<").replace ("&gt;", ">").replace ("&amp;", "&");
        juce::var geometry;
        EXPECT_TRUE (juce::JSON::parse (json, geometry).wasOk()) << dom.substring (0, 400);
        return geometry;
    }

    static void expectNoConsoleMessages (const juce::String& log, const char* what)
    {
        for (const auto& line : juce::StringArray::fromLines (log))
            EXPECT_FALSE (line.contains (":CONSOLE") || line.contains ("Uncaught")) << what << ": " << line;
    }

    juce::File chromium;
    juce::File folder;
};

TEST_F (HtmlPageInChromium, APageOfARealRunRendersItsCurvesOnTheirAxes)
{
    // The effect fixture as a known equaliser: -3 dB overall and a +6 dB bell
    // at 1 kHz with Q 1.5, so the magnitude peaks at +3 dB.
    const auto page = folder.getChildFile ("run.html");
    const auto jsonFile = folder.getChildFile ("run.json");
    const auto run = runToEnd ({ KESTROM_MEASURE_EXECUTABLE, "--param", "Filter=Bell", "--param", "Filter frequency=1000",
                                 "--param", "Filter gain=6", "--param", "Filter Q=1.5", "--param", "Gain=-3",
                                 "--json", jsonFile.getFullPathName(), "--html", page.getFullPathName(), "--timeout", "300" });
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("HTML report: " + page.getFullPathName())) << run.output;
    EXPECT_TRUE (run.output.contains ("EQ            Like a +6.0 dB bell at ")) << run.output;

    const auto json = juce::JSON::parse (jsonFile);
    ASSERT_TRUE (json.isObject());
    const auto& eq = json["eqFit"];
    ASSERT_TRUE ((bool) eq["valid"]);
    EXPECT_NEAR ((double) eq["gainDb"], -3.0, 0.05);
    ASSERT_EQ (eq["bands"].size(), 1) << eq["sentence"].toString();
    EXPECT_EQ (eq["bands"][0]["kind"].toString(), "bell");
    EXPECT_NEAR ((double) eq["bands"][0]["frequencyHz"], 1000.0, 20.0);
    EXPECT_NEAR ((double) eq["bands"][0]["gainDb"], 6.0, 0.1);
    EXPECT_NEAR ((double) eq["bands"][0]["q"], 1.5, 0.05);

    // Screenshot: the page renders, with the magnitude curve and the dashed
    // fit drawn inside the magnitude plot, and nothing on the console.
    const auto shot = folder.getChildFile ("shot.png");
    juce::String log;
    browse (page, "--screenshot=" + shot.getFullPathName(), log);
    expectNoConsoleMessages (log, "the page");

    const auto geometry = renderedGeometry (page);
    const RenderedPlot magnitude { geometry["magnitude"] };
    ASSERT_TRUE (magnitude.exists());

    const auto image = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (image.isValid()) << "no screenshot at " << shot.getFullPathName();
    EXPECT_EQ (image.getWidth(), pageWidthPx);
    EXPECT_EQ (image.getHeight(), pageHeightPx);

    const auto& box = magnitude.geometry["box"];
    int blue = 0, vermillion = 0, white = 0, total = 0;
    for (int py = (int) (double) box[1]; py < juce::jmin (image.getHeight(), (int) ((double) box[1] + (double) box[3])); ++py)
        for (int px = (int) (double) box[0]; px < juce::jmin (image.getWidth(), (int) ((double) box[0] + (double) box[2])); ++px)
        {
            const auto c = image.getPixelAt (px, py);
            blue += c.getRed() == 0x00 && c.getGreen() == 0x72 && c.getBlue() == 0xb2;
            vermillion += c.getRed() == 0xd5 && c.getGreen() == 0x5e && c.getBlue() == 0x00;
            white += c.getRed() == 255 && c.getGreen() == 255 && c.getBlue() == 255;
            ++total;
        }

    EXPECT_GT (blue, 300) << "the magnitude curve in the screenshot";
    EXPECT_GT (vermillion, 150) << "the dashed EQ fit in the screenshot";
    EXPECT_GT (total, 100000) << "the plot has a size on the page";
    EXPECT_GT (white, total / 2) << "and is mostly background";

    // Every valid point of the magnitude and phase lands where the axes put it.
    std::vector<std::pair<double, double>> magnitudePoints, phasePoints;
    for (int j = 0; j < gridPoints; ++j)
        if ((int) json["analysis"]["valid"][j] != 0)
        {
            magnitudePoints.push_back ({ measure::gridFrequencyHz (j), (double) json["analysis"]["magnitudeDb"][j] });
            phasePoints.push_back ({ measure::gridFrequencyHz (j), (double) json["analysis"]["phaseDeg"][j] });
        }

    ASSERT_GT (magnitudePoints.size(), 200u) << "a wire with a bell is valid nearly everywhere";
    expectLandsOn (magnitude, "magnitude", magnitudePoints, "real run");
    expectLandsOn (RenderedPlot { geometry["phase"] }, "phase", phasePoints, "real run");

    // The labels a reader sees name the ticks the points were checked against.
    expectLabelsOnTheirTicks (magnitude, "magnitude");
    expectLabelsOnTheirTicks (RenderedPlot { geometry["phase"] }, "phase");

    // And the known curve reads back from the picture: +3 dB at the bell,
    // close to -3 dB two decades away, the fit on top of it.
    EXPECT_NEAR (shownValueAt (magnitude, "magnitude", 1000.0), 3.0, 0.1);
    EXPECT_NEAR (shownValueAt (magnitude, "magnitude", 20.0), -3.0, 0.1);
    EXPECT_NEAR (shownValueAt (magnitude, "magnitude", 20000.0), -3.0, 0.1);
    EXPECT_NEAR (shownValueAt (magnitude, "EQ fit", 1000.0), 3.0, 0.1);

    // The oscilloscope: 2048 samples in and out, the output at -3 + 6 dB re the input at 1 kHz.
    const RenderedPlot trace { geometry["trace"] };
    ASSERT_TRUE (trace.exists());
    EXPECT_EQ (trace.series ("input").size(), tracePoints);
    EXPECT_EQ (trace.series ("output").size(), tracePoints);
}

TEST_F (HtmlPageInChromium, RecordsFilledInProcessLandOnTheirAxes)
{
    const auto report = filled::report();
    HtmlPageFacts facts;
    facts.pluginName = "Filled report";
    facts.sampleRate = filled::rate;
    const auto page = folder.getChildFile ("filled.html");
    ASSERT_TRUE (page.replaceWithText (reportHtmlPage (*report, facts)));

    juce::String log;
    browse (page, "--screenshot=" + folder.getChildFile ("filled.png").getFullPathName(), log);
    expectNoConsoleMessages (log, "the filled page");
    const auto geometry = renderedGeometry (page);

    const auto& d = report->distortion;
    std::vector<std::pair<double, double>> thd;
    for (int i = 0; i < d.done; ++i)
        thd.push_back ({ d.frequencyHz[i], d.thdDb[i] });
    expectLandsOn (RenderedPlot { geometry["distortion"] }, "THD points", thd, "distortion sweep");

    const auto& p = report->processing;
    std::vector<std::pair<double, double>> load;
    for (int i = 0; i < p.sizeCount; ++i)
        load.push_back ({ (double) p.blockSizes[i], 100.0 * p.load[i] });
    expectLandsOn (RenderedPlot { geometry["processing-load"] }, "median per block size", load, "processing load");

    const auto& v = report->reverb;
    std::vector<std::pair<double, double>> decay;
    for (int i = 0; i < reverbSlots; ++i)
        decay.push_back ({ (i + 0.5) * v.displaySeconds / reverbSlots, v.decayDb[i] });
    expectLandsOn (RenderedPlot { geometry["reverb-decay"] }, "Schroeder decay", decay, "reverb decay");

    const auto& k = report->key;
    std::vector<std::pair<double, double>> keyed;
    for (int s = 0; s < keySteps; ++s)
        keyed.push_back ({ k.keyLevelDb[s], k.gainDb[s] });
    expectLandsOn (RenderedPlot { geometry["key-sweep"] }, "key steps", keyed, "sidechain key");

    // The level map: every cell centred on its band and level, red for gain,
    // blue for loss, white for none.
    const RenderedPlot map { geometry["level-map"] };
    ASSERT_TRUE (map.exists());
    const auto cells = map.geometry["cells"];
    const auto& m = report->levelMap;
    ASSERT_EQ (cells.size(), m.bandsDone * levelMapLevels);
    const auto x = map.x();
    const auto y = map.y();

    for (int b = 0, i = 0; b < m.bandsDone; ++b)
        for (int l = 0; l < levelMapLevels; ++l, ++i)
        {
            const auto& cell = cells[i];
            const float gain = m.gainDb[l][b];
            EXPECT_NEAR ((double) cell[0], gain, 1.0e-4) << "band " << b << ", level " << l;
            EXPECT_NEAR ((double) cell[1], x.pixel (m.centreHz[b]), landingTolerancePx) << "band " << b;
            EXPECT_NEAR ((double) cell[2], y.pixel (m.levelDb[l]), landingTolerancePx) << "level " << l;

            const auto rgb = juce::StringArray::fromTokens (cell[3].toString().fromFirstOccurrenceOf ("(", false, false)
                                                                .upToFirstOccurrenceOf (")", false, false), ",", "");
            ASSERT_EQ (rgb.size(), 3) << cell[3].toString();
            const int red = rgb[0].getIntValue(), blue = rgb[2].getIntValue();
            if (gain > 0.1f)
                EXPECT_GT (red, blue) << "gain " << gain << " at band " << b << ", level " << l;
            else if (gain < -0.1f)
                EXPECT_LT (red, blue) << "gain " << gain << " at band " << b << ", level " << l;
            else
                EXPECT_EQ (red, blue) << "no gain at band " << b << ", level " << l;
        }

    // The thresholds, and the dynamics' attack and release marked at their times.
    std::vector<std::pair<double, double>> thresholds;
    for (int b = 0; b < m.bandsDone; ++b)
        if (m.thresholdFound[b] != 0)
            thresholds.push_back ({ m.centreHz[b], m.thresholdDb[b] });
    expectLandsOn (map, juce::CharPointer_UTF8 ("threshold (gain departs 1 dB from its value at \xe2\x88\x92" "48 dBFS)"),
                   thresholds, "level map");

    const RenderedPlot dynamics { geometry["dynamics"] };
    ASSERT_TRUE (dynamics.exists());
    const auto markers = dynamics.geometry["markers"];
    const auto& dr = report->dynamics;
    for (const double seconds : { 1.0 + dr.attack63Ms / 1000.0, 1.0 + dr.attack90Ms / 1000.0, 2.5 + dr.release63Ms / 1000.0,
                                  2.5 + dr.release90Ms / 1000.0 })
    {
        bool found = false;
        for (int i = 0; i < markers.size(); ++i)
            found = found || (std::abs ((double) markers[i][0] - seconds) < 1.0e-6
                              && std::abs ((double) markers[i][1] - dynamics.x().pixel (seconds)) < landingTolerancePx);
        EXPECT_TRUE (found) << "no marker drawn at " << seconds << " s";
    }

    // Every plot the page holds was rendered with both axes.
    for (const char* id : { "magnitude", "phase", "coherence", "harmonics", "sine-spectrum", "level-sweep", "transfer-shape",
                            "trace", "dynamics", "key-sweep", "key-timing", "distortion", "level-map", "setting-curves",
                            "program-magnitude", "hammerstein-branches", "hammerstein-harmonics", "reverb-decay",
                            "reverb-bands", "processing-load" })
    {
        const RenderedPlot plot { geometry[id] };
        ASSERT_TRUE (plot.exists()) << id;
        EXPECT_TRUE (plot.x().usable() && plot.y().usable()) << id;
        EXPECT_GT ((double) plot.geometry["box"][2], 500.0) << id << " has its width on the page";
        expectLabelsOnTheirTicks (plot, id);
    }
}

} // namespace
} // namespace kestrom

#endif
