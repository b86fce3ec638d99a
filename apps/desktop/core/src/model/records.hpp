#pragma once
// The domain records: transfers, their files, received files and paired
// devices. The store reads and writes them; the wire and UI records name them.
//
// Plain values, no locks, nothing that can fail except the status lookup,
// which yields no value for an unknown name. Times are signed milliseconds
// since 1970 (`now_millis`); sizes and counts keep their stated widths.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovalin::model {

// The status of a transfer: one byte in memory, its name in the `status`
// column and toward the UI. The last three are the finished ones.
enum class TransferStatus : std::uint8_t {
  Pending = 0,
  Connecting = 1,
  WaitingApproval = 2,
  Transferring = 3,
  Paused = 4,
  Interrupted = 5,
  Resuming = 6,
  Verifying = 7,
  Completed = 8,
  Failed = 9,
  Cancelled = 10,
};

inline constexpr int kTransferStatusCount = 11;

// "pending" ... "cancelled".
std::string_view name(TransferStatus s);
// Exact, case-sensitive match against the eleven names.
std::optional<TransferStatus> transfer_status_from_name(std::string_view text);
// Completed, failed or cancelled.
constexpr bool is_finished(TransferStatus s) { return static_cast<std::uint8_t>(s) > 7; }

// The state of one file of a transfer, stored as text in `transfer_files.status`.
namespace file_status {
inline constexpr std::string_view pending = "pending";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view skipped = "skipped";
}  // namespace file_status

// One transfer as the running system holds it and the UI shows it. The
// three live-only fields (`current_file`, `speed`, `eta`) are never stored.
struct TransferRecord {
  std::string id;
  std::string direction;  // "send" or "receive"
  std::string peer_id;
  std::string peer_name;
  std::string name;
  std::string kind;
  std::string mime;
  std::uint64_t total_size = 0;
  std::uint32_t file_count = 0;
  std::uint64_t done_bytes = 0;
  std::uint32_t done_files = 0;
  std::string current_file;
  std::uint32_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  double speed = 0;
  std::optional<double> eta;
  TransferStatus status = TransferStatus::Pending;
  std::string verification = "none";
  std::optional<std::string> error;
  bool relay = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;
  double avg_speed = 0;
  std::optional<std::string> path;
  std::optional<std::int64_t> scheduled_at;

  bool operator==(const TransferRecord&) const = default;
};

// The whole stored `transfers` row (without `hidden`).
struct TransferRow {
  TransferRecord record;
  std::string manifest_hash;
  std::string dest_dir;
  std::string conflict = "rename";
  bool user_paused = false;

  bool operator==(const TransferRow&) const = default;
};

// One `transfer_files` row.
struct TransferFile {
  std::uint32_t idx = 0;
  std::string path;  // relative, "/"-separated
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::string> mime;
  bool is_dir = false;
  std::string local;
  std::string status{file_status::pending};
  std::optional<std::string> final_path;

  bool operator==(const TransferFile&) const = default;
};

// One entry of the received-files list. `id` is the file key:
// transfer id, ":" and the file index in decimal.
struct ReceivedFile {
  std::string id;
  std::string transferId;
  std::string name;  // last component of `path`, empty when it has none
  std::string path;
  std::uint64_t size = 0;
  std::string mime;  // empty when stored as NULL
  std::int64_t receivedAt = 0;
  std::string peerName;
  bool exists = false;  // false as read; the engine checks the disk

  bool operator==(const ReceivedFile&) const = default;
};

// A paired device as `Db::trusted_devices` lists it.
struct TrustedDevice {
  std::string id;
  std::string public_key;
  std::string name;  // the alias when one is set, else the device's own name
  std::string type;
  std::string os;
  std::int64_t last_seen = 0;
  bool auto_receive = true;
  std::string verified;

  bool operator==(const TrustedDevice&) const = default;
};

// What the store keeps of a paired device's self-description: the five
// texts of its peer description, by the same names.
struct PairedPeer {
  std::string device_id;
  std::string public_key;
  std::string name;
  std::string type;
  std::string os;
};

using ChunkHash = std::array<std::uint8_t, 32>;

// One recorded chunk of a file being received.
struct ChunkDigest {
  std::uint32_t chunk = 0;
  ChunkHash hash{};

  bool operator==(const ChunkDigest&) const = default;
};

}  // namespace kovalin::model
