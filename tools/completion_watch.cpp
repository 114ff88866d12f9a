/*
 * Finishes only on a second idle full-pass report with the same sequence in a row; any busy or
 * non-full-pass report restarts the wait, and a finished watch ignores everything after.
 */
#include "tools/completion_watch.h"

namespace kestrom
{

void CompletionWatch::reportArrived (bool busy, const InspectionReport& report)
{
    if (done)
        return;

    const bool fullPass = report.measured && ! report.preview;
    fullPassSeen = fullPassSeen || fullPass;

    if (! fullPass || busy)
    {
        idleOnce = false;
        return;
    }

    if (idleOnce && report.sequence == idleSequence)
    {
        done = true;
        return;
    }

    idleOnce = true;
    idleSequence = report.sequence;
}

} // namespace kestrom
