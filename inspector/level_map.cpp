// The level map: per third-octave band, a sine stepped through nine levels
// from -48 to 0 dBFS, and the gain at the sine's frequency at each level.
// Runs on the Inspector thread as the last of the later stages, with
// processorLock held by the loop.

#include "inspector/level_map.h"
#include "inspector/inspector.h"
#include "inspector/status_texts.h"
#include "inspector/stimulus_tail.h"

#include "measure/power_db.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace kestrom
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr auto levelFloorDb = (float) measure::levelFloorDb;

constexpr float centresHz[levelMapBands] = { 20.0f, 25.0f, 31.5f, 40.0f, 50.0f, 63.0f, 80.0f, 100.0f, 125.0f, 160.0f,
                                             200.0f, 250.0f, 315.0f, 400.0f, 500.0f, 630.0f, 800.0f, 1000.0f,
                                             1250.0f, 1600.0f, 2000.0f, 2500.0f, 3150.0f, 4000.0f, 5000.0f, 6300.0f,
                                             8000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f };
constexpr float usableBandOfRate = 0.45f;       // above this lie the converters' filters, not the processor
constexpr float lowestLevelDb = -48.0f;
constexpr float levelStepDb = 6.0f;
constexpr float departureDb = 1.0f;             // a gain this far from the low-level gain marks the threshold
constexpr float smallestRiseDb = 0.001f;        // keeps the interpolation finite when D hardly rises
constexpr int windowPeriods = 5;                // periods of the centre in a measuring window
constexpr int shortestWindowSamples = 1024;
constexpr double settleSeconds = 0.1;           // each level plays this long before it is measured
constexpr double smallestCorrelation = 1.0e-12;

/** Gain in dB of |y| over |x|, floor -160. */
float gainDb (double y, double x)
{
    return measure::amplitudeDb (y / std::max (x, smallestCorrelation), levelFloorDb);
}
} // namespace

//==============================================================================
float levelMapLevelDb (int level)
{
    return lowestLevelDb + levelStepDb * (float) level;
}

int levelMapBandCount (double sampleRate)
{
    const float limit = usableBandOfRate * (float) sampleRate;
    int count = 0;
    while (count < levelMapBands && centresHz[count] <= limit)
        ++count;
    return count;
}

float levelMapCentreHz (int band)
{
    return centresHz[band];
}

int levelMapWindowSamples (float centreHz, double sampleRate)
{
    return std::max (shortestWindowSamples, (int) std::ceil (windowPeriods * sampleRate / centreHz));
}

juce::String levelMapBandText (float c)
{
    if (c < 1000.0f)
        return juce::String ((int) std::nearbyint (c)) + " Hz";    // the default rounding mode: halves to even

    return juce::String (c / 1000.0f, c < 10000.0f ? 2 : 1) + " kHz";
}

LevelThreshold levelMapThreshold (const std::array<float, levelMapLevels>& g)
{
    if (g[0] <= levelFloorDb)
        return {};

    float before = 0.0f;    // D of the level below, D_0 = 0
    for (int s = 1; s < levelMapLevels; ++s)
    {
        const float d = std::abs (g[(size_t) s] - g[0]);
        if (d >= departureDb)
            return { true, levelMapLevelDb (s - 1) + levelStepDb * (departureDb - before) / std::max (d - before, smallestRiseDb) };
        before = d;
    }

    return {};
}

//==============================================================================
bool Inspector::sweepLevels (double latency)
{
    const double fs = sampleRate;
    const int bands = levelMapBandCount (fs);

    LevelMap map;
    map.bandCount = bands;
    map.bandsDone = 0;
    for (int s = 0; s < levelMapLevels; ++s)
        map.levelDb[s] = levelMapLevelDb (s);

    // A complete earlier map stays on show until the new one is complete;
    // otherwise the new one is shown band by band.
    bool progressive = false;
    publish ([&] (InspectionReport& report)
    {
        progressive = report.levelMap.bandCount == 0 || report.levelMap.bandsDone < report.levelMap.bandCount;
        if (progressive)
            report.levelMap = map;
    });

    const int lat = std::max (0, (int) std::round (latency));
    const int settle = (int) (settleSeconds * fs);
    std::vector<float> x, y;
    std::vector<std::complex<double>> probe;

    for (int b = 0; b < bands; ++b)
    {
        const float c = centresHz[b];
        reportStatus (statusText::levelMap + levelMapBandText (c));

        // Window times the complex exponential at the centre, shared by
        // every correlation of the band. Both sides use the same phase
        // reference, so only magnitudes are compared.
        const int m = levelMapWindowSamples (c, fs);
        probe.resize ((size_t) m);
        for (int j = 0; j < m; ++j)
        {
            const float w = 0.5f - 0.5f * std::cos ((float) twoPi * (float) j / (float) (m - 1));
            probe[(size_t) j] = (double) w * std::polar (1.0, -twoPi * c * j / fs);
        }

        // One continuous sine whose amplitude steps every segment.
        const int segment = settle + m;
        const std::int64_t n = (std::int64_t) levelMapLevels * segment;
        x.assign ((size_t) (lat + n + stimulusTailSamples), 0.0f);
        for (std::int64_t k = 0; k < n; ++k)
        {
            const double a = std::pow (10.0, levelMapLevelDb ((int) (k / segment)) / 20.0);
            x[(size_t) k] = (float) (a * std::sin (twoPi * c * (double) k / fs));
        }

        if (! renderFromReset (x, y))
            return false;   // the report keeps what was published

        std::array<float, levelMapLevels> g {};
        for (int s = 0; s < levelMapLevels; ++s)
        {
            const std::int64_t p = (std::int64_t) s * segment + settle;
            std::complex<double> X, Y;
            for (int k = 0; k < m; ++k)
            {
                X += (double) x[(size_t) (p + k)] * probe[(size_t) k];
                Y += (double) y[(size_t) (p + lat + k)] * probe[(size_t) k];
            }
            g[(size_t) s] = gainDb (std::abs (Y), std::abs (X));
            map.gainDb[s][b] = g[(size_t) s];
        }

        const auto threshold = levelMapThreshold (g);
        map.centreHz[b] = c;
        map.thresholdFound[b] = threshold.found ? 1 : 0;
        map.thresholdDb[b] = threshold.levelDb;
        // A band silent at the lowest level has no reference to change from.
        map.gainChangeDb[b] = g[0] > levelFloorDb ? g[levelMapLevels - 1] - g[0] : 0.0f;
        map.bandsDone = b + 1;

        if (progressive || map.bandsDone == bands)
            publish ([&] (InspectionReport& report) { report.levelMap = map; });
    }

    processor->reset();
    return true;
}

} // namespace kestrom
