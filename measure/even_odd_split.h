#pragma once

#include "report/inspection_report.h"

#include <array>

namespace kestrom::measure
{

/** Number of input-level bins of the transfer-curve accumulators. */
constexpr int levelBinCount = 64;

/** Splits the distortion of program material into even and odd parts from
    its level-binned transfer curve. The caller sorts every input/output
    sample pair into 64 equal input-level bins symmetric about zero (bin
    63 - j mirrors bin j) and sums per bin the pairs, the inputs and the
    outputs. The curve's departure from the best linear gain is split into
    its even and odd parts about zero, and their shares of the snapshot's
    noiseRatioDb become evenDb and oddDb (evenOddValid = 1). With too few
    samples (not above minSamples), no gain, no usable mirror pairs or a
    noise ratio at or below -119 dB only evenOddValid is cleared. */
void evenOddFromCurve (const std::array<double, levelBinCount>& counts,
                       const std::array<double, levelBinCount>& inputSums,
                       const std::array<double, levelBinCount>& outputSums,
                       double minSamples, AnalysisSnapshot& snapshot);

} // namespace kestrom::measure
