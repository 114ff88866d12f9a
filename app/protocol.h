#pragma once

namespace kestrom::protocol
{

/** Message types of the coordinator link. Every message starts with one of
    these as a little-endian int32. */
enum MessageType : int
{
    load = 1,
    unload = 2,
    parameters = 3,
    state = 4,
    testSignal = 5,
    settingSweep = 6,
    audioFile = 7,
    audioSettings = 8,
    views = 10,

    report = 100,
    status = 101,
    loadFailed = 102,
    hello = 103,

    chunk = 200,
};

/** Payload bytes per chunk. JUCE 7's pipe can split a single write above
    4088 bytes with a ping, so every longer message travels in pieces. */
constexpr int chunkPayloadBytes = 4032;

/** A chunk's header: type 200, the whole message's size, this piece's offset. */
constexpr int chunkHeaderBytes = 12;

/** The ping time-out and the id under which coordinator and worker find each other. */
constexpr const char* workerId = "ombrix-kestrom-bench";
constexpr int pingTimeoutMs = 20000;

} // namespace kestrom::protocol
