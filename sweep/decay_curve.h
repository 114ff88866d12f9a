#pragma once

#include <vector>

// Internal to sweep/: the decay-curve steps of the reverb analysis, exposed
// to reverb.cpp and its tests.
namespace kestrom::sweep
{

/** Backward-integrated (Schroeder) decay of energy[start, end) in dB relative
    to its total; -200 throughout when the total is 0, empty when end <= start. */
std::vector<float> schroeder (const std::vector<double>& energy, int start, int end);

/** The index from start on where the 10 ms moving mean of the energy first
    falls below 3.16 times (5 dB above) the noise floor, the mean of the last
    tenth; energy.size() when it never does or the floor is below 1e-24. */
int truncation (const std::vector<double>& energy, int start, double sampleRate);

/** The 60 dB decay time fitted by least squares to the curve between its first
    crossings of `from` and `to` (dB, from > to); false when either crossing
    is missing or the fit does not fall. */
bool decayTime (const std::vector<float>& curve, double sampleRate, float from, float to, float& seconds);

} // namespace kestrom::sweep
