/*
 * Tests how sendInChunks splits large messages into pieces of 4032 payload bytes and how
 * ChunkAssembler joins them again. The helpers build patterned messages and hand-made chunks with
 * a 12-byte header of three ints. They also run sendInChunks and the assembler over sequences of
 * deliveries. The cases check piece counts and sizes, stopping on a failed send, restarts, wrong
 * offsets and bad totals. After each case the assembler must hold no bytes.
 */
#include "app/chunking.h"
#include "app/coordinator_messages.h"
#include "app/protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace kestrom
{
namespace
{

using Blocks = std::vector<juce::MemoryBlock>;

/** A message of the given size whose bytes tell their position. */
juce::MemoryBlock patterned (std::size_t size, int seed)
{
    juce::MemoryBlock block (size);
    auto* bytes = static_cast<std::uint8_t*> (block.getData());
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = (std::uint8_t) ((i * 31 + (std::size_t) seed * 7 + i / 251) & 0xff);
    return block;
}

/** A chunk built by hand: header fields as given, then length bytes of
    source from offset. */
juce::MemoryBlock chunk (int total, int offset, const juce::MemoryBlock& source, std::size_t from, std::size_t length)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // This is the leading value of the chunk-typed short message below. It is followed by total
    // and offset, making 12 header bytes before the payload.
    out.writeInt (200);
    out.writeInt (total);
    out.writeInt (offset);
    out.write (static_cast<const char*> (source.getData()) + from, length);
    out.flush();
    return block;
}

Blocks split (const juce::MemoryBlock& message)
{
    Blocks pieces;
    // The callback accepts every piece, so sendInChunks must report success.
    EXPECT_TRUE (sendInChunks (message, [&pieces] (const juce::MemoryBlock& piece)
    {
        pieces.push_back (piece);
        return true;
    }));
    return pieces;
}

Blocks feed (ChunkAssembler& assembler, const Blocks& deliveries)
{
    Blocks wholes;
    for (const auto& d : deliveries)
    {
        juce::MemoryBlock whole;
        // add returns true only when a delivery completes a message, and that message is then in
        // whole.
        if (assembler.add (d, whole))
            wholes.push_back (whole);
    }
    return wholes;
}

Blocks concat (Blocks a, const Blocks& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

//==============================================================================
TEST (Chunking, SplitsExactlyAboveOneChunk)
{
    const auto fits = patterned (4032, 1);
    const auto pieces = split (fits);
    ASSERT_EQ (pieces.size(), 1u);
    // A message of exactly 4032 bytes is sent as itself, without a chunk header.
    EXPECT_TRUE (pieces[0] == fits);

    const auto over = patterned (4033, 2);
    const auto two = split (over);
    ASSERT_EQ (two.size(), 2u);
    EXPECT_TRUE (two[0] == chunk (4033, 0, over, 0, 4032));
    EXPECT_TRUE (two[1] == chunk (4033, 4032, over, 4032, 1));

    const auto report = patterned (214953, 3);
    const auto many = split (report);
    // 214953 = 53 · 4032 + 1257, and each piece is at most 4032 payload bytes plus 12 header
    // bytes.
    EXPECT_EQ (many.size(), 54u); // 53 full chunks and the rest
    for (const auto& piece : many)
        EXPECT_LE (piece.getSize(), 4044u);
}

TEST (Chunking, StopsAtTheFirstFailedSend)
{
    int calls = 0;
    // 20000 bytes need five chunks. The callback accepts the first and refuses the second, so
    // there must be no third call.
    const bool sent = sendInChunks (patterned (20000, 4), [&calls] (const juce::MemoryBlock&)
    {
        return ++calls < 2;
    });
    EXPECT_FALSE (sent);
    EXPECT_EQ (calls, 2);
}

TEST (Chunking, ReassemblyOfChunkSequences)
{
    const auto a = patterned (10000, 5);   // chunks at 0, 4032, 8064
    const auto b = patterned (4033, 6);
    const auto plain = patterned (100, 7);

    juce::MemoryBlock shortChunk;
    {
        juce::MemoryOutputStream out (shortChunk, false);
        out.writeInt (200);
        out.writeInt (4);
        // Two ints and a short make 10 bytes, which is shorter than a chunk header.
        out.writeShort (0);
    }
    ASSERT_EQ (shortChunk.getSize(), 10u);

    struct Case
    {
        const char* name;
        Blocks deliveries;
        Blocks expected;
    };

    // In the restart case, b's offset-0 chunk replaces a's partial message. In the wrong-offset
    // case, the 8064 chunk after 0 drops a, and its later 4032 chunk has nothing to join. A total
    // of 5000 with 4032 + 1000 bytes overshoots.
    const Case cases[] {
        { "4032 bytes arrive whole", split (patterned (4032, 8)), { patterned (4032, 8) } },
        { "4033 bytes as 4032 + 1", split (b), { b } },
        { "a report-sized message", split (patterned (214953, 9)), { patterned (214953, 9) } },
        { "two messages in a row", concat (split (a), split (b)), { a, b } },
        { "plain messages pass untouched", { plain, juce::MemoryBlock() }, { plain, juce::MemoryBlock() } },
        { "offset 0 mid-way restarts",
          concat ({ chunk (10000, 0, a, 0, 4032), chunk (10000, 4032, a, 4032, 4032) }, split (b)), { b } },
        { "a wrong offset discards the message, and later chunks of it too",
          concat ({ chunk (10000, 0, a, 0, 4032), chunk (10000, 8064, a, 8064, 1936), chunk (10000, 4032, a, 4032, 4032) },
                  split (b)), { b } },
        { "non-positive totals are dropped",
          concat ({ chunk (0, 0, a, 0, 4032), chunk (-5, 0, a, 0, 4032) }, split (b)), { b } },
        { "an overshooting last chunk is dropped",
          concat ({ chunk (5000, 0, a, 0, 4032), chunk (5000, 4032, a, 4032, 1000) }, split (b)), { b } },
        { "an absurd total is dropped at once",
          concat ({ chunk (INT_MAX, 0, a, 0, 4032), chunk (INT_MAX, 4032, a, 4032, 4032) }, split (b)), { b } },
        { "a chunk-typed message under 12 bytes is whole", { shortChunk }, { shortChunk } },
    };

    for (const auto& c : cases)
    {
        ChunkAssembler assembler;
        const auto wholes = feed (assembler, c.deliveries);
        ASSERT_EQ (wholes.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < wholes.size(); ++i)
            EXPECT_TRUE (wholes[i] == c.expected[i]) << c.name << ", message " << i;
        // Zero held bytes after each case shows that dropped or restarted partial messages release
        // their bytes.
        EXPECT_EQ (assembler.getBytesHeld(), 0u) << c.name;
    }

    // The short chunk-typed message is then ignored by the reader.
    EXPECT_TRUE (std::holds_alternative<std::monostate> (readCoordinatorMessage (shortChunk)));
}

TEST (Chunking, HeldBytesFollowTheArrivingChunks)
{
    const auto a = patterned (10000, 10);
    ChunkAssembler assembler;
    juce::MemoryBlock whole;

    EXPECT_FALSE (assembler.add (chunk (10000, 0, a, 0, 4032), whole));
    EXPECT_EQ (assembler.getBytesHeld(), 4032u);
    EXPECT_FALSE (assembler.add (chunk (10000, 4032, a, 4032, 4032), whole));
    EXPECT_EQ (assembler.getBytesHeld(), 8064u);
    // The 1936 bytes complete the 10000, and the held count drops back to zero on completion.
    EXPECT_TRUE (assembler.add (chunk (10000, 8064, a, 8064, 1936), whole));
    EXPECT_EQ (assembler.getBytesHeld(), 0u);
    EXPECT_TRUE (whole == a);
}

} // namespace
} // namespace kestrom
