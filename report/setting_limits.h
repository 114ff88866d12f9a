#pragma once

#include "report/inspection_report.h"

#include <algorithm>
#include <cmath>

/*  The ranges every measurement setting is held to, shared by the worker
    (which ignores or clamps what the coordinator link brings) and by
    kestrom-measure (which refuses a command line outside them), so that the
    two can never disagree. Header only: both sides include it without
    linking each other. */

namespace kestrom::limits
{

/** Below this the 2 ms frames of the step response and key stages hold too
    few samples to mean anything (at about 250 Hz they hold none). */
constexpr double lowestSampleRateHz = 8000.0;
/** Every stimulus length scales with the rate: a corrupt message must not
    make a pass allocate gigabytes. */
constexpr double highestSampleRateHz = 768000.0;
/** Used when a processor arrives with a rate outside the range. */
constexpr double fallbackSampleRateHz = 48000.0;

/** Blocks smaller than this cost far more calls than they tell. */
constexpr int smallestBlockSize = 32;
/** Bounds the buffers one message can make the worker allocate. */
constexpr int largestBlockSize = 65536;

/** The test sine's 16384-sample analysis frames hold a few periods at least. */
constexpr float lowestToneHz = 10.0f;
/** Half the highest rate; a tone at or above half the actual rate is
    measured as the alias it is, and its harmonic profile reads invalid. */
constexpr float highestToneHz = (float) (highestSampleRateHz / 2.0);

/** Test and sweep levels at or below this are silence. */
constexpr float silentLevelDb = -100.0f;
/** Full scale: the stimuli are float audio with 1.0 as its peak. */
constexpr float fullScaleLevelDb = 0.0f;

/** Settings the setting sweep visits: at least both ends of the range, at
    most what the report has room for. */
constexpr int fewestSweepSteps = 2;
constexpr int mostSweepSteps = settingStepsMax;

/** Parameter index of "no setting sweep"; every negative index means it. */
constexpr int noSweepParameter = -1;

/** The three view bits (Hammerstein, impulse response, processing time);
    other bits of a views mask mean nothing. */
constexpr int allViewsMask = 0x7;

/** A rate every measurement is defined for. False for NaN and infinities. */
inline bool isUsableSampleRate (double rateHz) noexcept
{
    return rateHz >= lowestSampleRateHz && rateHz <= highestSampleRateHz;
}

/** The block size held to smallestBlockSize .. largestBlockSize. */
inline int clampBlockSize (int samples) noexcept
{
    return std::clamp (samples, smallestBlockSize, largestBlockSize);
}

/** value held to low .. high, infinities included; NaN gives fallback (the
    setting it would have replaced). */
inline float clampOr (float value, float low, float high, float fallback) noexcept
{
    return std::isnan (value) ? fallback : std::clamp (value, low, high);
}

/** A test-tone frequency held to lowestToneHz .. highestToneHz; NaN keeps current. */
inline float clampToneHz (float hz, float current) noexcept
{
    return clampOr (hz, lowestToneHz, highestToneHz, current);
}

/** A stimulus level held to silentLevelDb .. fullScaleLevelDb; NaN keeps current. */
inline float clampLevelDb (float db, float current) noexcept
{
    return clampOr (db, silentLevelDb, fullScaleLevelDb, current);
}

/** Sweep steps held to fewestSweepSteps .. mostSweepSteps. */
inline int clampSweepSteps (int steps) noexcept
{
    return std::clamp (steps, fewestSweepSteps, mostSweepSteps);
}

/** A normalised parameter value held to 0 .. 1. */
inline float clampNormalised (float value) noexcept
{
    return std::clamp (value, 0.0f, 1.0f);
}

} // namespace kestrom::limits
