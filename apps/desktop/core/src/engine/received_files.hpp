#pragma once
// Received files on disk: finding, renaming and deleting them by file key
// (Engine members defined in received_files.cpp), and the containment check
// they share.
//
// Names and keys come from the UI and are untrusted. Nothing outside the
// receive folder is ever renamed or deleted: the file's folder is resolved
// (links followed) and must lie in the resolved receive folder, and the
// file's own entry is acted on without following it. A rename never
// replaces an existing file, also one created after the check.
//
// The database mutex is never held during file-system work, which runs on
// the blocking pool; the store is updated afterwards.
#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace kovalin::engine {

// The entry `path` as seen from inside `root`: its resolved folder joined
// with its own name. Nothing when its folder does not exist. Fails with
// validation::kLeavesReceiveFolder when the folder lies outside the resolved
// root or the name is missing, "." or "..", and with the file system's error
// when the root cannot be resolved.
Result<std::optional<std::filesystem::path>> entry_inside(const std::filesystem::path& root,
                                                          const std::filesystem::path& path);

// Renames `from` to `to` unless something exists at `to` ("name-exists"),
// checked by the rename itself so that nothing is ever replaced.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kovalin::engine
