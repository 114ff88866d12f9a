#pragma once

#include "report/inspection_report.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace kestrom::testing
{

/** Whether a 4-byte word read as a float is NaN or infinite (its exponent
    bits all set). The report's integer fields never come near such bit
    patterns and its flags are bytes of 0 or 1, so every 4-byte word of a
    record's image can be tested this way. */
inline bool wordIsNonFinite (std::uint32_t word) noexcept
{
    return (word & 0x7F800000u) == 0x7F800000u;
}

/** First non-finite word of one record's byte image, as "name+offset"; empty when none. */
template <typename Record>
std::string firstNonFiniteWord (const Record& record, const char* name)
{
    static_assert (sizeof (Record) % 4 == 0);
    const auto* bytes = reinterpret_cast<const unsigned char*> (&record);
    for (size_t offset = 0; offset < sizeof (Record); offset += 4)
    {
        std::uint32_t word;
        std::memcpy (&word, bytes + offset, 4);
        if (wordIsNonFinite (word))
            return std::string (name) + "+" + std::to_string (offset);
    }
    return {};
}

/** A double's low word is arbitrary mantissa: it is tested as a number. */
inline std::string firstNonFiniteWord (const double& value, const char* name)
{
    return std::isfinite (value) ? std::string() : std::string (name);
}

/** Names the first number of the report that is NaN or infinite; empty when
    every number is finite. */
inline std::string firstNonFinite (const InspectionReport& r)
{
#define KESTROM_SCAN(field) if (auto found = firstNonFiniteWord (r.field, #field); ! found.empty()) return found;
    KESTROM_SCAN (analysis)
    KESTROM_SCAN (loudnessGainDb)
    KESTROM_SCAN (nullResidualDb)
    KESTROM_SCAN (inputLoudnessDb)
    KESTROM_SCAN (outputLoudnessDb)
    KESTROM_SCAN (silenceDb)
    KESTROM_SCAN (thdNoiseDb)
    KESTROM_SCAN (imdSmpteDb)
    KESTROM_SCAN (imdTwinToneDb)
    KESTROM_SCAN (dynamics)
    KESTROM_SCAN (key)
    KESTROM_SCAN (distortion)
    KESTROM_SCAN (levelMap)
    KESTROM_SCAN (settingValues)
    KESTROM_SCAN (settingGainDb)
    KESTROM_SCAN (settingThdDb)
    KESTROM_SCAN (settingLatency)
    KESTROM_SCAN (settingCurves)
    KESTROM_SCAN (sineSpectrum)
    KESTROM_SCAN (hammerstein)
    KESTROM_SCAN (reverb)
    KESTROM_SCAN (processing)
    KESTROM_SCAN (programSeconds)
    KESTROM_SCAN (programAnalysis)
    KESTROM_SCAN (programLoudnessGainDb)
    KESTROM_SCAN (programNullResidualDb)
    KESTROM_SCAN (programInputLoudnessDb)
    KESTROM_SCAN (programOutputLoudnessDb)
    KESTROM_SCAN (testFrequencyHz)
    KESTROM_SCAN (testLevelDb)
    KESTROM_SCAN (passMs)
#undef KESTROM_SCAN
    return {};
}

} // namespace kestrom::testing
