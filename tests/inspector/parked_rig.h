#pragma once

#include "support/inspector_probe.h"

#include <memory>
#include <utility>

namespace kestrom::testing
{

/** An Inspector whose loop is kept away (processorLock held by the test from
    before the processor arrives until the rig goes), holding one processor of
    type P that the test drives alone. */
template <typename P>
struct ParkedRig
{
    /** Holds a P made from args. */
    template <typename... Args>
    explicit ParkedRig (double sampleRate, int blockSize, Args&&... args)
        : ParkedRig (sampleRate, blockSize, std::make_unique<P> (std::forward<Args> (args)...))
    {
    }

    /** Holds the given processor (none when empty). */
    ParkedRig (double sampleRate, int blockSize, std::unique_ptr<P> owned)
        : parked (inspector), processor (owned.get())
    {
        inspector.setPlugin (std::move (owned), sampleRate, blockSize);
        InspectorProbe::adopt (inspector);  // prepared here, as the loop would before its first pass
    }

    ~ParkedRig()
    {
        // Still parked: the loop never sees this processor, whose hooks may
        // point at the test's locals.
        inspector.setStatusCallback (nullptr);
        inspector.setPlugin (nullptr, 48000.0, 512);
    }

    Inspector inspector;
    InspectorProbe::Parked parked;
    P* processor = nullptr;
};

} // namespace kestrom::testing
