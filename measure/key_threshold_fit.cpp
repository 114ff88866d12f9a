#include "measure/key_threshold_fit.h"
#include "measure/power_db.h"

#include <algorithm>
#include <cmath>

namespace kestrom::measure
{

namespace
{
constexpr float regressionReductionDb = 2.0f;       // steps with this much reduction enter the fit
constexpr double flatVariance = 1.0e-6;             // dB^2: the fitted steps must spread over the key levels
constexpr double flatSlope = 0.02;                  // a flatter line meets the unkeyed gain nowhere useful
constexpr float lowestThresholdDb = -66.0f;         // fitted thresholds outside -66 .. 3 dB are not believed
constexpr float highestThresholdDb = 3.0f;
constexpr double limitingSlope = -0.98;
constexpr float limitingRatio = 100.0f;
constexpr float fallbackReductionDb = 1.0f;
constexpr float fallbackSpanGuardDb = 0.001f;       // two steps of equal reduction never divide by 0
} // namespace

KeyThresholdFit fitKeyThreshold (const float* keyLevelDb, const float* gainDb, int steps)
{
    KeyThresholdFit fit;

    // A step whose output was silent has no gain to fit, and without the
    // unkeyed gain there is no reduction to measure.
    const auto heard = [gainDb] (int s) { return gainDb[s] > levelFloorDb; };
    if (steps < 1 || ! heard (0))
        return fit;

    // A straight line through the steps that clearly reduce the gain.
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (int s = 0; s < steps; ++s)
    {
        if (heard (s) && std::abs (gainDb[s] - gainDb[0]) >= regressionReductionDb)
        {
            const double x = keyLevelDb[s], y = gainDb[s];
            n += 1.0;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
    }

    if (n >= 2.0)
    {
        const double meanX = sx / n, meanY = sy / n;
        const double vx = sxx / n - meanX * meanX;

        if (vx > flatVariance)
        {
            const double slope = (sxy / n - meanX * meanY) / vx;

            if (std::abs (slope) > flatSlope)
            {
                // Where the line meets the unkeyed gain.
                const auto at = (float) ((gainDb[0] - (meanY - slope * meanX)) / slope);
                fit.thresholdDb = at;
                fit.thresholdFound = at > lowestThresholdDb && at < highestThresholdDb;

                if (slope < 0.0)
                    fit.ratio = slope <= limitingSlope ? limitingRatio : (float) (1.0 / (1.0 + slope));
            }
        }
    }

    if (fit.thresholdFound)
        return fit;

    // Otherwise the key level where the reduction reaches 1 dB, between the
    // step before (heard) and the first step that reaches it.
    float previous = 0.0f;
    float previousLevelDb = keyLevelDb[0];
    for (int s = 1; s < steps; ++s)
    {
        if (! heard (s))
            continue;

        const float d = std::abs (gainDb[s] - gainDb[0]);
        if (d >= fallbackReductionDb)
        {
            fit.thresholdFound = true;
            fit.thresholdDb = previousLevelDb + (keyLevelDb[s] - previousLevelDb) * (fallbackReductionDb - previous)
                                                    / std::max (d - previous, fallbackSpanGuardDb);
            return fit;
        }
        previous = d;
        previousLevelDb = keyLevelDb[s];
    }

    return fit;
}

} // namespace kestrom::measure
