#pragma once
// A read-only file descriptor for the share's producers: open, metadata
// from the open handle, positioned reads. Errors are the system's text.
// Not shared between threads; no locks.
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.hpp"

namespace kovalin::share {

class ReadFile {
 public:
  static Result<ReadFile> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ReadFile& operator=(ReadFile&& o) noexcept;
  ~ReadFile();

  struct Meta {
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;  // 0 before 1970
  };
  Result<Meta> meta() const;
  Status seek(std::uint64_t offset);
  // Up to out.size() bytes; 0 at the end of the file.
  Result<std::size_t> read_some(std::span<std::uint8_t> out);
  // Fills `out` unless the file ends first; yields the bytes read.
  Result<std::size_t> read_full(std::span<std::uint8_t> out);

 private:
  explicit ReadFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kovalin::share
