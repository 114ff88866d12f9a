/*
 * Converts coordinator messages between bytes and the CoordinatorMessage variant. Each message
 * starts with a little-endian int32 type, then that type's fields in a fixed order.
 * readCoordinatorMessage switches on the type and reads the fields from a MemoryInputStream, which
 * yields zero for any field past the end. writeCoordinatorMessage visits the variant with one
 * lambda per alternative, writing the same fields in the same order. Length-prefixed blocks go
 * through readBlock and writeBlock, so both sides share one layout.
 */
#include "app/coordinator_messages.h"
#include "app/protocol.h"
#include "report/utf8_text.h"

#include <algorithm>

namespace kestrom
{

namespace
{
// The bytes one writeFloat puts on the wire, used to bound the parameter count.
constexpr juce::int64 floatBytes = 4;

/** The length-prefixed block rule of types 1 and 4: only a length that is
    positive and fits in what remains is read; otherwise nothing is skipped. */
juce::MemoryBlock readBlock (juce::MemoryInputStream& in)
{
    const auto length = in.readInt64();
    juce::MemoryBlock block;

    // The eight length bytes are consumed either way. With a bad length, such as -1, the state
    // stays empty and the next field starts right after those bytes.
    if (length > 0 && length <= in.getNumBytesRemaining())
        in.readIntoMemoryBlock (block, (ssize_t) length);

    return block;
}

// Writes the int64 length and raw bytes that readBlock expects.
void writeBlock (juce::MemoryOutputStream& out, const juce::MemoryBlock& block)
{
    out.writeInt64 ((juce::int64) block.getSize());
    out.write (block.getData(), block.getSize());
}

// Merges the lambdas into one callable whose overloaded operator() std::visit resolves per
// alternative.
template <typename... Handlers>
struct Overloaded : Handlers...
{
    using Handlers::operator()...;
};

// This deduction guide lets Overloaded { ... } take its types from the lambdas.
template <typename... Handlers>
Overloaded (Handlers...) -> Overloaded<Handlers...>;
} // namespace

CoordinatorMessage readCoordinatorMessage (const juce::MemoryBlock& message)
{
    juce::MemoryInputStream in (message, false);

    switch (in.readInt())
    {
        case protocol::load:
        {
            LoadMessage m;
            m.description = readUtf8String (in);
            m.state = readBlock (in);
            m.sampleRate = in.readDouble();
            m.blockSize = in.readInt();
            return m;
        }

        case protocol::unload:
            return UnloadMessage {};

        case protocol::parameters:
        {
            ParametersMessage m;
            // Example: an announced count of 1000 with 12 bytes left gives 3 values. A zero or
            // negative count gives none, leaving values empty.
            const juce::int64 announced = in.readInt();
            const auto count = std::min (announced, in.getNumBytesRemaining() / floatBytes);

            if (count > 0)
            {
                // Floats are read only up to the bounded count, so any bytes beyond it stay
                // unread.
                m.values.resize ((std::size_t) count);
                for (auto& value : m.values)
                    value = in.readFloat();
            }

            return m;
        }

        case protocol::state:
            return StateMessage { readBlock (in) };

        case protocol::testSignal:
        {
            TestSignalMessage m;
            m.frequencyHz = in.readFloat();
            m.levelDb = in.readFloat();
            return m;
        }

        case protocol::settingSweep:
        {
            SettingSweepMessage m;
            m.parameterIndex = in.readInt();
            m.steps = in.readInt();
            return m;
        }

        case protocol::audioFile:
            return AudioFileMessage { readUtf8String (in) };

        case protocol::audioSettings:
        {
            AudioSettingsMessage m;
            m.sampleRate = in.readDouble();
            m.blockSize = in.readInt();
            return m;
        }

        case protocol::views:
        {
            ViewsMessage m;
            m.mask = in.readInt();
            m.hammersteinLevelDb = in.readFloat();
            return m;
        }

        default:
            // A type with no case here reads as monostate, which the worker ignores.
            return std::monostate {};
    }
}

juce::MemoryBlock writeCoordinatorMessage (const CoordinatorMessage& message)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);

    std::visit (Overloaded {
        [] (const std::monostate&) {},
        [&out] (const LoadMessage& m)
        {
            out.writeInt (protocol::load);
            // writeString writes the text as UTF-8 followed by a terminating zero.
            out.writeString (m.description);
            writeBlock (out, m.state);
            out.writeDouble (m.sampleRate);
            out.writeInt (m.blockSize);
        },
        [&out] (const UnloadMessage&) { out.writeInt (protocol::unload); },
        [&out] (const ParametersMessage& m)
        {
            out.writeInt (protocol::parameters);
            out.writeInt ((int) m.values.size());
            for (auto value : m.values)
                out.writeFloat (value);
        },
        [&out] (const StateMessage& m)
        {
            out.writeInt (protocol::state);
            writeBlock (out, m.state);
        },
        [&out] (const TestSignalMessage& m)
        {
            out.writeInt (protocol::testSignal);
            out.writeFloat (m.frequencyHz);
            out.writeFloat (m.levelDb);
        },
        [&out] (const SettingSweepMessage& m)
        {
            out.writeInt (protocol::settingSweep);
            out.writeInt (m.parameterIndex);
            out.writeInt (m.steps);
        },
        [&out] (const AudioFileMessage& m)
        {
            out.writeInt (protocol::audioFile);
            out.writeString (m.path);
        },
        [&out] (const AudioSettingsMessage& m)
        {
            out.writeInt (protocol::audioSettings);
            out.writeDouble (m.sampleRate);
            out.writeInt (m.blockSize);
        },
        [&out] (const ViewsMessage& m)
        {
            out.writeInt (protocol::views);
            out.writeInt (m.mask);
            out.writeFloat (m.hammersteinLevelDb);
        },
    }, message);

    // Flushing trims block to the bytes written; a monostate leaves it empty.
    out.flush();
    return block;
}

} // namespace kestrom
