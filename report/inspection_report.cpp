/*
 * Gives each record of the report its default state. zeroImage clears a record's whole storage,
 * padding included, and only then does each constructor write its non-zero defaults: dB floors, -1
 * for times never reached, and unit scales. Fields left unset stay zero.
 */
#include "report/inspection_report.h"

#include <cstring>

namespace kestrom
{

namespace
{
/** Zeroes a record's whole storage, padding included, so that its byte image
    carries nothing but its fields. */
template <typename Record>
void zeroImage(Record& record) noexcept
{
    // memset is only valid on a trivially copyable record, so any other type fails the build here.
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memset(static_cast<void*>(&record), 0, sizeof(Record));
}
} // namespace

AnalysisSnapshot::AnalysisSnapshot() noexcept
{
    // This call must come first, since any default written before it would be wiped.
    zeroImage(*this);
    noiseRatioDb = -120.0f;
    traceScale = 1.0f;
    levelSlope = 1.0f;
    evenDb = -120.0f;
    oddDb = -120.0f;
    noiseFloorDb = -160.0f;
    spurDb = -160.0f;
}

DynamicsRun::DynamicsRun() noexcept
{
    zeroImage(*this);
    lowLevelDb = -32.0f;
    highLevelDb = -12.0f;
    attack63Ms = -1.0f;
    attack90Ms = -1.0f;
    release63Ms = -1.0f;
    release90Ms = -1.0f;
    burstRecovery63Ms = -1.0f;
}

KeyRun::KeyRun() noexcept
{
    zeroImage(*this);
    lowLevelDb = -32.0f;
    highLevelDb = -12.0f;
    attack63Ms = -1.0f;
    release63Ms = -1.0f;
}

DistortionSweep::DistortionSweep() noexcept
{
    zeroImage(*this);
    levelDb = -12.0f;
}

LevelMap::LevelMap() noexcept { zeroImage(*this); }

SineSpectrum::SineSpectrum() noexcept { zeroImage(*this); }

HammersteinRun::HammersteinRun() noexcept
{
    zeroImage(*this);
    levelDb = -12.0f;
}

ReverbRun::ReverbRun() noexcept
{
    zeroImage(*this);
    displaySeconds = 1.0f;
}

ProcessingTimes::ProcessingTimes() noexcept { zeroImage(*this); }

} // namespace kestrom
