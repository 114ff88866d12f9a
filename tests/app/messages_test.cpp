/*
 * Tests the wire formats of messages between the coordinator and the worker. Each message type is
 * written with writeCoordinatorMessage or writeWorkerMessage and compared byte for byte with a
 * layout built directly on a MemoryOutputStream. It is then read back and compared through
 * describe, which turns a message variant into text. Other tests feed the readers malformed bytes:
 * lengths and counts larger than what follows, negative or huge, text that is not UTF-8, truncated
 * messages and unknown types. Reads stay bounded by the bytes present, missing fields read as
 * zero, and unknown types read as std::monostate.
 */
#include "app/coordinator_messages.h"
#include "app/worker_messages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <variant>

namespace kestrom
{
namespace
{

/** Builds a message byte by byte, independently of the writers under test. */
juce::MemoryBlock bytes (const std::function<void (juce::MemoryOutputStream&)>& write)
{
    // The stream writes into block and is destroyed at the end of the inner scope, so block holds
    // exactly the written bytes when returned.
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        write (out);
    }
    return block;
}

juce::MemoryBlock stateBytes()
{
    // Five bytes including a zero and a -1, so the state must travel as a length plus raw bytes;
    // the layouts below write that length as 5.
    const char state[] = { 'S', 0, 'T', -1, 7 };
    return juce::MemoryBlock (state, sizeof (state));
}

/** Every field of a message as text (floats to the last bit), so that two
    messages compare whole and a failure shows what differs. */
juce::String fieldsOf (const juce::MemoryBlock& block) { return juce::String ((int) block.getSize()) + " bytes " + block.toBase64Encoding(); }
// Seventeen significant digits tell any two doubles apart, and each float widens to a double
// exactly, so equal text means equal bits.
juce::String fieldsOf (double v) { return juce::String (v, 17); }
juce::String fieldsOf (const juce::String& text) { return "\"" + text + "\""; }
juce::String fieldsOf (std::int64_t v) { return juce::String (v); }
juce::String fieldsOf (int v) { return juce::String (v); }
juce::String fieldsOf (bool v) { return v ? "true" : "false"; }

template <typename... Fields>
juce::String fieldList (const char* type, const Fields&... fields)
{
    juce::StringArray list;
    (list.add (fieldsOf (fields)), ...);
    return juce::String (type) + " { " + list.joinIntoString (", ") + " }";
}

juce::String describe (const CoordinatorMessage& message)
{
    struct Visitor
    {
        // std::monostate is what the readers give for ignored input, and what the writers turn
        // into an empty block.
        juce::String operator() (std::monostate) const { return "ignored"; }
        juce::String operator() (const LoadMessage& m) const { return fieldList ("load", m.description, m.state, m.sampleRate, m.blockSize); }
        juce::String operator() (const UnloadMessage&) const { return "unload"; }
        juce::String operator() (const ParametersMessage& m) const
        {
            juce::StringArray values;
            for (const float v : m.values)
                values.add (fieldsOf ((double) v));
            return "parameters { " + values.joinIntoString (", ") + " }";
        }
        juce::String operator() (const StateMessage& m) const { return fieldList ("state", m.state); }
        // Floats are widened so they take the double overload of fieldsOf.
        juce::String operator() (const TestSignalMessage& m) const { return fieldList ("signal", (double) m.frequencyHz, (double) m.levelDb); }
        juce::String operator() (const SettingSweepMessage& m) const { return fieldList ("sweep", m.parameterIndex, m.steps); }
        juce::String operator() (const AudioFileMessage& m) const { return fieldList ("file", m.path); }
        juce::String operator() (const AudioSettingsMessage& m) const { return fieldList ("settings", m.sampleRate, m.blockSize); }
        juce::String operator() (const ViewsMessage& m) const { return fieldList ("views", m.mask, (double) m.hammersteinLevelDb); }
    };
    return std::visit (Visitor {}, message);
}

juce::String describe (const WorkerMessage& message)
{
    struct Visitor
    {
        juce::String operator() (std::monostate) const { return "ignored"; }
        juce::String operator() (const ReportMessage& m) const { return fieldList ("report", m.busy, m.blocksRendered, m.encodedReport); }
        juce::String operator() (const StatusMessage& m) const { return fieldList ("status", m.text); }
        juce::String operator() (const LoadFailedMessage& m) const { return fieldList ("load failed", m.reason); }
        juce::String operator() (const HelloMessage& m) const { return fieldList ("hello", m.processId); }
    };
    return std::visit (Visitor {}, message);
}

/** A message, the bytes of its documented layout, built independently of the
    writers, and a name for the failure message. */
template <typename Message>
struct LayoutCase
{
    const char* name;
    Message message;
    juce::MemoryBlock layout;
};

//==============================================================================
TEST (CoordinatorMessages, EveryTypeIsWrittenAsItsLayoutAndReadBack)
{
    const juce::String path = juce::CharPointer_UTF8 ("/tmp/m\xc3\xbcsik.wav");
    const LayoutCase<CoordinatorMessage> cases[] = {
        { "load", LoadMessage { "<PLUGIN name=\"x\"/>", stateBytes(), 44100.0, 256 }, bytes ([] (auto& out)
          {
              // Load layout: int32 type 1, then the description as a UTF-8 string with JUCE's null
              // terminator, then an int64 state length of 5, the state bytes, a double rate and an
              // int32 block size.
              out.writeInt (1);
              out.writeString ("<PLUGIN name=\"x\"/>");
              out.writeInt64 (5);
              out.write (stateBytes().getData(), 5);
              out.writeDouble (44100.0);
              out.writeInt (256);
          }) },
        { "unload", UnloadMessage {}, bytes ([] (auto& out) { out.writeInt (2); }) },
        { "parameters", ParametersMessage { { 0.25f, 1.0f, 0.0f } }, bytes ([] (auto& out)
          {
              // Parameters layout: type 3, an int32 count, then one float per value.
              out.writeInt (3);
              out.writeInt (3);
              out.writeFloat (0.25f);
              out.writeFloat (1.0f);
              out.writeFloat (0.0f);
          }) },
        { "no parameters", ParametersMessage {}, bytes ([] (auto& out) { out.writeInt (3); out.writeInt (0); }) },
        { "state", StateMessage { stateBytes() }, bytes ([] (auto& out)
          {
              out.writeInt (4);
              out.writeInt64 (5);
              out.write (stateBytes().getData(), 5);
          }) },
        { "test signal", TestSignalMessage { 440.0f, -6.0f }, bytes ([] (auto& out)
          {
              out.writeInt (5);
              out.writeFloat (440.0f);
              out.writeFloat (-6.0f);
          }) },
        { "setting sweep", SettingSweepMessage { 4, 9 }, bytes ([] (auto& out)
          {
              out.writeInt (6);
              out.writeInt (4);
              out.writeInt (9);
          }) },
        { "audio file", AudioFileMessage { path }, bytes ([&path] (auto& out)
          {
              out.writeInt (7);
              out.writeString (path);
          }) },
        { "audio settings", AudioSettingsMessage { 96000.0, 64 }, bytes ([] (auto& out)
          {
              out.writeInt (8);
              out.writeDouble (96000.0);
              out.writeInt (64);
          }) },
        { "views", ViewsMessage { 5, -18.0f }, bytes ([] (auto& out)
          {
              // Views is type 10; type 9 has no message and is ignored further down.
              out.writeInt (10);
              out.writeInt (5);
              out.writeFloat (-18.0f);
          }) },
    };

    for (const auto& c : cases)
    {
        // MemoryBlock equality compares size and bytes, so the writer must match the layout
        // exactly.
        EXPECT_TRUE (writeCoordinatorMessage (c.message) == c.layout) << c.name << ": written";
        // Comparing descriptions rather than variants checks every field and prints both messages
        // on failure.
        EXPECT_EQ (describe (readCoordinatorMessage (c.layout)), describe (c.message)) << c.name << ": read";
    }

    // An empty variant writes nothing, not even a type.
    EXPECT_TRUE (writeCoordinatorMessage (std::monostate {}).isEmpty());
}

TEST (CoordinatorMessages, StateLengthLargerThanWhatFollowsMeansNoState)
{
    struct Case { const char* name; juce::int64 stateLength; };
    // After the length come 8 bytes of rate, 4 of block size and 5 of state, 17 in all, so 5 + 12
    // + 1 = 18 is one past what follows.
    const Case cases[] {
        { "one byte too long", 5 + 12 + 1 },
        { "huge", LLONG_MAX },
        { "negative", -5 },
    };

    for (const auto& c : cases)
    {
        // The rate and block size sit where the state would have begun.
        const auto message = readCoordinatorMessage (bytes ([&c] (auto& out)
        {
            out.writeInt (1);
            out.writeString ("d");
            out.writeInt64 (c.stateLength);
            out.writeDouble (44100.0);
            out.writeInt (256);
            out.write (stateBytes().getData(), 5);
        }));
        const auto* load = std::get_if<LoadMessage> (&message);
        ASSERT_NE (load, nullptr) << c.name;
        // A rejected length leaves the state empty, and the reader goes on just after the length
        // field, so rate and block size still read right.
        EXPECT_TRUE (load->state.isEmpty()) << c.name;
        EXPECT_EQ (load->sampleRate, 44100.0) << c.name;
        EXPECT_EQ (load->blockSize, 256) << c.name;
    }

    // A state message claiming 6 bytes with only 5 present also gets an empty state.
    const auto state = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (4);
        out.writeInt64 (6);
        out.write (stateBytes().getData(), 5);
    }));
    ASSERT_TRUE (std::holds_alternative<StateMessage> (state));
    EXPECT_TRUE (std::get<StateMessage> (state).state.isEmpty());
}

