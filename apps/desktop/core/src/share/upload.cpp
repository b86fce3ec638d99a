/*
 * Judges the header values and name of a browser upload, then streams its body to disk. The free
 * functions never touch the disk. A `PartialUpload` goes through `create`, then `write` for each
 * chunk, then at most one `place`, which ends writing. Its `placed_` flag tells the destructor
 * whether to delete the partial file, so an error return needs no clean-up by the caller.
 */
#include "share/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "share/download.hpp"
#include "transfer/placement.hpp"
#include "validation/path.hpp"
#include "validation/text.hpp"

namespace kovalin::share {

namespace {

bool visible_ascii(std::string_view v) {
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && b != '\t') return false;
  }
  return true;
}

// Reads `errno`, so call it before anything else that may overwrite it.
Error errno_error(std::string_view what) { return Error::message(what, std::strerror(errno)); }

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  return parse_plus_decimal(value);
}

std::int64_t upload_modified_time(std::optional<std::string_view> value, std::int64_t now_ms) {
  if (!value || !visible_ascii(*value)) return now_ms;
  std::string_view v = *value;
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  auto n = parse_plus_decimal(v);
  // `parse_plus_decimal` takes a "+" of its own, so after the sign is stripped "++5" or "-+0"
  // would still parse; this turns them away.
  if (!n || v.starts_with('+')) return now_ms;
  // "-0" counts as 0, while "-5" falls back to `now_ms`.
  if (negative) return *n == 0 ? 0 : now_ms;
  if (*n > static_cast<std::uint64_t>(INT64_MAX)) return now_ms;
  auto t = static_cast<std::int64_t>(*n);
  if (t > now_ms && t - now_ms > kFutureToleranceMs) return now_ms;
  return t;
}

bool too_little_space(std::uint64_t free, std::uint64_t length) {
  // Without the saturation a length near UINT64_MAX would wrap to a tiny need and pass. A length
  // of 0 still needs 67,108,864 free bytes.
  std::uint64_t need = length > UINT64_MAX - kUploadSpaceMargin ? UINT64_MAX : length + kUploadSpaceMargin;
  return free < need;
}

bool valid_upload_name(std::string_view name) {
  if (!validation::is_valid_utf8(name)) return false;
  auto parts = validation::split_relative_path(name);
  return parts && parts->size() == 1;
}

Result<PartialUpload> PartialUpload::create(const std::filesystem::path& receive_dir, std::string_view id) {
  auto dir = receive_dir / kPartialFolder;
  auto file = dir / std::string(id);
  int fd = -1;
  // Another upload that just ended may remove the folder, empty for an
  // instant, between our creating it and our file: make it again then.
  for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(Error::message("partial folder", ec.message()));
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only ENOENT, the vanished folder, is worth another round; an `id` already in use fails with
    // EEXIST at once.
    if (fd < 0 && errno != ENOENT) break;
  }
  if (fd < 0) {
    // Taken before `rmdir`, which may change `errno`.
    auto e = errno_error("partial file");
    ::rmdir(dir.c_str());
    return fail(e);
  }
  return PartialUpload(receive_dir, file, fd);
}

PartialUpload::PartialUpload(PartialUpload&& o) noexcept
    : receive_dir_(std::move(o.receive_dir_)),
      file_(std::move(o.file_)),
      fd_(std::exchange(o.fd_, -1)),
      placed_(o.placed_) {
  // Keeps the emptied object's destructor from removing the folder the new owner is writing in.
  o.moved_from_ = true;
}

void PartialUpload::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

PartialUpload::~PartialUpload() {
  if (moved_from_) return;
  close_fd();
  if (!placed_) ::unlink(file_.c_str());
  // Only an empty folder goes: another receive may still be writing in it.
  ::rmdir((receive_dir_ / kPartialFolder).c_str());
}

Status PartialUpload::write(std::span<const std::uint8_t> data) {
  // The system may accept fewer bytes than asked, so the loop goes on with the rest; EINTR means
  // nothing was written and the call is repeated.
  while (!data.empty()) {
    auto n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error("write"));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::filesystem::path> PartialUpload::place(std::string_view name, std::int64_t mtime_ms) {
  // A delayed write error can surface only at close, so it is checked before the file is moved.
  // `fd_` becomes -1 either way, because a second close could hit a descriptor reused elsewhere.
  if (::close(fd_) != 0) {
    fd_ = -1;
    return fail(errno_error("close"));
  }
  fd_ = -1;
  auto placed = transfer::place_received_file(file_, receive_dir_, validation::safe_file_name(name), "rename", mtime_ms);
  if (placed) placed_ = true;
  return placed;
}

}  // namespace kovalin::share
