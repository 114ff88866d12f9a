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
    // The report's bytes as the last accepted stream left them: only an
    // accepted decode may change the report, so they are encoded once per
    // acceptance rather than once per input.
    static auto before = kestrom::codec::encode (*report);

    const juce::MemoryBlock bytes (data, size);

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

    before = encoded;
    return 0;
}
