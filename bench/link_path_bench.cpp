// What a path from the link costs before and after the length check: JUCE 7
// makes a juce::File of a path of repeated separators in time quadratic in
// its length, so the worker refuses any path longer than a file can have,
// and collapses the separators of an audio file's path itself. Compare the
// per-byte time across lengths: it grows with the length for juce::File and
// stays flat for the check and for fileFromLinkPath (measured at lengths it
// accepts: it returns no file past 4095 bytes).

#include "app/link_paths.h"

#include <benchmark/benchmark.h>

namespace
{

juce::String separators (benchmark::State& state)
{
    return juce::String::repeatedString ("/", (int) state.range (0)) + "tmp/x.wav";
}

void juceFileOfSeparators (benchmark::State& state)
{
    const auto path = separators (state);
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::File (path));
    state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
}

void lengthCheck (benchmark::State& state)
{
    const auto path = separators (state);
    for (auto _ : state)
        benchmark::DoNotOptimize (kestrom::isUsablePath (path));
    state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
}

void fileFromLinkPathOfSeparators (benchmark::State& state)
{
    const auto path = separators (state);
    for (auto _ : state)
        benchmark::DoNotOptimize (kestrom::fileFromLinkPath (path));
    state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
}

} // namespace

BENCHMARK (fileFromLinkPathOfSeparators)->Arg (256)->Arg (1024)->Arg (4000)->Unit (benchmark::kMicrosecond);
BENCHMARK (juceFileOfSeparators)->RangeMultiplier (4)->Range (1 << 10, 1 << 16)->Unit (benchmark::kMillisecond);
BENCHMARK (lengthCheck)->RangeMultiplier (4)->Range (1 << 10, 1 << 16)->Unit (benchmark::kMicrosecond);
