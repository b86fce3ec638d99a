#pragma once
// Transfer control messages: the JSON text messages on the data channel.
//
// Contract
//   - `Control` is a plain value (a std::variant of the 17 messages) owning
//     its texts and lists. Every variant carries the transfer number `s`.
//   - `serialize_control` writes compact JSON, `k` first, then the members in
//     declared order; `done` only when present. It never fails: texts that are
//     not valid UTF-8 are written with U+FFFD (strict_json.hpp).
//   - `deserialize_control` is the strict reader of one text message (object
//     with `k` anywhere, or the array form [tag, members…]); it returns the
//     whole message or a JsonError, never a partial one. Values that are
//     well-formed but out of the protocol's domain (an `f` past the file
//     count, an id that is not hex) are for the transfer protocols to judge.
//   Pure functions, no locks, nothing throws.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/manifest.hpp"
#include "protocol/strict_json.hpp"
#include "protocol/widths.hpp"

namespace kovalin::protocol {

namespace control {

// Chunks [first, last], both inclusive, held verified by the receiver.
struct ChunkRange {
  ChunkIndex first = 0;
  ChunkIndex last = 0;
  bool operator==(const ChunkRange&) const = default;
};

struct Offer {
  TransferNumber s = 0;
  std::string id;    // 32 hex digits
  std::string name;  // display name
  std::string kind;  // "file", "files" or "folder"
  ByteCount size = 0;
  FileCount files = 0;
  ChunkSize chunk = 0;
  bool resume = false;
  bool operator==(const Offer&) const = default;
};
struct Manifest {
  TransferNumber s = 0;
  std::vector<ManifestItem> items;
  bool operator==(const Manifest&) const = default;
};
struct ManifestEnd {
  TransferNumber s = 0;
  std::string hash;  // transfer_fingerprint of the whole manifest
  bool operator==(const ManifestEnd&) const = default;
};
struct Waiting {
  TransferNumber s = 0;
  bool operator==(const Waiting&) const = default;
};
struct Have {
  TransferNumber s = 0;
  FileIndex f = 0;
  std::vector<ChunkRange> r;
  std::optional<DoneMark> done;  // present: the file is complete or skipped
  bool operator==(const Have&) const = default;
};
struct Accept {
  TransferNumber s = 0;
  bool operator==(const Accept&) const = default;
};
struct Reject {
  TransferNumber s = 0;
  std::string reason;
  bool operator==(const Reject&) const = default;
};
struct Ack {
  TransferNumber s = 0;
  FileIndex f = 0;
  ChunkIndex c = 0;
  bool ok = false;
  bool operator==(const Ack&) const = default;
};
struct FileEnd {
  TransferNumber s = 0;
  FileIndex f = 0;
  std::string root;
  bool operator==(const FileEnd&) const = default;
};
struct Missing {
  TransferNumber s = 0;
  FileIndex f = 0;
  std::vector<ChunkIndex> c;
  bool operator==(const Missing&) const = default;
};
struct FileOk {
  TransferNumber s = 0;
  FileIndex f = 0;
  bool operator==(const FileOk&) const = default;
};
struct End {
  TransferNumber s = 0;
  bool operator==(const End&) const = default;
};
struct Complete {
  TransferNumber s = 0;
  bool operator==(const Complete&) const = default;
};
struct Pause {
  TransferNumber s = 0;
  bool operator==(const Pause&) const = default;
};
struct Resume {
  TransferNumber s = 0;
  bool operator==(const Resume&) const = default;
};
struct Cancel {
  TransferNumber s = 0;
  bool operator==(const Cancel&) const = default;
};
struct Error {
  TransferNumber s = 0;
  std::string code;
  bool operator==(const Error&) const = default;
};

}  // namespace control

// Alternatives in the order of their variant index (0 offer … 16 error).
using Control = std::variant<control::Offer, control::Manifest, control::ManifestEnd, control::Waiting,
                             control::Have, control::Accept, control::Reject, control::Ack,
                             control::FileEnd, control::Missing, control::FileOk, control::End,
                             control::Complete, control::Pause, control::Resume, control::Cancel,
                             control::Error>;

inline constexpr std::size_t kControlVariants = std::variant_size_v<Control>;

// The `k` texts by variant index.
inline constexpr std::array<std::string_view, kControlVariants> kControlTags{
    "offer", "manifest", "manifest-end", "waiting", "have", "accept", "reject", "ack", "file-end",
    "missing", "file-ok", "end", "complete", "pause", "resume", "cancel", "error"};

// Most items and ranges a receiver keeps from one Missing message.
inline constexpr std::size_t kMaxMissingIndices = 4000;
// Most [first, last] pairs written into one Have message.
inline constexpr std::size_t kMaxHaveRanges = 1500;

// The variant index named by `k`, compared exactly; unknown_variant otherwise.
JsonResult<std::size_t> control_variant_name(std::string_view k);

// The `k` text and the transfer number of a message.
std::string_view control_tag(const Control& message);
TransferNumber control_transfer_number(const Control& message);

std::string serialize_control(const Control& message);
void serialize_control(JsonWriter& w, const Control& message);

JsonResult<Control> deserialize_control(std::string_view text);

}  // namespace kovalin::protocol
