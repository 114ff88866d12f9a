#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/*  Paths that arrive over the coordinator link (a plug-in's file, an audio
    file, a rig slot's plug-in) are checked here before anything makes a
    juce::File of them. JUCE 7 cleans a path up in time quadratic in its
    length when it is made of repeated separators or "./" parts: one such
    path of a few megabytes in a message would hold the message thread for
    hours. A path longer than the system's limit names no file anyway.
    Below that limit a path of many doubled separators still costs JUCE
    milliseconds (2.8 ms at 4 KB), so an audio file's path has its runs of
    separators collapsed here, in one pass, before JUCE sees it. */

namespace kestrom
{

/** Linux's PATH_MAX, less the terminating zero it counts: no longer path opens. */
constexpr std::size_t maxPathBytes = 4095;

/** Whether a path from the link is short enough to be made into a
    juce::File. Linear in the path's length; any thread. */
inline bool isUsablePath (const juce::String& path) noexcept
{
    return path.getNumBytesAsUTF8() <= maxPathBytes;
}

/** The audio file a path from the link names: runs of separators
    collapsed to one, as the system reads them; no file when the path is too
    long to be one. Linear in the path's length; any thread.

    Only for file paths: a plug-in's identifier may be a URI, whose "//"
    means something. */
juce::File fileFromLinkPath (const juce::String& path);

} // namespace kestrom
