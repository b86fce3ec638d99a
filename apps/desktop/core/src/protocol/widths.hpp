#pragma once
// widths.hpp — the one place that fixes the integer width and signedness of
// every integer field of every record the protocol reads or writes. Record
// structs use these aliases, and readers pass them to `read_uint<T>` /
// `read_int<T>` (strict_json.hpp), so a JSON number outside the field's width
// is refused by the reader instead of being narrowed later.
//
// Change a width here and nowhere else.
#include <cstdint>

namespace kovalin::protocol {

// ---- shared quantities
using Millis = std::int64_t;        // times: milliseconds since 1970-01-01 UTC, 0 before
using ByteCount = std::uint64_t;    // sizes of files and transfers in bytes
using FileCount = std::uint32_t;    // numbers of files
using BytesPerSecond = double;      // speeds (a float, written null when not finite)

// ---- transfer addressing (control messages and chunk frames)
using TransferNumber = std::uint32_t;  // `s`
using FileIndex = std::uint32_t;       // `f`
using ChunkIndex = std::uint32_t;      // `c` of Ack, elements of `c` of Missing, `r` bounds of Have
using ChunkSize = std::uint32_t;       // `chunk` of Offer, chunk size in bytes
using ChunkCount = std::uint32_t;      // chunks of one file (saturates at 4294967295)
using TotalChunkCount = std::uint64_t; // chunks of a whole manifest
using PieceOffset = std::uint32_t;     // byte offset of a data piece within its chunk
using ChunkLength = std::uint32_t;     // length field of a digest frame
using DoneMark = std::uint8_t;         // `done` of Have

// ---- manifest items
using ItemSize = ByteCount;       // `s`
using ItemModified = Millis;      // `m`
using FolderMark = std::uint8_t;  // `d`

// ---- settings
using MaxAutoReceiveMb = std::uint64_t;
using SpeedLimitKb = std::uint32_t;
using ConcurrentTransfers = std::uint32_t;
using ChunkSizeKb = std::uint32_t;

// ---- envelope and peer records
using EnvelopeVersion = std::uint8_t;   // `v`
using SdpMLineIndex = std::uint16_t;    // `sdpMLineIndex` of an ICE candidate

// ---- web share counters
using ShareCounter = std::uint32_t;     // downloads, uploads, active

}  // namespace kovalin::protocol
