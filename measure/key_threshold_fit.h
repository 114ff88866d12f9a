#pragma once

namespace kestrom::measure
{

/** Threshold and ratio of a keyed gain reduction. */
struct KeyThresholdFit
{
    bool thresholdFound = false;
    float thresholdDb = 0.0f;   // key level where the reduction starts; also set, unbelieved, when the fit lands outside -66 .. 3 dB and no step reaches 1 dB
    float ratio = 0.0f;         // 0: no falling line to read it from; 100 stands for limiting
};

/** Fits threshold and ratio to the gains of a steady tone measured at rising
    key levels (steps of them, equally spaced, keyLevelDb[0] the lowest).

    A straight line through the steps whose gain lies at least 2 dB from the
    unkeyed gain (gainDb[0]) gives the threshold, where it meets the unkeyed
    gain (believed between -66 and 3 dB), and from a falling slope s the ratio
    1 / (1 + s), 100 at s <= -0.98. Without a believed threshold, it is the
    key level where the reduction reaches 1 dB, interpolated between steps.
    A step at or below the report's floor (levelFloorDb) was silent: it is no
    gain and enters neither; with a silent unkeyed gain nothing is found. */
KeyThresholdFit fitKeyThreshold (const float* keyLevelDb, const float* gainDb, int steps);

} // namespace kestrom::measure
