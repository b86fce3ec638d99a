#pragma once
// The files and folders the user picked or dropped, waiting to be sent or
// shared. The engine keeps them in its `staged` list under their own mutex,
// in the order staged, no two with equal paths (Engine::stage_paths and
// Engine::unstage, defined in staging.cpp). Measuring a path runs on the
// blocking pool before the list is locked.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kovalin::engine {

struct StagedItem {
  std::string id;  // 32 lowercase hex digits
  std::string name;  // last component of `path`, or the whole path without one
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint32_t files = 0;
  bool folder = false;  // links followed; unreadable counts as no folder

  bool operator==(const StagedItem&) const = default;
};

}  // namespace kovalin::engine
