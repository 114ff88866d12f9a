#include "app/coordinator_messages.h"
#include "app/worker_messages.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace kestrom
{
namespace
{

/** Builds a message byte by byte, independently of the writers under test. */
juce::MemoryBlock bytes (const std::function<void (juce::MemoryOutputStream&)>& write)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        write (out);
    }
    return block;
}

juce::MemoryBlock stateBytes()
{
    const char state[] = { 'S', 0, 'T', -1, 7 };
    return juce::MemoryBlock (state, sizeof (state));
}

//==============================================================================
TEST (CoordinatorMessages, ReadsEveryTypeFromItsBytes)
{
    const auto load = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (1);
        out.writeString ("<PLUGIN name=\"x\"/>");
        out.writeInt64 (5);
        out.write (stateBytes().getData(), 5);
        out.writeDouble (44100.0);
        out.writeInt (256);
    }));
    const auto* l = std::get_if<LoadMessage> (&load);
    ASSERT_NE (l, nullptr);
    EXPECT_EQ (l->description, "<PLUGIN name=\"x\"/>");
    EXPECT_TRUE (l->state == stateBytes());
    EXPECT_EQ (l->sampleRate, 44100.0);
    EXPECT_EQ (l->blockSize, 256);

    EXPECT_TRUE (std::holds_alternative<UnloadMessage> (readCoordinatorMessage (bytes ([] (auto& out) { out.writeInt (2); }))));

    const auto parameters = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (3);
        out.writeInt (3);
        out.writeFloat (0.25f);
        out.writeFloat (1.0f);
        out.writeFloat (0.0f);
    }));
    ASSERT_TRUE (std::holds_alternative<ParametersMessage> (parameters));
    EXPECT_EQ (std::get<ParametersMessage> (parameters).values, (std::vector<float> { 0.25f, 1.0f, 0.0f }));

    const auto state = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (4);
        out.writeInt64 (5);
        out.write (stateBytes().getData(), 5);
    }));
    ASSERT_TRUE (std::holds_alternative<StateMessage> (state));
    EXPECT_TRUE (std::get<StateMessage> (state).state == stateBytes());

    const auto signal = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (5);
        out.writeFloat (440.0f);
        out.writeFloat (-6.0f);
    }));
    ASSERT_TRUE (std::holds_alternative<TestSignalMessage> (signal));
    EXPECT_EQ (std::get<TestSignalMessage> (signal).frequencyHz, 440.0f);
    EXPECT_EQ (std::get<TestSignalMessage> (signal).levelDb, -6.0f);

    const auto sweep = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (6);
        out.writeInt (4);
        out.writeInt (9);
    }));
    ASSERT_TRUE (std::holds_alternative<SettingSweepMessage> (sweep));
    EXPECT_EQ (std::get<SettingSweepMessage> (sweep).parameterIndex, 4);
    EXPECT_EQ (std::get<SettingSweepMessage> (sweep).steps, 9);

    const juce::String path = juce::CharPointer_UTF8 ("/tmp/m\xc3\xbcsik.wav");
    const auto file = readCoordinatorMessage (bytes ([&path] (auto& out)
    {
        out.writeInt (7);
        out.writeString (path);
    }));
    ASSERT_TRUE (std::holds_alternative<AudioFileMessage> (file));
    EXPECT_EQ (std::get<AudioFileMessage> (file).path, path);

    const auto settings = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (8);
        out.writeDouble (96000.0);
        out.writeInt (64);
    }));
    ASSERT_TRUE (std::holds_alternative<AudioSettingsMessage> (settings));
    EXPECT_EQ (std::get<AudioSettingsMessage> (settings).sampleRate, 96000.0);
    EXPECT_EQ (std::get<AudioSettingsMessage> (settings).blockSize, 64);

    const auto views = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (10);
        out.writeInt (5);
        out.writeFloat (-18.0f);
    }));
    ASSERT_TRUE (std::holds_alternative<ViewsMessage> (views));
    EXPECT_EQ (std::get<ViewsMessage> (views).mask, 5);
    EXPECT_EQ (std::get<ViewsMessage> (views).hammersteinLevelDb, -18.0f);
}

