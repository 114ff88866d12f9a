// codec::decode on any bytes: it must never read out of bounds, and a report
// it accepts must encode to a stream that decodes to the same report again.

#include "report/codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
/** The report's object bytes: a rejected stream must leave every one of them,
    strings' pointers included, as it found them. Comparing bytes rather than
    encoding the report for each input keeps the target fast. */
std::vector<unsigned char> bytesOf (const kestrom::InspectionReport& report)
{
    const auto* first = reinterpret_cast<const unsigned char*> (&report);
    return { first, first + sizeof (report) };
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto report = std::make_unique<kestrom::InspectionReport>();
    static auto again = std::make_unique<kestrom::InspectionReport>();
    static auto before = bytesOf (*report); // as the last accepted stream left them

    const juce::MemoryBlock bytes (data, size);

    if (! kestrom::codec::decode (bytes, *report))
    {
        if (std::memcmp (report.get(), before.data(), before.size()) != 0)
            std::abort();
        return 0;
    }

    const auto encoded = kestrom::codec::encode (*report);
    if (encoded.getSize() != kestrom::codec::encodedSize (*report))
        std::abort();

    if (! kestrom::codec::decode (encoded, *again) || kestrom::codec::encode (*again) != encoded)
        std::abort();

    before = bytesOf (*report);
    return 0;
}