TEST (CoordinatorMessages, ParameterCountIsBoundedByTheBytesThatFollow)
{
    struct Case { const char* name; int count; int floatsPresent; std::size_t expected; };
    const Case cases[] {
        { "count 0 gives an empty list", 0, 3, 0 },
        { "a negative count gives an empty list", -7, 3, 0 },
        { "count matches", 3, 3, 3 },
        { "fewer than present reads only count", 2, 3, 2 },
        { "a huge count reads what is there", INT_MAX, 3, 3 },
        { "a huge count with nothing after it", INT_MAX, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto message = readCoordinatorMessage (bytes ([&c] (auto& out)
        {
            out.writeInt (3);
            out.writeInt (c.count);
            for (int i = 0; i < c.floatsPresent; ++i)
                out.writeFloat (0.125f * (float) (i + 1));
        }));
        ASSERT_TRUE (std::holds_alternative<ParametersMessage> (message)) << c.name;
        const auto& values = std::get<ParametersMessage> (message).values;
        ASSERT_EQ (values.size(), c.expected) << c.name;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ (values[i], 0.125f * (float) (i + 1)) << c.name;
    }
}

TEST (CoordinatorMessages, TextThatIsNotUtf8ReadsAsEmpty)
{
    // A description whose quoted attribute runs into 0xff bytes: held as a
    // string, it once made the XML parser read past its end.
    const auto load = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (1);
        // 25 bytes with no null terminator, ending in bytes that cannot occur in UTF-8.
        out.write ("<PHUGIN name= \"f\xff\xff\xff\xff\xff\xff\xff\xff\xff", 25);
    }));
    ASSERT_TRUE (std::holds_alternative<LoadMessage> (load));
    EXPECT_TRUE (std::get<LoadMessage> (load).description.isEmpty());

    const auto file = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (7);
        // Seven bytes: the path, a UTF-8 lead byte and then the terminator, so the character is
        // cut short.
        out.write ("/tmp/\xc3\0", 7);
    }));
    ASSERT_TRUE (std::holds_alternative<AudioFileMessage> (file));
    // The whole path is dropped rather than its valid part kept.
    EXPECT_TRUE (std::get<AudioFileMessage> (file).path.isEmpty());
}

