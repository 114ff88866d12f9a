#pragma once

namespace kestrom::measure
{

/** A gain curve in short frames of a step test: frame j covers samples
    j * frameSamples .. j * frameSamples + frameSamples - 1 of the stimulus and
    is centred at (j * frameSamples + frameSamples / 2) / sampleRate seconds. */
struct GainFrames
{
    const float* gainDb = nullptr;
    int count = 0;
    int frameSamples = 1;
    double sampleRate = 48000.0;

    /** Centre time of frame j in seconds. */
    double centreSeconds (int j) const noexcept;

    /** The frame nearest to time t (seconds), clamped to 0 .. count - 1. */
    int indexAt (double t) const noexcept;
};

/** Samples in a 2 ms frame (gainFrameSeconds) at this rate, rounded. */
int gainFrameSamples (double sampleRate) noexcept;

/** The median (the element of rank n / 2, not an average) of the frame gains
    from the frame at t1 to the frame at t2 inclusive; 0 with no frames. */
float medianGain (const GainFrames& frames, double t1, double t2);

/** Milliseconds from t1 to the centre of the first frame (centre at or after
    t1, before t2) whose gain has reached from + fraction * (to - from),
    coming from `from`'s side; -1 when no frame does. */
float timeToFraction (const GainFrames& frames, double t1, double t2, float from, float to, float fraction);

} // namespace kestrom::measure
