#include "app/link_paths.h"

#include <string>

namespace kestrom
{

juce::File fileFromLinkPath (const juce::String& path)
{
    if (path.isEmpty() || ! isUsablePath (path))
        return {};

    // Byte by byte is safe for UTF-8: no byte of a multi-byte character is '/'.
    const auto* bytes = path.toRawUTF8();
    std::string collapsed;
    collapsed.reserve (path.getNumBytesAsUTF8());

    for (char previous = 0; *bytes != 0; previous = *bytes++)
        if (! (*bytes == '/' && previous == '/'))
            collapsed.push_back (*bytes);

    return juce::File (juce::String::fromUTF8 (collapsed.data(), (int) collapsed.size()));
}

} // namespace kestrom
