#pragma once
// The file side of a browser upload: the header rules it checks first, the
// partial file the body streams into, and placing it in the receive folder.
//
// Contract
//   - The parsers are pure.
//   - `PartialUpload` owns one partial file under "<receive>/.kovalin-partial"
//     (opened O_CREAT|O_EXCL|O_NOFOLLOW, mode 0644). Blocking calls: the
//     caller runs them on the blocking pool, one at a time. Dropping it
//     unplaced deletes the partial file; either way the partial folder is
//     removed when it is left empty (a failure to remove it is ignored).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kovalin::share {

inline constexpr std::string_view kPartialFolder = ".kovalin-partial";
inline constexpr std::uint64_t kUploadSpaceMargin = 67'108'864;  // 64 MiB
inline constexpr std::int64_t kFutureToleranceMs = 86'400'000;

// Visible ASCII (tab allowed), an unsigned 64-bit decimal, one optional "+".
std::optional<std::uint64_t> parse_content_length(std::string_view value);
// The x-modified time when it is visible ASCII, a signed decimal, not
// negative and at most a day ahead of `now_ms`; else `now_ms`.
std::int64_t upload_modified_time(std::optional<std::string_view> value, std::int64_t now_ms);
// True when `free` cannot hold `length` plus the margin (sum saturating).
bool too_little_space(std::uint64_t free, std::uint64_t length);
// A name that is valid UTF-8 and exactly one acceptable path segment.
bool valid_upload_name(std::string_view name);

class PartialUpload {
 public:
  static Result<PartialUpload> create(const std::filesystem::path& receive_dir, std::string_view id);
  PartialUpload(PartialUpload&& o) noexcept;
  PartialUpload& operator=(PartialUpload&&) = delete;
  ~PartialUpload();

  Status write(std::span<const std::uint8_t> data);
  // Closes the file and moves it into the receive folder under a free name
  // made from `name`; yields the final path.
  Result<std::filesystem::path> place(std::string_view name, std::int64_t mtime_ms);

 private:
  PartialUpload(std::filesystem::path dir, std::filesystem::path file, int fd)
      : receive_dir_(std::move(dir)), file_(std::move(file)), fd_(fd) {}
  void close_fd();
  std::filesystem::path receive_dir_;
  std::filesystem::path file_;
  int fd_ = -1;
  bool placed_ = false;
  bool moved_from_ = false;
};

}  // namespace kovalin::share
