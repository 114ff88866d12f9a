#pragma once

namespace kestrom
{

/** Starts a detached thread that ends the process at once (_Exit(0), no
    cleanup) as soon as the parent process changes: a coordinator that dies
    without closing its pipe still takes its worker with it within 500 ms. */
void endWithParent();

} // namespace kestrom
