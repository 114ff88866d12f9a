#pragma once

#include "support/inspector_probe.h"

#include <utility>

namespace kestrom
{

/** Runs the Inspector's later stages from the calling thread as a pass of
    the current generation would (processorLock held, not a preview), for
    the tests and benchmarks of those stages. */
struct LaterStageProbe
{
    static bool sineThd (Inspector& i, float frequency, float amplitude, double latency, float& thdDb)
    {
        return asPass (i, [&] { return i.sineThd (frequency, amplitude, latency, thdDb); });
    }

    static bool sweepSetting (Inspector& i, float levelDb, float frequency)
    {
        return asPass (i, [&] { return i.sweepSetting (levelDb, frequency); });
    }

    static bool sweepDistortion (Inspector& i, double latency, float levelDb)
    {
        return asPass (i, [&] { return i.sweepDistortion (latency, levelDb); });
    }

    static bool sweepLevels (Inspector& i, double latency)
    {
        return asPass (i, [&] { return i.sweepLevels (latency); });
    }

    static bool measureProgram (Inspector& i)
    {
        return asPass (i, [&] { return i.measureProgram(); });
    }

    /** Number of samples of decoded program material held in the cache. */
    static size_t programSamples (Inspector& i)
    {
        const juce::ScopedLock sl (i.processorLock);
        return i.programSamples.size();
    }

    /** As a full pass of the current generation, through the same door as
        the other stages' probes. */
    template <typename Fn>
    static bool asPass (Inspector& i, Fn&& fn)
    {
        return InspectorProbe::asPass (i, false, std::forward<Fn> (fn));
    }
};

} // namespace kestrom
