#pragma once

#include "measure/frac_kernel.h"

namespace kestrom
{

/** Samples every stimulus of a pass runs past the last sample its stage
    analyses: the fractional-delay kernel's tail, so that any stage's stimulus
    can be read delayed by the measured latency, and the processor's output
    there is never the last thing it rendered. */
constexpr int stimulusTailSamples = measure::FracKernel::tailSamples;

} // namespace kestrom
