/*
 * Locates step-test gain frames in time and reads them. Frame centres map to seconds, and times
 * map back to the nearest frame index, clamped to the valid range. medianGain and timeToFraction
 * use these indices and times to bound their scans over the gainDb array.
 */
#include "measure/gain_frames.h"

#include "report/inspection_report.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrom::measure
{

namespace
{
constexpr double msPerSecond = 1000.0;
} // namespace

double GainFrames::centreSeconds (int j) const noexcept
{
    return ((double) j * frameSamples + frameSamples / 2) / sampleRate;
}

int GainFrames::indexAt (double t) const noexcept
{
    // Inverts centreSeconds and rounds. At 48 kHz with 96-sample frames, t = 0.0035 s gives (168 -
    // 48) / 96 = 1.25, so frame 1.
    const auto j = (int) std::round ((t * sampleRate - frameSamples / 2) / frameSamples);
    return std::clamp (j, 0, std::max (count - 1, 0));
}

int gainFrameSamples (double sampleRate) noexcept
{
    return (int) std::round (gainFrameSeconds * sampleRate);
}

float medianGain (const GainFrames& frames, double t1, double t2)
{
    if (frames.count <= 0)
        return 0.0f;

    const int first = frames.indexAt (t1);
    const int last = std::max (first, frames.indexAt (t2));
    // last is kept at or after first, so at least one value is copied even when t2 precedes t1.
    std::vector<float> values (frames.gainDb + first, frames.gainDb + last + 1);
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

float timeToFraction (const GainFrames& frames, double t1, double t2, float from, float to, float fraction)
{
    const float target = from + fraction * (to - from);
    const bool falling = from > to;

    for (int j = 0; j < frames.count; ++j)
    {
        const double t = frames.centreSeconds (j);
        if (t < t1)
            continue;
        if (t >= t2)
            break;

        const float g = frames.gainDb[j];
        if (falling ? g <= target : g >= target)
            return (float) ((t - t1) * msPerSecond);
    }

    return -1.0f;
}

} // namespace kestrom::measure
