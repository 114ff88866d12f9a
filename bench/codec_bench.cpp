#include "report/codec.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

// Encoding and decoding a report beside a plain copy of the same number of
// bytes; the ratio counter on the codec runs is their time over the copy's.

namespace
{
using kestrom::InspectionReport;

/** A report with text in every string, as a busy setting sweep would send. */
std::unique_ptr<InspectionReport> makeReport()
{
    auto r = std::make_unique<InspectionReport>();
    r->settingName = "Threshold";
    for (int i = 0; i < kestrom::settingStepsMax; ++i)
        r->settingLabels[i] = juce::String (-60 + 3 * i) + " dB";
    r->programName = "program.wav";
    r->sequence = 12;
    return r;
}

/** Seconds per memcpy of the encoded size, measured once for the ratios. */
double copySeconds (std::size_t bytes)
{
    std::vector<char> from (bytes, 1), to (bytes);
    constexpr int rounds = 2000;
    const auto start = juce::Time::getHighResolutionTicks();
    for (int i = 0; i < rounds; ++i)
    {
        std::memcpy (to.data(), from.data(), bytes);
        benchmark::DoNotOptimize (to.data());
        benchmark::ClobberMemory();
    }
    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) / rounds;
}

void reportRatio (benchmark::State& state, std::size_t bytes, double secondsPerCall)
{
    state.counters["bytes"] = (double) bytes;
    state.counters["ratio_to_memcpy"] = secondsPerCall / copySeconds (bytes);
}

void BM_Memcpy (benchmark::State& state)
{
    const auto bytes = kestrom::codec::encodedSize (*makeReport());
    std::vector<char> from (bytes, 1), to (bytes);
    for (auto _ : state)
    {
        std::memcpy (to.data(), from.data(), bytes);
        benchmark::DoNotOptimize (to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed ((int64_t) (state.iterations() * bytes));
}

/** A copy into a freshly allocated block, as encode must allocate its own. */
void BM_MemcpyIntoNewBlock (benchmark::State& state)
{
    const auto bytes = kestrom::codec::encodedSize (*makeReport());
    std::vector<char> from (bytes, 1);
    for (auto _ : state)
    {
        juce::MemoryBlock to (bytes);
        std::memcpy (to.getData(), from.data(), bytes);
        benchmark::DoNotOptimize (to.getData());
    }
    state.SetBytesProcessed ((int64_t) (state.iterations() * bytes));
}

void BM_Encode (benchmark::State& state)
{
    const auto report = makeReport();
    std::size_t bytes = 0;
    const auto start = juce::Time::getHighResolutionTicks();
    for (auto _ : state)
    {
        auto block = kestrom::codec::encode (*report);
        bytes = block.getSize();
        benchmark::DoNotOptimize (block.getData());
    }
    const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
    state.SetBytesProcessed ((int64_t) (state.iterations() * bytes));
    reportRatio (state, bytes, seconds / (double) state.iterations());
}

void BM_Decode (benchmark::State& state)
{
    const auto encoded = kestrom::codec::encode (*makeReport());
    auto target = std::make_unique<InspectionReport>();
    const auto start = juce::Time::getHighResolutionTicks();
    for (auto _ : state)
    {
        const bool ok = kestrom::codec::decode (encoded, *target);
        benchmark::DoNotOptimize (ok);
    }
    const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
    state.SetBytesProcessed ((int64_t) (state.iterations() * encoded.getSize()));
    reportRatio (state, encoded.getSize(), seconds / (double) state.iterations());
}
} // namespace

BENCHMARK (BM_Memcpy);
BENCHMARK (BM_MemcpyIntoNewBlock);
BENCHMARK (BM_Encode);
BENCHMARK (BM_Decode);
