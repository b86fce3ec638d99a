/*
 * Wraps one POSIX descriptor whose file position is shared by seeking and reading, so a seek
 * decides where the next read begins. Failures carry the text of errno, taken right after the
 * failed call. A descriptor of -1 means nothing is owned, so a moved-from handle closes nothing.
 */
#include "share/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovalin::share {

namespace {
Error errno_error(std::string_view what) { return Error::message(what, std::strerror(errno)); }
}  // namespace

Result<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_error("open"));
  return ReadFile(fd);
}

ReadFile& ReadFile::operator=(ReadFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ReadFile::Meta> ReadFile::meta() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(errno_error("stat"));
  // Opening a folder read-only succeeds on POSIX systems, so it is turned away here instead.
  if (S_ISDIR(st.st_mode)) return fail(Error("is a folder"));
  Meta m;
  m.size = static_cast<std::uint64_t>(st.st_size);
  // A negative time cast to unsigned would become a huge value, so it stays 0; 5 s and 250,000,000
  // ns give 5250.
  if (st.st_mtim.tv_sec >= 0)
    m.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                 static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  return m;
}

Status ReadFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno_error("seek"));
  return {};
}

Result<std::size_t> ReadFile::read_some(std::span<std::uint8_t> out) {
  for (;;) {
    auto n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(errno_error("read"));
  }
}

// Loops because one read may return fewer bytes than asked. On an error the count so far is lost,
// though `out` may be partly filled.
Result<std::size_t> ReadFile::read_full(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = read_some(out.subspan(done));
    if (!n) return n;
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

}  // namespace kovalin::share
