#pragma once
// The ZIP archive of a share, written while it is sent: stored entries,
// ZIP64 forms on every entry whatever its size, the CRC-32 in the local
// header (each file is read twice: once for its CRC, once for its data), so
// the length is known before the first byte and no data descriptor is used.
//
// Contract
//   - The record writers and `zip_archive_length` are pure.
//   - `stream_all_zip` runs on a blocking-pool thread; it reads the files
//     and hands pieces of at most 256 KiB to the channel (the central
//     directory goes as one piece at the end). It ends with "closed" when
//     the receiver is gone, "changed" when a file's length differs from the
//     recorded one or its bytes differ between the two passes, or the file
//     system's error. The entry list is not changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "share/pieces.hpp"
#include "share/state.hpp"

namespace kovalin::share {

inline constexpr std::size_t kZipPieceSize = 262'144;
inline constexpr std::size_t kZipEndRecordsSize = 98;

struct ZipEntry {
  std::string name;                           // a folder's ends in "/"
  std::optional<std::filesystem::path> path;  // none for a folder
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // ms since 1970
  bool folder() const { return !path.has_value(); }
};

// Folders first (named "<folder>/", time `now_ms`), then the files.
std::vector<ZipEntry> zip_entries(const ShareState& share, std::uint64_t now_ms);

// 98 + the sum over the entries of 124 + 2 * name bytes + size.
std::uint64_t zip_archive_length(std::span<const ZipEntry> entries);

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
// UTC, raised to 1980-01-01, years past 2107 written as 2107.
DosTime dos_time(std::uint64_t mtime_ms);

// The local header (central = false) or the central directory header of
// one entry; `local_offset` is used by the central form only.
std::vector<std::uint8_t> zip_entry_headers(const ZipEntry& entry, std::uint32_t crc, bool central,
                                            std::uint64_t local_offset);
std::vector<std::uint8_t> zip_end_records(std::uint64_t entries, std::uint64_t central_size,
                                          std::uint64_t central_offset);

// Hands a piece over; an empty piece only asks whether the receiver is
// still there. A non-empty piece refreshes the share's last activity.
bool share_zip_send_piece(PieceChannel& channel, ShareState& share, Piece piece);

Status stream_all_zip(std::span<const ZipEntry> entries, PieceChannel& channel, ShareState& share);

}  // namespace kovalin::share
