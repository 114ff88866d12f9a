#include "measure/k_weighting.h"

#include <cmath>

namespace kestrom::measure
{
namespace
{

// The shelf: pi times its corner frequency of 1681.974450955533 Hz, its gains and Q.
constexpr double shelfPiF0 = 5284.078578647628;
constexpr double shelfHighGain = 1.5848647011308556;   // +4 dB above the corner
constexpr double shelfBandGain = 1.2587209302325617;
constexpr double shelfQ = 0.7071752369554196;

// The high-pass: pi times its corner frequency of 38.13547087602444 Hz, and Q.
constexpr double highPassPiF0 = 119.8061151453059;
constexpr double highPassQ = 0.5003270373238773;

} // namespace

void KWeighting::prepare (double sampleRate)
{
    {
        const double k = std::tan (shelfPiF0 / sampleRate);
        const double a0 = 1.0 + k / shelfQ + k * k;
        shelf = { (shelfHighGain + shelfBandGain * k / shelfQ + k * k) / a0,
                  2.0 * (k * k - shelfHighGain) / a0,
                  (shelfHighGain - shelfBandGain * k / shelfQ + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0,
                  (1.0 - k / shelfQ + k * k) / a0 };
    }

    {
        // The numerator stays 1, -2, 1, not scaled by 1/a0, as in the published
        // weighting filter; its pass band sits a few hundredths of a dB above unity.
        const double k = std::tan (highPassPiF0 / sampleRate);
        const double a0 = 1.0 + k / highPassQ + k * k;
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / highPassQ + k * k) / a0 };
    }

    shelfState = {};
    highPassState = {};
}

} // namespace kestrom::measure
