/*
 * Times the processor's processBlock at each size in the sizes table, preparing it afresh for
 * every size and feeding the same block of noise each time. For each size it keeps the median and
 * worst block time and the load, then prepares the processor back to the run's block size and
 * publishes the times into the report's processing field. A thread exit, or a settings change
 * outside a preview pass, stops the timing; the function then returns false and publishes nothing.
 */
#include "inspector/inspector.h"
#include "inspector/message_thread_hold.h"
#include "inspector/status_texts.h"

#include <algorithm>
#include <memory>

namespace kestrom
{

namespace
{
/** The block sizes timed, in this order. */
constexpr int sizes[timedBlockSizes] = { 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 4096, 8192, 16384 };
constexpr double secondsPerSize = 0.5;      // about half a second of audio per size ...
constexpr int timedBlocksMin = 8;           // ... but at least this many timed blocks
constexpr int timedBlocksMax = 400;         // ... and at most this many
constexpr int warmUpBlocks = 3;             // processed first and not timed
constexpr float noiseAmplitude = 0.25f;
} // namespace

bool Inspector::measurePerformance()
{
    reportStatus (statusText::processingTime);

    auto& p = *processor;
    const double fs = sampleRate;
    const int channels = bufferChannelsFor (p);
    ProcessingTimes times;
    bool completed = true;
    std::vector<double> ms;
    juce::MidiBuffer events;

    for (int i = 0; i < timedBlockSizes && completed; ++i)
    {
        const int B = sizes[i];
        prepareProcessor (p, holdMessageThread, fs, B, true);

        juce::AudioBuffer<float> noise (channels, B), work (channels, B);
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < B; ++j)
                noise.setSample (c, j, (2.0f * random.nextFloat() - 1.0f) * noiseAmplitude);

        // Example at 48000 Hz: 0.5 * 48000 / 128 gives 187 timed blocks; size 32 would give 750,
        // clamped to 400; size 16384 gives 1, raised to 8.
        const int count = std::clamp ((int) (secondsPerSize * fs / B), timedBlocksMin, timedBlocksMax);
        ms.clear();
        ms.reserve ((size_t) count);

        for (int block = 0; block < count + warmUpBlocks; ++block)
        {
            // processBlock writes in place, so the noise is copied in again before every block and
            // each timed call sees the same input.
            for (int c = 0; c < channels; ++c)
                work.copyFrom (c, 0, noise, c, 0, B);
            events.clear();

            const auto t0 = juce::Time::getHighResolutionTicks();
            p.processBlock (work, events);
            const auto t1 = juce::Time::getHighResolutionTicks();

            if (block >= warmUpBlocks)
                ms.push_back (1000.0 * juce::Time::highResolutionTicksToSeconds (t1 - t0));
            blocksRendered.fetch_add (1);

            // The check follows every block, warm-up ones too, so a stop waits for at most one
            // processBlock call.
            if (threadShouldExit() || (! previewPass && changeCounter.load() != measuringGeneration))
            {
                completed = false;
                break;
            }
        }

        if (! completed)
            break;

        std::sort (ms.begin(), ms.end());
        // ms holds at least timedBlocksMin sorted entries here; for an even count the upper of the
        // two middle values is taken.
        const double median = ms[ms.size() / 2];
        times.blockSizes[i] = B;
        times.medianMs[i] = (float) median;
        times.maxMs[i] = (float) ms.back();
        // Load is the median over the block's real-time length; e.g. 128 samples at 48000 Hz last
        // 2.667 ms, so a 1.0 ms median gives 0.375.
        times.load[i] = (float) (median / (B * 1000.0 / fs));
        times.sizeCount = i + 1;
    }

    // Back to the rate and block size every other measurement expects,
    // whether or not all sizes were timed.
    prepareProcessor (p, holdMessageThread, fs, blockSize, true);
    p.reset();

    if (! completed)
        return false;

    times.measured = true;
    publish ([&times] (InspectionReport& r) { r.processing = times; });

    // The settings may have moved while the last size was timed; the times stay published, but
    // false stops the later stages.
    return previewPass || changeCounter.load() == measuringGeneration;
}

} // namespace kestrom