TEST (CoordinatorMessages, WriterProducesTheBytesTheWorkerReads)
{
    LoadMessage load;
    load.description = "<PLUGIN/>";
    load.state = stateBytes();
    load.sampleRate = 48000.0;
    load.blockSize = 128;
    EXPECT_TRUE (writeCoordinatorMessage (load) == bytes ([] (auto& out)
    {
        out.writeInt (1);
        out.writeString ("<PLUGIN/>");
        out.writeInt64 (5);
        out.write (stateBytes().getData(), 5);
        out.writeDouble (48000.0);
        out.writeInt (128);
    }));

    EXPECT_TRUE (writeCoordinatorMessage (ParametersMessage { { 0.5f, 0.75f } }) == bytes ([] (auto& out)
    {
        out.writeInt (3);
        out.writeInt (2);
        out.writeFloat (0.5f);
        out.writeFloat (0.75f);
    }));

    EXPECT_TRUE (writeCoordinatorMessage (ViewsMessage { 3, -12.0f }) == bytes ([] (auto& out)
    {
        out.writeInt (10);
        out.writeInt (3);
        out.writeFloat (-12.0f);
    }));

    EXPECT_TRUE (writeCoordinatorMessage (std::monostate {}).isEmpty());
}

TEST (CoordinatorMessages, StateLengthLargerThanWhatFollowsMeansNoState)
{
    struct Case { const char* name; juce::int64 stateLength; };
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
        EXPECT_TRUE (load->state.isEmpty()) << c.name;
        EXPECT_EQ (load->sampleRate, 44100.0) << c.name;
        EXPECT_EQ (load->blockSize, 256) << c.name;
    }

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
        out.write ("<PHUGIN name= \"f\xff\xff\xff\xff\xff\xff\xff\xff\xff", 25);
    }));
    ASSERT_TRUE (std::holds_alternative<LoadMessage> (load));
    EXPECT_TRUE (std::get<LoadMessage> (load).description.isEmpty());

    const auto file = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (7);
        out.write ("/tmp/\xc3\0", 7);
    }));
    ASSERT_TRUE (std::holds_alternative<AudioFileMessage> (file));
    EXPECT_TRUE (std::get<AudioFileMessage> (file).path.isEmpty());
}

TEST (CoordinatorMessages, ShortMessagesReadZerosAndUnknownTypesAreIgnored)
{
    const auto signal = readCoordinatorMessage (bytes ([] (auto& out)
    {
        out.writeInt (5);
        out.writeFloat (440.0f);
    }));
    ASSERT_TRUE (std::holds_alternative<TestSignalMessage> (signal));
    EXPECT_EQ (std::get<TestSignalMessage> (signal).frequencyHz, 440.0f);
    EXPECT_EQ (std::get<TestSignalMessage> (signal).levelDb, 0.0f);

    const auto load = readCoordinatorMessage (bytes ([] (auto& out) { out.writeInt (1); }));
    ASSERT_TRUE (std::holds_alternative<LoadMessage> (load));
    EXPECT_TRUE (std::get<LoadMessage> (load).description.isEmpty());
    EXPECT_EQ (std::get<LoadMessage> (load).blockSize, 0);

    struct Case { const char* name; juce::MemoryBlock message; };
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
TEST (WorkerMessages, WritesTheDocumentedLayouts)
{
    ReportMessage report;
    report.busy = true;
    report.blocksRendered = 0x123456789LL;
    report.encodedReport = stateBytes();
    EXPECT_TRUE (writeWorkerMessage (report) == bytes ([] (auto& out)
    {
        out.writeInt (100);
        out.writeBool (true);
        out.writeInt64 (0x123456789LL);
        out.writeInt64 (5);
        out.write (stateBytes().getData(), 5);
    }));

    EXPECT_TRUE (writeWorkerMessage (StatusMessage { "pink noise" }) == bytes ([] (auto& out)
    {
        out.writeInt (101);
        out.writeString ("pink noise");
    }));
    EXPECT_TRUE (writeWorkerMessage (LoadFailedMessage { "no" }) == bytes ([] (auto& out)
    {
        out.writeInt (102);
        out.writeString ("no");
    }));
    EXPECT_TRUE (writeWorkerMessage (HelloMessage { 4321 }) == bytes ([] (auto& out)
    {
        out.writeInt (103);
        out.writeInt (4321);
    }));
}

TEST (WorkerMessages, ReaderTakesOnlyTheReportBytesThatAreThere)
{
    const auto full = readWorkerMessage (writeWorkerMessage (ReportMessage { true, 99, stateBytes() }));
    ASSERT_TRUE (std::holds_alternative<ReportMessage> (full));
    EXPECT_TRUE (std::get<ReportMessage> (full).busy);
    EXPECT_EQ (std::get<ReportMessage> (full).blocksRendered, 99);
    EXPECT_TRUE (std::get<ReportMessage> (full).encodedReport == stateBytes());

    struct Case { const char* name; juce::int64 length; std::size_t expected; };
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

    EXPECT_TRUE (std::holds_alternative<std::monostate> (readWorkerMessage (bytes ([] (auto& out) { out.writeInt (1); }))));
}

} // namespace
} // namespace kestrom
