/*
 * Reduces an energy envelope to a reverb time. truncation finds where the decay sinks into the
 * noise floor, schroeder integrates energy backward into a dB curve, and decayTime fits a line to
 * part of that curve and extrapolates to 60 dB.
 */
#include "sweep/decay_curve.h"

#include <algorithm>
#include <cmath>

namespace kestrom::sweep
{

namespace
{
constexpr float silentCurveDb = -200.0f;
constexpr double floorMargin = 3.16;         // 5 dB above the noise floor counts as reached
constexpr double noiseFree = 1.0e-24;        // a quieter floor is no noise at all
constexpr double windowSeconds = 0.01;       // the truncation search averages 10 ms
constexpr int fitPointsMax = 4000;           // the fit strides through long curves
} // namespace

std::vector<float> schroeder (const std::vector<double>& energy, int start, int end)
{
    if (end <= start)
        return {};

    std::vector<float> curve ((size_t) (end - start));
    double s = 0.0;
    for (int i = end - 1; i >= start; --i)
    {
        s += energy[(size_t) i];
        curve[(size_t) (i - start)] = (float) s;
    }

    const double total = curve[0];
    if (total > 0.0)
    {
        for (auto& v : curve)
            v = (float) (10.0 * std::log10 (v / total + 1.0e-30));
    }
    else
    {
        std::fill (curve.begin(), curve.end(), silentCurveDb);
    }

    return curve;
}

int truncation (const std::vector<double>& energy, int start, double sampleRate)
{
    const int n = (int) energy.size();
    if (n == 0)
        return 0;

    // With 48000 values, samples 43200 to 47999 give the floor.
    const int tail = std::max (1, n / 10);

    double floorSum = 0.0;
    for (int i = n - tail; i < n; ++i)
        floorSum += energy[(size_t) i];
    const double noiseFloor = floorSum / tail;

    if (noiseFloor < noiseFree || n <= start)
        return n;

    const int w = std::max (1, (int) (windowSeconds * sampleRate));
    double sum = 0.0;
    for (int i = start; i < n; ++i)
    {
        sum += energy[(size_t) i];
        if (i - w >= start)
            sum -= energy[(size_t) (i - w)];

        // The test waits for a full window: at 48 kHz, w = 480, so the earliest index returned is
        // start + 480.
        if (i >= start + w && floorMargin * noiseFloor > sum / w)
            return i;
    }

    return n;
}

bool decayTime (const std::vector<float>& curve, double sampleRate, float from, float to, float& seconds)
{
    const int n = (int) curve.size();
    int d = 0;
    while (d < n && ! (curve[(size_t) d] <= from))
        ++d;
    int e = d;
    while (e < n && ! (curve[(size_t) e] <= to))
        ++e;

    if (d >= n || e >= n || e <= d)
        return false;

    // 10000 samples between crossings give step 2 and 5001 points.
    const int step = std::max (1, (e - d) / fitPointsMax);
    double st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0;
    int count = 0;
    for (int i = d; i <= e; i += step)
    {
        const double t = i / sampleRate;
        const double y = curve[(size_t) i];
        st += t;
        sy += y;
        stt += t * t;
        sty += t * y;
        ++count;
    }

    const double spread = stt - st * st / count;
    if (count >= 2 && spread > 0.0)
    {
        const double slope = (sty - st * sy / count) / spread;
        if (slope >= 0.0)
            return false;

        seconds = (float) (-60.0 / slope);
        return true;
    }

    // Reached only when the points have no spread. Then the thresholds' spacing gives the time: -5
    // to -25 dB over 4800 samples at 48 kHz is 3 * 0.1 = 0.3 s.
    seconds = (float) (60.0 / (from - to) * (e - d) / sampleRate);
    return true;
}

} // namespace kestrom::sweep
