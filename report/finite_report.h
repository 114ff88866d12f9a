#pragma once

#include "report/inspection_report.h"

namespace kestrom
{

/** Replaces every number of the report that is NaN or infinite by the value
    that field holds when nothing could be measured, and clears the flags
    that vouch for it: levels, gains and curves in dB go to their floors
    (-160; -200 for the sine spectrum and the branch kernels; -120 for
    loudness, the transfer noise ratio and the even/odd figures; -100 for
    the Hammerstein level), times to -1, and every other figure to the value
    a fresh record holds (0, or 1 for the trace scale, the level slope and
    the reverb display length). Finite numbers are left alone. Returns how
    many numbers it replaced.

    The last guard before a report leaves the Inspector: a processor that
    outputs NaN or infinity, or one loud enough to overflow a single-precision
    figure, must never put a non-finite number on the link. Any thread; it
    touches only the given record. */
int makeReportFinite (InspectionReport& report) noexcept;

} // namespace kestrom