TEST (CoordinatorMessages, ShortMessagesReadZerosAndUnknownTypesAreIgnored)
{
    const auto signal = readCoordinatorMessage (bytes ([] (auto& out)
    {
        // Only the frequency follows the type, so the level reads 0.
        out.writeInt (5);
        out.writeFloat (440.0f);
    }));
    ASSERT_TRUE (std::holds_alternative<TestSignalMessage> (signal));
    EXPECT_EQ (std::get<TestSignalMessage> (signal).frequencyHz, 440.0f);
    EXPECT_EQ (std::get<TestSignalMessage> (signal).levelDb, 0.0f);

    // A load with only its type reads an empty description and a zero block size.
    const auto load = readCoordinatorMessage (bytes ([] (auto& out) { out.writeInt (1); }));
    ASSERT_TRUE (std::holds_alternative<LoadMessage> (load));
    EXPECT_TRUE (std::get<LoadMessage> (load).description.isEmpty());
    EXPECT_EQ (std::get<LoadMessage> (load).blockSize, 0);

    struct Case { const char* name; juce::MemoryBlock message; };
    // Types 0, 9, 11, negatives, worker types and anything under four bytes all read as
    // std::monostate.
    const Case ignored[] {
        { "empty", juce::MemoryBlock() },
        { "too short for a type", bytes ([] (auto& out) { out.writeShort (1); }) },
        { "type 0", bytes ([] (auto& out) { out.writeInt (0); }) },
        { "type 9", bytes ([] (auto& out) { out.writeInt (9); out.writeInt (1); }) },
        { "type 11", bytes ([] (auto& out) { out.writeInt (11); }) },
        { "a worker's type", bytes ([] (auto& out) { out.writeInt (100); }) },
        { "a negative type", bytes ([] (auto& out) { out.writeInt (-1); }) },
    };
    for (const auto& c : ignored)
        EXPECT_TRUE (std::holds_alternative<std::monostate> (readCoordinatorMessage (c.message))) << c.name;
}

