#pragma once
// Received paths and safe names. Paths and names from another device, a
// browser upload or the user end up as files in the receive folder; these
// functions decide whether a relative path is acceptable, turn its parts
// into names that any desktop file system (Windows included) can store, find
// free names and keep folders and files inside the receive folder.
//
// Everything is a pure function of its inputs except `unique_path`,
// `ensure_inside_folder` and `resolve_received_path`, which look at the file
// system (and `ensure_inside_folder` creates folders). None throws; no locks.
//
// Path error codes (Error::text): "empty-path", "path-too-long" (over 4096
// UTF-16 code units), "bad-char" (NUL), "bad-separator" (backslash),
// "absolute-path" ("/..." or a drive letter and ":"), "too-deep" (over 64
// segments), "traversal" (a segment empty, "." or ".."), "segment-too-long"
// (over 255 UTF-8 bytes).
//
// The containment checks resolve links; a link swapped in after the check
// is not seen, so whoever opens the final path should not follow a link in
// its last component.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kovalin::validation {

inline constexpr std::string_view kLeavesReceiveFolder = code_text(Errc::leaves_receive_folder);

// Segments of a relative "/"-separated path, as views into `path`.
Result<std::vector<std::string_view>> split_relative_path(std::string_view path);

// The path with `safe_file_name` applied to each segment, joined by "/".
Result<std::string> sanitize_relative_path(std::string_view path);

// "<", ">", ":", '"', "/", "\", "|", "?", "*", C0 controls and U+007F become
// "_". Ill-formed UTF-8 becomes U+FFFD.
std::string replace_forbidden_chars(std::string_view text);

// Forbidden characters replaced, a trailing run of "." and " " turned into
// "_" one for one, a reserved device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, COM/LPT with a superscript 1-3, any case, any extension) prefixed
// with "_", an empty name turned into "_". Never fails.
std::string safe_file_name(std::string_view name);

// "photo.jpg", 2 -> "photo (2).jpg"; "backup.tar.gz", 1 -> "backup (1).tar.gz";
// no extension split for a leading dot or an extension over 12 characters.
std::string numbered_name(std::string_view name, std::uint32_t n);

// The first of folder/name, folder/numbered_name(name, 1), ... at which no
// entry exists (a dangling link counts as an entry). Creates nothing. Fails
// only when the file system cannot tell whether an entry exists.
Result<std::filesystem::path> unique_path(const std::filesystem::path& folder, std::string_view name);

// Creates `target` (and its parents) when it lies inside `root`, links
// resolved, and yields its canonical path. Errors: the file system's error;
// "outside" when no part of the target exists; kLeavesReceiveFolder when the
// existing part, or the created folder once resolved, lies outside the root.
// Folders created before a failing last check stay.
Result<std::filesystem::path> ensure_inside_folder(const std::filesystem::path& root,
                                                   const std::filesystem::path& target);

// The final place of a received file: the sanitised relative path joined to
// the destination folder, resolved (links in the existing part followed),
// and refused with kLeavesReceiveFolder unless it stays strictly inside the
// resolved destination. Path errors as `split_relative_path`. Creates nothing.
Result<std::filesystem::path> resolve_received_path(const std::filesystem::path& dest_folder,
                                                    std::string_view relative_path);

// True when `inner` equals `outer` or lies below it, compared component by
// component (both should be canonical).
bool path_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace kovalin::validation
