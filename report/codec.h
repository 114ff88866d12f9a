#pragma once

#include "report/inspection_report.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/*  The byte format of an inspection report on the coordinator link: a
    12-byte header, then the report's fields in a fixed order, each nested
    record as one raw little-endian byte image. encode and decode agree byte
    for byte; the worker only encodes, a coordinator decodes. */
namespace kestrom::codec
{

/** First int32 of every encoded report: the bytes "KVMQ". */
constexpr std::int32_t magic = 0x514D564B;

/** Format version; a reader accepts exactly this one. */
constexpr std::int32_t formatVersion = 7;

/** Identifies the record layout the images follow. */
constexpr std::int32_t layoutTag = 0x6BD8E2E8;

/** Encoded size of a report whose 20 strings are all empty. */
constexpr std::size_t encodedBytesWithoutStrings = 214933;

/** Exact size encode will produce for this report. */
std::size_t encodedSize (const InspectionReport& report);

/** Encodes a report; the block holds exactly the bytes written. Never fails. */
juce::MemoryBlock encode (const InspectionReport& report);

/** Decodes a whole encoded report into destination. Returns false, leaving
    destination untouched, on a wrong header, a truncated image or bytes
    left over after the last field. Padding inside the images is ignored
    (the decoded records hold zeros there) and any non-zero byte of a flag
    reads as true. */
bool decode (const juce::MemoryBlock& bytes, InspectionReport& destination);

} // namespace kestrom::codec
