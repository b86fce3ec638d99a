/*
 * Builds a ZIP archive on the fly and sends it through a `PieceChannel`. `zip_entries` lists the
 * share, `zip_archive_length` works out the exact size from that list alone, and `stream_all_zip`
 * must then produce exactly that many bytes. The header writers and the length formula therefore
 * have to change together. While streaming, the central directory is collected in memory and sent
 * last, since it holds the offset of each local header.
 */
#include "share/zip.hpp"

#include <zlib.h>

#include <chrono>

#include "share/file_io.hpp"

namespace kovalin::share {

namespace {

// Appends integers in little-endian order, as ZIP wants them, whatever the machine's own order:
// `u16(0x0800)` adds 00 then 08. Each call returns the writer, so a record reads as one chain in
// field order.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  Writer& u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& bytes(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// 4.5 is the first format version with ZIP64, which every entry here uses.
constexpr std::uint16_t kVersion = 45;
constexpr std::uint16_t kVersionMadeBy = 0x032D;  // UNIX, 4.5
constexpr std::uint16_t kUtf8Flag = 0x0800;
// The upper 16 bits hold the UNIX mode: 0x81A4 is octal 100644.
constexpr std::uint32_t kFileAttributes = 0x81A40000;    // regular file 0644
constexpr std::uint32_t kFolderAttributes = 0x41ED0010;  // folder 0755, MS-DOS folder bit
// All ones in a 32-bit or 16-bit field tells the reader to take the real value from the ZIP64
// data.
constexpr std::uint32_t kAll32 = 0xFFFFFFFF;
constexpr std::uint16_t kAll16 = 0xFFFF;

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // zlib takes the length as a `uInt`, so a longer span is fed in steps of at most 1 GiB.
    auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, data.data(), n));
    data = data.subspan(n);
  }
  return crc;
}

}  // namespace

std::vector<ZipEntry> zip_entries(const ShareState& share, std::uint64_t now_ms) {
  std::vector<ZipEntry> entries;
  entries.reserve(share.folders.size() + share.files.size());
  for (const auto& folder : share.folders) entries.push_back({folder + "/", std::nullopt, 0, now_ms});
  for (const auto& f : share.files) entries.push_back({f.name, f.path, f.size, f.mtime});
  return entries;
}

std::uint64_t zip_archive_length(std::span<const ZipEntry> entries) {
  std::uint64_t total = kZipEndRecordsSize;
  // 124 is the 50 bytes of a local header plus the 74 of a central one; the name stands in both. A
  // single 10-byte file named "a.txt" gives 98 + 124 + 10 + 10 = 242.
  for (const auto& e : entries) total += 124 + 2 * static_cast<std::uint64_t>(e.name.size()) + e.size;
  return total;
}

DosTime dos_time(std::uint64_t mtime_ms) {
  using namespace std::chrono;
  std::int64_t secs = static_cast<std::int64_t>(mtime_ms / 1000);
  // 315,532,800 is 1980-01-01 in seconds since 1970; an earlier date would make the year field
  // negative.
  if (secs < 315'532'800) secs = 315'532'800;
  sys_seconds tp{seconds(secs)};
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss hms{tp - day};
  // The year has seven bits, so 1980 + 127 = 2107 is the last one that fits; month and day stay as
  // they are.
  int year = std::min(static_cast<int>(ymd.year()), 2107);
  DosTime t;
  // Seconds are stored halved: 13:45:31 gives 13 * 2048 + 45 * 32 + 15 = 28,079, which reads back
  // as 13:45:30.
  t.time = static_cast<std::uint16_t>(hms.hours().count() * 2048 + hms.minutes().count() * 32 + hms.seconds().count() / 2);
  t.date = static_cast<std::uint16_t>((year - 1980) * 512 + static_cast<int>(static_cast<unsigned>(ymd.month())) * 32 +
                                      static_cast<int>(static_cast<unsigned>(ymd.day())));
  return t;
}

std::vector<std::uint8_t> zip_entry_headers(const ZipEntry& entry, std::uint32_t crc, bool central,
                                            std::uint64_t local_offset) {
  std::vector<std::uint8_t> out;
  out.reserve((central ? 74 : 50) + entry.name.size());
  Writer w(out);
  auto t = dos_time(entry.mtime);
  auto name_len = static_cast<std::uint16_t>(entry.name.size());
  if (!central) {
    w.u32(0x04034B50).u16(kVersion).u16(kUtf8Flag).u16(0).u16(t.time).u16(t.date).u32(crc).u32(kAll32).u32(kAll32);
    w.u16(name_len).u16(20).bytes(entry.name);
    // The ZIP64 extra field: 4 bytes of id and length, then 16 of data, the 20 announced above.
    // Both sizes are equal because the data is stored uncompressed.
    w.u16(0x0001).u16(16).u64(entry.size).u64(entry.size);
  } else {
    w.u32(0x02014B50).u16(kVersionMadeBy).u16(kVersion).u16(kUtf8Flag).u16(0).u16(t.time).u16(t.date).u32(crc);
    w.u32(kAll32).u32(kAll32).u16(name_len).u16(28).u16(0).u16(0).u16(0);
    w.u32(entry.folder() ? kFolderAttributes : kFileAttributes).u32(kAll32).bytes(entry.name);
    // The 24 data bytes add the local header's offset, so the extra field takes 28 and the fixed
    // part 46, together the 74 reserved above.
    w.u16(0x0001).u16(24).u64(entry.size).u64(entry.size).u64(local_offset);
  }
  return out;
}

