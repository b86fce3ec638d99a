#pragma once
// The store: one SQLite connection to kovalin.db and every statement the
// program runs on it.
//
// Owns: the connection and its prepared statements (each compiled once, at
// open, and reused; the per-chunk ones are on the transfer hot path).
// Locks: none. A `Db` is used by one thread at a time; the engine holds its
// database mutex around every call.
// Failures: every operation returns its result or an `Error` carrying the
// SQLite message. No exception leaves this class. An operation that writes
// several statements runs them in one "BEGIN DEFERRED" transaction that is
// rolled back on the first failure, so it stores all or nothing.
// Stored rows are read strictly: a column of the wrong type fails the read,
// a 32-bit column outside 0..4294967295 fails it as out of range, and an
// unknown transfer status reads as failed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "model/records.hpp"

namespace kovalin::db {

// The store reads and writes the model's records; it names them as its own.
using model::ChunkDigest;
using model::ChunkHash;
using model::PairedPeer;
using model::ReceivedFile;
using model::TransferFile;
using model::TransferRecord;
using model::TransferRow;
using model::TransferStatus;
using model::TrustedDevice;
namespace file_status = model::file_status;

class Db {
 public:
  // Opens or creates the file at `file` (a plain path: never read as an
  // SQLite URI), sets WAL, synchronous NORMAL, foreign keys and a 5 s busy
  // timeout, and migrates the schema to version 2. A file at version 2 or at
  // any other version it does not know is used unchanged. A file that is not
  // an SQLite database, one at version 0 that already holds tables, or one
  // at any other version that lacks this program's tables, is refused with a
  // message naming the file before anything is written to it. `clock` gives
  // the times the store writes.
  static Result<Db> open(const std::filesystem::path& file,
                         std::shared_ptr<const Clock> clock = system_clock());

  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  ~Db();

  // ---- settings: JSON texts under a key; never parsed here.
  Result<std::optional<std::string>> get_setting(std::string_view key);
  Status put_setting(std::string_view key, std::string_view value);

  // ---- devices and trusted devices.
  // Sets `last_seen` to now; an unknown id changes nothing.
  Status touch_device(std::string_view device_id);
  // Records a (re)pairing in one transaction: renews name, type, os, last
  // seen, key, pairing time and verification; keeps alias and auto-receive.
  Status upsert_trusted_device(const PairedPeer& peer, std::string_view verified);
  // Oldest pairing first.
  Result<std::vector<TrustedDevice>> trusted_devices();
  Status set_auto_receive(std::string_view device_id, bool on);
  // No alias lists the device under its own name again.
  Status set_alias(std::string_view device_id, std::optional<std::string_view> alias);
  // Ends the trust; the `devices` row stays.
  Status forget_trusted_device(std::string_view device_id);

  // ---- transfers.
  // The row and its files in one transaction; an existing id stores nothing.
  // Only the creation-time columns are written; the rest take their defaults.
  Status insert_transfer(const TransferRow& row, std::span<const TransferFile> files);
  // Writes the mutable columns; names, sizes, counts, times of creation,
  // manifest digest, destination and conflict policy never change.
  Status update_transfer(const TransferRecord& record, bool user_paused);
  Result<std::optional<TransferRow>> get_transfer(std::string_view id);
  // Every transfer not completed, failed or cancelled, oldest first.
  Result<std::vector<TransferRow>> unfinished_transfers();

  // ---- files.
  Result<std::vector<TransferFile>> transfer_files(std::string_view transfer_id);
  // Sets the file's status ("done" or "skipped"), final path and done time
  // and drops its chunk rows, in one transaction.
  Status mark_file_done(std::string_view transfer_id, std::uint32_t idx, std::string_view status,
                        std::optional<std::string_view> final_path);
  // Finished, visible, non-directory files of received transfers that have
  // a final path: newest first, then by index, at most 5000.
  Result<std::vector<ReceivedFile>> received_files();
  // By file key ("<transfer id>:<index>"). A key without ":" yields nothing;
  // a bad index fails.
  Result<std::optional<std::string>> final_path(std::string_view file_key);
  // With a path: renames and shows the file again; without: hides it.
  Status rename_or_hide_file(std::string_view file_key, std::optional<std::string_view> new_path);

  // ---- chunks (hot path: one call per verified chunk).
  Status put_chunk(std::string_view transfer_id, std::uint32_t file_idx, std::uint32_t chunk,
                   const ChunkHash& hash);
  // In chunk order; rows whose digest is not 32 bytes are left out.
  Result<std::vector<ChunkDigest>> file_chunks(std::string_view transfer_id, std::uint32_t file_idx);
  Status delete_chunks(std::string_view transfer_id, std::uint32_t file_idx,
                       std::span<const std::uint32_t> chunks);
  // Every chunk row of the transfer.
  Status delete_transfer_chunks(std::string_view transfer_id);

  // ---- sessions. The row's key is "<session id>:<transfer id>".
  Status start_session(std::string_view session_id, std::string_view transfer_id, bool relay);
  Status end_session(std::string_view session_id, std::string_view transfer_id, std::string_view reason);

  // ---- history.
  // Finished, visible transfers whose name, peer name or a file path holds
  // `search` literally (ASCII letters match either case); `direction` and
  // `status` are "all" or a stored value ("failed" also takes cancelled).
  // Newest finish first, at most 5000.
  Result<std::vector<TransferRow>> search_history(std::string_view search, std::string_view direction,
                                                  std::string_view status);
  // Hides one finished transfer (by id) or, with no id, all of them, then
  // purges every hidden transfer except received ones whose files are still
  // listed. An empty id names no transfer and is refused with "not-found".
  Status hide_finished_transfers(std::optional<std::string_view> id);

 private:
  struct Impl;
  explicit Db(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovalin::db
