/*
 * Climbs to the nearest existing folder, then asks its volume for free space.
 */
#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include <system_error>

namespace kovalin::platform {

std::optional<std::uint64_t> available_space(const std::filesystem::path& path) {
  std::filesystem::path p = path.empty() ? std::filesystem::path(".") : path;
  std::error_code ec;
  for (;;) {
    if (std::filesystem::exists(p, ec)) break;
    if (ec || !p.has_relative_path() || p.parent_path() == p) return std::nullopt;
    // With /data/new/x wanted and only /data present, two climbs reach /data, and its volume is
    // the one measured.
    p = p.parent_path();
  }
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace kovalin::platform
