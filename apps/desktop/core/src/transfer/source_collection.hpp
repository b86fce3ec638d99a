#pragma once
// The manifest of files and folders a user picked for sending: one item per
// file and per empty folder, each under a top-level name unique within the
// call, with the local path it comes from, the total size and file count.
//
// Synchronous file-system work: callers run it on the blocking pool. Shares
// nothing, takes no lock. Symbolic links below a picked path are skipped,
// never followed (the picked path itself is followed). Failure codes:
// "source-missing" (a path is gone or an entry cannot be read),
// "too-many-files" (over 200,000 items) or a path code of
// validation::split_relative_path. No partial result on failure.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "protocol/manifest.hpp"

namespace kovalin::transfer {

inline constexpr std::size_t kMaxSourceItems = 200'000;

struct SourceCollection {
  std::vector<protocol::ManifestItem> items;  // in walk order
  std::vector<std::filesystem::path> local_paths;  // one per item
  std::uint64_t total_size = 0;
  std::uint32_t file_count = 0;
};

Result<SourceCollection> collect_source_files(std::span<const std::filesystem::path> paths);

// "dir/" and "dir" are one folder: the path without trailing separators.
std::filesystem::path without_trailing_separator(std::filesystem::path p);

}  // namespace kovalin::transfer
