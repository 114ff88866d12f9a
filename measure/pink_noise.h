#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kestrom::measure
{

/** n samples of pink noise from the three-pole economy filter driven by
    uniform white noise from random, scaled so that the RMS over all n
    samples is rmsLevel. The same generator feeds the transfer stimulus and
    the crest test of the step response. */
std::vector<float> makePinkNoise (juce::Random& random, int n, float rmsLevel);

} // namespace kestrom::measure
