/*
 * Stamps a finished file with the given modification time and then renames it into the folder, so
 * no content is copied and the name appears in one step.
 */
#include "transfer/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "validation/path.hpp"

namespace kovalin::transfer {

namespace {

Error errno_error(std::string_view what) { return Error::message(what, std::strerror(errno)); }

Status set_mtime(const std::filesystem::path& file, std::int64_t mtime_ms) {
  // Negative times become the epoch, which also keeps the remainder below from going negative:
  // 1500 ms gives 1 s and 500,000,000 ns.
  if (mtime_ms < 0) mtime_ms = 0;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime_ms / 1000);
  times[1].tv_nsec = static_cast<long>((mtime_ms % 1000) * 1'000'000);
  if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_error("set time"));
  return {};
}

}  // namespace

Result<std::filesystem::path> place_received_file(const std::filesystem::path& partial,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view policy, std::int64_t mtime_ms) {
  if (policy != "rename" && policy != "overwrite") return fail(Errc::invalid);
  // Done before the move, so a failure here leaves the file at `partial` and the folder untouched.
  if (auto s = set_mtime(partial, mtime_ms); !s) return fail(s.error());
  if (policy == "overwrite") {
    auto target = folder / std::string(name);
    if (::rename(partial.c_str(), target.c_str()) != 0) return fail(errno_error("move"));
    return target;
  }
  // 0 stands for the name itself, so up to 10,001 names are tried.
  for (std::uint32_t n = 0; n <= kMaxNumberedNames; ++n) {
    auto target = folder / (n == 0 ? std::string(name) : validation::numbered_name(name, n));
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    // Only a taken name is worth another try.
    if (errno != EEXIST) return fail(errno_error("move"));
  }
  return fail(Errc::no_free_name);
}

}  // namespace kovalin::transfer
