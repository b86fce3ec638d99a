#pragma once
// Moving a finished received file into its folder.
//
// `place_received_file` sets the file's modification time, then moves it
// into `folder` under `name` without ever replacing an entry: with the
// policy "rename" a taken name gives the next free numbered one
// ("photo (1).jpg", ...), found by the move itself (renameat2 with
// RENAME_NOREPLACE), so two files placed at once under one name both
// survive. "overwrite" replaces an existing file. Both paths must be on one
// volume. Errors: the file system's text; "no-free-name" when every
// numbered name up to the limit is taken; "invalid" for another policy.
// Blocking; no locks.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace kovalin::transfer {

inline constexpr std::uint32_t kMaxNumberedNames = 10'000;

Result<std::filesystem::path> place_received_file(const std::filesystem::path& partial,
                                                  const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view policy, std::int64_t mtime_ms);

}  // namespace kovalin::transfer