//==============================================================================
TEST (WorkerMessages, EveryTypeIsWrittenAsItsLayoutAndReadBack)
{
    const LayoutCase<WorkerMessage> cases[] = {
        { "report", ReportMessage { true, 0x123456789LL, stateBytes() }, bytes ([] (auto& out)
          {
              // Report layout: int32 type 100, a bool, int64 blocks rendered, an int64 report
              // length, then the report bytes.
              out.writeInt (100);
              out.writeBool (true);
              // 0x123456789 needs more than 32 bits, so a narrower blocks field would fail this
              // case.
              out.writeInt64 (0x123456789LL);
              out.writeInt64 (5);
              out.write (stateBytes().getData(), 5);
          }) },
        { "status", StatusMessage { juce::CharPointer_UTF8 ("the level map, 1.25 kHz \xe2\x80\x93 \xc3\xbc") }, bytes ([] (auto& out)
          {
              out.writeInt (101);
              out.writeString (juce::CharPointer_UTF8 ("the level map, 1.25 kHz \xe2\x80\x93 \xc3\xbc"));
          }) },
        { "load failed", LoadFailedMessage { "no" }, bytes ([] (auto& out)
          {
              out.writeInt (102);
              out.writeString ("no");
          }) },
        { "hello", HelloMessage { 4321 }, bytes ([] (auto& out)
          {
              out.writeInt (103);
              out.writeInt (4321);
          }) },
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (writeWorkerMessage (c.message) == c.layout) << c.name << ": written";
        EXPECT_EQ (describe (readWorkerMessage (c.layout)), describe (c.message)) << c.name << ": read";
    }

    EXPECT_TRUE (writeWorkerMessage (std::monostate {}).isEmpty());
}

TEST (WorkerMessages, ReaderTakesOnlyTheReportBytesThatAreThere)
{
    struct Case { const char* name; juce::int64 length; std::size_t expected; };
    // A report length of 1000 takes the 5 bytes present, a negative length takes none, and 2 takes
    // 2 of the 5.
    const Case cases[] { { "too long", 1000, 5 }, { "negative", -1, 0 }, { "shorter", 2, 2 } };
    for (const auto& c : cases)
    {
        const auto message = readWorkerMessage (bytes ([&c] (auto& out)
        {
            out.writeInt (100);
            out.writeBool (false);
            out.writeInt64 (1);
            out.writeInt64 (c.length);
            out.write (stateBytes().getData(), 5);
        }));
        ASSERT_TRUE (std::holds_alternative<ReportMessage> (message)) << c.name;
        EXPECT_EQ (std::get<ReportMessage> (message).encodedReport.getSize(), c.expected) << c.name;
    }

    // Type 1 belongs to the coordinator, so the worker reader ignores it.
    EXPECT_TRUE (std::holds_alternative<std::monostate> (readWorkerMessage (bytes ([] (auto& out) { out.writeInt (1); }))));
}

} // namespace
} // namespace kestrom
