/*
 * Holds, as compile-time text, the SQL that builds the SQLite database and moves an older file
 * forward one version at a time. A file at version i runs kMigrations[i], then the next entry,
 * until it reaches kCurrentVersion. Tables that refer to others come after them, so
 * trusted_devices follows devices, and the file, chunk and session tables follow transfers.
 * Deleting a transfer removes its rows in those three tables only on a connection that has foreign
 * keys switched on. transfers.peer_id has no such reference, so transfer rows stay when a device
 * row goes.
 */
#pragma once
// The file format of kovalin.db: the SQL of each schema migration, by the
// `user_version` it reaches. Other tools read this file, so the text of a
// released migration never changes; a new schema is a new migration.
#include <array>
#include <cstdint>
#include <string_view>

namespace kovalin::db::schema {

// Version 1: every table and index, without `transfers.scheduled_at`.
inline constexpr std::string_view kMigration1 =
    "CREATE TABLE settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE devices ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "type TEXT NOT NULL, "
    "os TEXT NOT NULL, "
    "last_seen INTEGER NOT NULL"
    ");\n"
    "CREATE TABLE trusted_devices ("
    "device_id TEXT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE, "
    "public_key TEXT NOT NULL, "
    "paired_at INTEGER NOT NULL, "
    "auto_receive INTEGER NOT NULL DEFAULT 1, "
    "verified TEXT NOT NULL, "
    "alias TEXT"
    ");\n"
    "CREATE TABLE transfers ("
    "id TEXT PRIMARY KEY, "
    "direction TEXT NOT NULL CHECK (direction IN ('send','receive')), "
    "peer_id TEXT NOT NULL, "
    "peer_name TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "mime TEXT NOT NULL DEFAULT '', "
    "total_size INTEGER NOT NULL, "
    "file_count INTEGER NOT NULL, "
    "chunk_size INTEGER NOT NULL, "
    "chunk_count INTEGER NOT NULL, "
    "status TEXT NOT NULL CHECK (status IN ('pending','connecting','waitingApproval','transferring',"
    "'paused','interrupted','resuming','verifying','completed','failed','cancelled')), "
    "verification TEXT NOT NULL DEFAULT 'none', "
    "error TEXT, "
    "relay INTEGER NOT NULL DEFAULT 0, "
    "created_at INTEGER NOT NULL, "
    "started_at INTEGER, "
    "completed_at INTEGER, "
    "avg_speed REAL NOT NULL DEFAULT 0, "
    "done_bytes INTEGER NOT NULL DEFAULT 0, "
    "done_files INTEGER NOT NULL DEFAULT 0, "
    "path TEXT, "
    "manifest_hash TEXT NOT NULL DEFAULT '', "
    "dest_dir TEXT NOT NULL DEFAULT '', "
    "conflict TEXT NOT NULL DEFAULT 'rename', "
    "user_paused INTEGER NOT NULL DEFAULT 0, "
    "hidden INTEGER NOT NULL DEFAULT 0"
    ");\n"
    "CREATE INDEX transfers_by_time ON transfers(created_at);\n"
    "CREATE TABLE transfer_files ("
    "transfer_id TEXT NOT NULL REFERENCES transfers(id) ON DELETE CASCADE, "
    "idx INTEGER NOT NULL, "
    "path TEXT NOT NULL, "
    "size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, "
    "mime TEXT, "
    "is_dir INTEGER NOT NULL DEFAULT 0, "
    "local TEXT NOT NULL, "
    "status TEXT NOT NULL DEFAULT 'pending', "
    "final_path TEXT, "
    "done_at INTEGER, "
    "hidden INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (transfer_id, idx)"
    ") WITHOUT ROWID;\n"
    "CREATE INDEX files_by_time ON transfer_files(done_at) WHERE status = 'done';\n"
    "CREATE TABLE transfer_chunks ("
    "transfer_id TEXT NOT NULL REFERENCES transfers(id) ON DELETE CASCADE, "
    "file_idx INTEGER NOT NULL, "
    "chunk INTEGER NOT NULL, "
    "hash BLOB NOT NULL, "
    "PRIMARY KEY (transfer_id, file_idx, chunk)"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE transfer_sessions ("
    "id TEXT PRIMARY KEY, "
    "transfer_id TEXT NOT NULL REFERENCES transfers(id) ON DELETE CASCADE, "
    "started_at INTEGER NOT NULL, "
    "ended_at INTEGER, "
    "relay INTEGER NOT NULL DEFAULT 0, "
    "end_reason TEXT"
    ");\n";

// Version 2: the due time of a scheduled send.
inline constexpr std::string_view kMigration2 = "ALTER TABLE transfers ADD COLUMN scheduled_at INTEGER;";

// Every table, in creation order.
inline constexpr std::array<const char*, 7> kTables = {
    "settings", "devices", "trusted_devices", "transfers", "transfer_files", "transfer_chunks", "transfer_sessions",
};

// migrations[i] brings a file from version i to version i + 1.
inline constexpr std::array<std::string_view, 2> kMigrations = {kMigration1, kMigration2};
// Must equal the number of entries in kMigrations; the compiler does not compare the two. A new
// file starts at 0 and runs entries 0 and 1 to reach 2, while a file at 1 runs only entry 1, and
// its existing transfers get a null scheduled_at. A third migration needs a new entry, a larger
// array size and a 3 here, and a table it creates belongs in kTables too. SQLite cannot alter a
// CHECK in place, so a new transfer status needs a migration that rebuilds the table.
inline constexpr std::int64_t kCurrentVersion = 2;

}  // namespace kovalin::db::schema
