#pragma once

#include "report/inspection_report.h"

namespace kestrom
{

/** Decides from the stream of report messages when a measurement is
    finished: a full-pass report (measured and not a preview) has arrived
    and the stages started after it are over (the worker is not busy).

    The worker clears its busy flag for a moment between publishing a full
    pass and starting the later stages, so one idle report can come too
    early. The watch therefore waits for a second idle report of the same
    full pass; the worker repeats an unchanged report once a second, so
    this costs at most a second. */
class CompletionWatch
{
public:
    /** Feeds one report message in arrival order. */
    void reportArrived (bool busy, const InspectionReport& report);

    /** True once the measurement is finished; stays true. */
    bool finished() const noexcept { return done; }

    /** True once any full-pass report has arrived. */
    bool sawFullPass() const noexcept { return fullPassSeen; }

private:
    bool done = false;
    bool fullPassSeen = false;
    bool idleOnce = false;
    int idleSequence = -1;
};

} // namespace kestrom
