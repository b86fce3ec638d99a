// The engine as the web share's host: the current-share slot, the UI's
// view of it, and the history record of a browser upload.
#include <chrono>

#include "engine/engine.hpp"
#include "platform/disk_space.hpp"
#include "protocol/manifest.hpp"

namespace kovalin::engine {

// The slot is read once into `current`, so the view is built from one share even if the slot
// changes meanwhile. With no share there is no view.
std::optional<protocol::ShareInfo> Engine::share_info() {
  auto current = share_slot_.current();
  if (!current) return std::nullopt;
  return share::share_info(*current, lan_addresses());
}

void Engine::stop_share() { share::stop_share(*this); }

bool Engine::post_blocking(std::move_only_function<void()> job) { return blocking_->post(std::move(job)); }

std::vector<share::LanAddress> Engine::lan_addresses() {
  // Without an address source the list is empty, which callers get as a normal answer.
  if (!lan_addresses_) return {};
  return lan_addresses_();
}

std::optional<std::uint64_t> Engine::available_space(const std::filesystem::path& path) {
  return platform::available_space(path);
}

// Writes an upload that has already finished as a completed transfer: first to the database, then
// to the live table, and last to the UI as a notice and a new history revision.
Status Engine::record_upload(const share::BrowserUpload& upload) {
  const auto settings = this->settings();
  const std::string peer_name = settings.language == "id" ? "Browser di jaringan ini" : "Browser on this network";
  // A file name with no known media type is recorded as plain binary data.
  const std::string mime{protocol::media_type_for_name(upload.file_name).value_or("application/octet-stream")};
  const std::string final_path = upload.path.string();

  db::TransferRecord record;
  record.id = upload.id;
  record.direction = "receive";
  record.peer_id = "browser";
  record.peer_name = peer_name;
  record.name = upload.file_name;
  record.kind = "file";
  record.mime = mime;
  record.total_size = upload.bytes;
  record.file_count = 1;
  record.verification = "none";
  record.created_at = upload.started_ms;
  record.started_at = upload.started_ms;

  db::TransferRow row;
  // The row copies the record here, before the completion fields below are filled in, so the
  // insert stores it without them and `update_transfer` adds them.
  row.record = record;
  row.dest_dir = upload.folder.string();
  row.conflict = "rename";
  db::TransferFile file;
  file.idx = 0;
  file.path = upload.file_name;
  file.size = upload.bytes;
  file.mtime = upload.modified_ms;
  file.mime = mime;
  file.local = final_path;

  record.status = db::TransferStatus::Completed;
  record.done_bytes = upload.bytes;
  record.done_files = 1;
  record.completed_at = upload.completed_ms;
  // At least 1 ms, so an upload that starts and ends in the same millisecond does not divide by
  // zero. For example, 5,000,000 bytes in 2,000 ms give 2,500,000 bytes per second.
  const auto elapsed = std::max<std::int64_t>(upload.completed_ms - upload.started_ms, 1);
  record.avg_speed = static_cast<double>(upload.bytes) * 1000.0 / static_cast<double>(elapsed);
  record.path = final_path;

  // The steps run in this order because the update and the file mark need the inserted row. The
  // first error ends the sequence.
  Status stored = with_db([&](db::Db& db) -> Status {
    if (auto s = db.insert_transfer(row, std::span(&file, 1)); !s) return s;
    if (auto s = db.update_transfer(record, false); !s) return s;
    return db.mark_file_done(record.id, 0, db::file_status::done, final_path);
  });
  // A failed write returns before the table, the notice or the history revision is touched.
  if (!stored) return stored;
  add_transfer(TransferHandle::create(record, false, clock_->monotonic()));
  emit(EngineEvent::notice("received", upload.file_name, peer_name));
  bump_history_rev();
  return {};
}

}  // namespace kovalin::engine
