#include "inspector/inspector.h"
#include "inspector/status_texts.h"
#include "measure/level_amplitude.h"
#include "sweep/ess.h"
#include "sweep/reverb.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrom
{

namespace
{
constexpr double startHz = 15.0;
constexpr double endFraction = 0.49;            // of the sample rate
constexpr double sweepSeconds = 2.7;
constexpr double tailSeconds = 12.0;            // silence after the sweep: the longest decay analysed
constexpr double leadFactor = 1.2;              // room kept for 1.2 times the second harmonic's advance
constexpr float levelTolerance = 1.0e-6f;       // a level this close keeps the cached sweep
/** A processor's reported latency is a claim, not a size: the render and the
    transform follow it up to 4 s, no further. Beyond that the response is
    read as if the processor were 4 s late; the report keeps the processor's
    own figure (reportedLatency). 4 s never raises the transform order at the
    usual rates (44.1 to 192 kHz), so honest processors cost nothing extra. */
constexpr double latencyBoundSeconds = 4.0;
} // namespace

bool Inspector::measureReverb()
{
    reportStatus (statusText::impulseResponse);

    const float level = measure::amplitudeOfLevel (testLevelDb.load());
    const double fs = sampleRate;

    if (reverbEss == nullptr || reverbEss->sampleRate != fs || std::abs (reverbEss->level - level) > levelTolerance)
        reverbEss = std::make_unique<sweep::Ess> (sweep::makeEss (fs, startHz, endFraction * fs, sweepSeconds, level));

    const auto& ess = *reverbEss;
    const long long latencyBound = (long long) (latencyBoundSeconds * fs);
    const long long latency = std::clamp ((long long) latencyWatch->latencySamples(), 0LL, latencyBound);
    const long long tail = (long long) (tailSeconds * fs);
    const long long lead = (long long) (fs * ess.rate * std::log (2.0) * leadFactor);
    const long long renderLength = (long long) ess.signal.size() + tail + latency;

    const int q = sweep::orderFor ((size_t) (renderLength + lead));
    const long long N = 1LL << q;

    std::vector<float> input ((size_t) renderLength, 0.0f);
    std::copy (ess.signal.begin(), ess.signal.end(), input.begin());

    std::vector<float> output;
    if (! renderFromReset (input, output))
        return false;

    input = {};     // the render's input is no longer needed: give its memory back before the transforms
    output.resize ((size_t) N, 0.0f);
    const auto response = sweep::deconvolve (ess, output, q);
    output = {};

    // Sample 0 of the impulse response is the processor's time zero.
    const long long irLength = std::max (0LL, std::min (tail, N - lead - latency));
    std::vector<float> ir ((size_t) irLength);
    for (long long j = 0; j < irLength; ++j)
        ir[(size_t) j] = response[(size_t) ((latency + j) % N)];

    auto run = std::make_unique<ReverbRun>();
    sweep::reverb (ir, fs, *run);

    // A result measured for settings that have moved on is not published.
    const bool current = previewPass || measuringGeneration == changeCounter.load();
    if (current)
        publish ([&run] (InspectionReport& r) { r.reverb = *run; });

    processor->reset();
    return current;
}

} // namespace kestrom
