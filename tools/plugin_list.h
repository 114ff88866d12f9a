#pragma once

#include "tools/measure_options.h"

namespace kestrom
{

/** Runs --list: prints a table of the plug-ins PATH holds (format, name,
    identifier, channels, parameter count) on stdout; each path in a folder
    that is no plug-in is named on stderr. Returns measured when at least
    one plug-in was found, failed when none, usage when PATH does not
    exist. Message thread. */
MeasureExit runList (const MeasureOptions& options);

} // namespace kestrom
