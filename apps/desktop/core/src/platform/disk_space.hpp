#pragma once
// Free space on a volume: the bytes the calling user may still write
// (statvfs f_bavail x f_frsize) on the volume of the nearest existing
// folder among the path and its parents. None when no ancestor exists or
// the query fails. Stateless; safe from any thread; blocks on the file
// system, so callers run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kovalin::platform {

std::optional<std::uint64_t> available_space(const std::filesystem::path& path);

}  // namespace kovalin::platform
