// codec::decode on any bytes: it must never read out of bounds, and a report
// it accepts must encode to a stream that decodes to the same report again.

#include "report/codec.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto report = std::make_unique<kestrom::InspectionReport>();
    static auto again = std::make_unique<kestrom::InspectionReport>();

    const juce::MemoryBlock bytes (data, size);
    const auto before = kestrom::codec::encode (*report);

    if (! kestrom::codec::decode (bytes, *report))
    {
        // A rejected stream leaves the report as it was.
        if (kestrom::codec::encode (*report) != before)
            std::abort();
        return 0;
    }

    const auto encoded = kestrom::codec::encode (*report);
    if (encoded.getSize() != kestrom::codec::encodedSize (*report))
        std::abort();

    if (! kestrom::codec::decode (encoded, *again) || kestrom::codec::encode (*again) != encoded)
        std::abort();

    return 0;
}
