#include "inspector/inspector.h"
#include "inspector/status_texts.h"
#include "measure/level_amplitude.h"
#include "sweep/ess.h"
#include "sweep/hammerstein.h"

#include <cmath>
#include <memory>

namespace kestrom
{

namespace
{
constexpr double startHz = 4.0;                 // the sweep starts low enough for 20 Hz branches of order 7
constexpr double endFraction = 0.49;            // of the sample rate
constexpr double sweepSeconds = 6.5;
constexpr double silenceSeconds = 0.5;          // at least this much follows the sweep in the render
constexpr int harmonics = hammersteinOrders;    // 7
constexpr float levelTolerance = 1.0e-6f;       // a level this close keeps the cached sweep
} // namespace

bool Inspector::measureHammerstein()
{
    reportStatus (statusText::hammersteinSweep);
    hammersteinDirty.store (false);

    const float level = measure::amplitudeOfLevel (hammersteinLevelDb.load());
    const double fs = sampleRate;
    const auto orderOf = [fs] (const sweep::Ess& ess) { return sweep::orderFor ((size_t) (silenceSeconds * fs) + ess.signal.size()); };

    // The sweep and its calibration depend on the rate and level only: a new
    // processor keeps them.
    if (hammersteinEss == nullptr || hammersteinEss->sampleRate != fs || std::abs (hammersteinEss->level - level) > levelTolerance)
    {
        hammersteinEss = std::make_unique<sweep::Ess> (sweep::makeEss (fs, startHz, endFraction * fs, sweepSeconds, level));
        calibration = sweep::calibrate (*hammersteinEss, harmonics, orderOf (*hammersteinEss));
    }

    const auto& ess = *hammersteinEss;
    const int p = orderOf (ess);
    std::vector<float> input (size_t { 1 } << p, 0.0f);
    std::copy (ess.signal.begin(), ess.signal.end(), input.begin());

    std::vector<float> output;
    if (! renderFromReset (input, output))
        return false;

    auto run = std::make_unique<HammersteinRun>();
    const auto response = sweep::deconvolve (ess, output, p);
    sweep::hammerstein (ess, response, measuredLatency, calibration, *run);

    // A result measured for settings that have moved on is not published:
    // the record keeps its last current result until the view runs again.
    const bool current = previewPass || measuringGeneration == changeCounter.load();
    if (current)
        publish ([&run] (InspectionReport& r) { r.hammerstein = *run; });

    processor->reset();
    return current;
}

} // namespace kestrom
