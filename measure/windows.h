#pragma once

#include <vector>

namespace kestrom::measure
{

/** Periodic 4-term Blackman-Harris window of n samples (sample n would repeat
    sample 0), evaluated in double and stored as float. sum receives the sum
    of the stored values (the coherent gain times n); n <= 0 gives an empty
    window and a sum of 0. */
std::vector<float> blackmanHarris4 (int n, double& sum);

/** Periodic 7-term Blackman-Harris window of n samples, for spectra that must
    show distortion far below the tone. sum receives the sum of the values
    before they are rounded to float; n <= 0 gives an empty window and 0. */
std::vector<float> blackmanHarris7 (int n, double& sum);

} // namespace kestrom::measure
