#pragma once

#include <juce_dsp/juce_dsp.h>

#include <utility>
#include <vector>

namespace kestrom::measure
{

/** What an estimate found: the delay of the output behind the input and its
    polarity. */
struct LatencyResult
{
    /** A delay was established. */
    bool found = false;
    /** Delay of the output behind the input in samples (>= 0); 0 when not found. */
    float latencySamples = 0.0f;
    /** The output is the input with its polarity inverted. */
    bool inverted = false;
    /** Peak-to-noise ratio of the correlation; 0 when the signals were unusable. */
    float confidence = 0.0f;
};

/** Finds how many samples a processor delays its input, to a fraction of a
    sample, and whether it inverts the polarity, by comparing the stimulus
    with what came out.

    A coarse integer lag comes from a partly whitened cross-correlation; the
    fraction comes from straight-line fits of the cross-spectrum's phase in 64
    bands, combined by a weighted median and a consensus average.

    Threads: one thread at a time (the Inspector's); estimate works in the
    object's own buffers, all allocated in the constructor. */
class LatencyEstimator
{
public:
    /** Allocates the FFT plan of size 2^order, the work buffers and the window. */
    explicit LatencyEstimator (int order);

    /** Releases the buffers and the plan. */
    ~LatencyEstimator();

    /** Compares the last size/2 samples of input and output (both numSamples
        long, starting at the same instant), searching lags 0 .. min (maxLag, size/4).
        Keeps nothing from one call to the next. */
    LatencyResult estimate (const float* input, const float* output, int numSamples, int maxLag);

    /** The FFT length N; estimate needs at least N/2 samples. */
    int getSize() const noexcept { return size; }

private:
    /** Forward real FFT of a 2N buffer: N/2 + 1 interleaved bins out. */
    void forward (std::vector<float>& buffer);

    /** Coarse and fine stages on the buffers filled by estimate. */
    LatencyResult findDelay (const float* input, const float* output, int start, double meanIn,
                             double meanOut, int maxLag);

    /** The residual delay after the coarse lag from the phase fits, or 0 with
        fewer than three usable bands; false in the second member then. */
    std::pair<double, bool> fineResidual (double sign);

    int size;
    juce::dsp::FFT fft;
    std::vector<float> inBuf, outBuf, corrBuf;
    std::vector<float> window;

    JUCE_DECLARE_NON_COPYABLE (LatencyEstimator)
};

} // namespace kestrom::measure