std::vector<std::uint8_t> zip_end_records(std::uint64_t entries, std::uint64_t central_size,
                                          std::uint64_t central_offset) {
  std::vector<std::uint8_t> out;
  out.reserve(kZipEndRecordsSize);
  Writer w(out);
  // 44 is the size of this 56-byte record without its first 12 bytes. The locator (20) and the
  // classic end record (22) bring the total to 98.
  w.u32(0x06064B50).u64(44).u16(kVersion).u16(kVersion).u32(0).u32(0);
  w.u64(entries).u64(entries).u64(central_size).u64(central_offset);
  // The ZIP64 end record starts right after the central directory, hence the sum.
  w.u32(0x07064B50).u32(0).u64(central_offset + central_size).u32(1);
  w.u32(0x06054B50).u16(0).u16(0).u16(kAll16).u16(kAll16).u32(kAll32).u32(kAll32).u16(0);
  return out;
}

bool share_zip_send_piece(PieceChannel& channel, ShareState& share, Piece piece) {
  if (piece.empty()) return channel.receiver_alive();
  share.touch();
  return channel.send(std::move(piece));
}

namespace {

// Gathers small records (headers, small files) into pieces of up to 256 KiB,
// so an archive of many small entries is not sent a few bytes at a time.
class Batcher {
 public:
  Batcher(PieceChannel& channel, ShareState& share) : channel_(channel), share_(share) {}
  bool add(std::span<const std::uint8_t> bytes) {
    if (pending_.size() + bytes.size() > kZipPieceSize && !flush()) return false;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
  }
  // A full-sized piece goes out as it is, after what is pending.
  bool add(Piece piece) {
    // With 200,000 bytes pending, a piece of 100,000 would pass 262,144, so the pending bytes go
    // first and the piece follows uncopied. A smaller sum is copied into `pending_`, which the
    // caller must `flush` at the end.
    if (pending_.size() + piece.size() <= kZipPieceSize) return add(std::span<const std::uint8_t>(piece));
    return flush() && share_zip_send_piece(channel_, share_, std::move(piece));
  }
  bool flush() {
    if (pending_.empty()) return true;
    return share_zip_send_piece(channel_, share_, std::exchange(pending_, {}));
  }

 private:
  PieceChannel& channel_;
  ShareState& share_;
  Piece pending_;
};

}  // namespace

Status stream_all_zip(std::span<const ZipEntry> entries, PieceChannel& channel, ShareState& share) {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> central;
  Piece scratch(kZipPieceSize);
  Batcher out(channel, share);
  for (const auto& entry : entries) {
    std::uint32_t crc = 0;
    std::optional<ReadFile> data;
    if (!entry.folder()) {
      auto file = ReadFile::open(*entry.path);
      if (!file) return fail(file.error());
      std::uint64_t total = 0;
      crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
      for (;;) {
        auto n = file->read_some(scratch);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        crc = crc_update(crc, std::span(scratch).first(*n));
        total += *n;
        // The first pass sends nothing, so this empty piece is how a vanished receiver is noticed
        // before a large file is read to its end.
        if (!share_zip_send_piece(channel, share, {})) return fail(Errc::closed);
        // Past the recorded length the entry is wrong already; stop reading.
        if (total > entry.size) break;
      }
      if (total != entry.size) return fail(Errc::changed);
      // Opened anew so the second pass starts at the first byte, and before the local header is
      // queued, so a failed open adds nothing for this entry.
      auto again = ReadFile::open(*entry.path);
      if (!again) return fail(again.error());
      data.emplace(std::move(*again));
    }
    // Made while `offset` still points at the start of this entry's local header; the lines below
    // move it on.
    auto c = zip_entry_headers(entry, crc, true, offset);
    central.insert(central.end(), c.begin(), c.end());
    auto local = zip_entry_headers(entry, crc, false, 0);
    offset += local.size();
    if (!out.add(std::span<const std::uint8_t>(local))) return fail(Errc::closed);
    if (data) {
      std::uint64_t remaining = entry.size;
      std::uint32_t sent_crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
      while (remaining > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kZipPieceSize));
        Piece piece = channel.buffer(want);
        auto n = data->read_full(piece);
        if (!n) return fail(n.error());
        if (*n != want) return fail(Errc::changed);
        sent_crc = crc_update(sent_crc, piece);
        remaining -= want;
        // Rewritten between the passes at the same length: the header's
        // CRC no longer matches what goes out, so the entry must not end.
        if (remaining == 0 && sent_crc != crc) return fail(Errc::changed);
        if (!out.add(std::move(piece))) return fail(Errc::closed);
      }
      offset += entry.size;
    }
  }
  // `offset` is now where the central directory begins. Its size must be read before the end
  // records are appended to the same buffer.
  auto end = zip_end_records(entries.size(), central.size(), offset);
  central.insert(central.end(), end.begin(), end.end());
  if (!out.flush() || !share_zip_send_piece(channel, share, std::move(central))) return fail(Errc::closed);
  return {};
}

}  // namespace kovalin::share
