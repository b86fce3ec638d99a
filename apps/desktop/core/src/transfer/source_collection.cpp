/*
 * Walks each picked path depth first and records what it finds as manifest items, paired by index
 * with local paths. `collect_source_files` gives each pick its own top-level name, and one
 * `Walker` adds the entries of all picks to the same collection. The first failure ends the call
 * and drops what was gathered.
 */
#include "transfer/source_collection.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_set>

#include "validation/path.hpp"
#include "validation/text.hpp"

namespace kovalin::transfer {

namespace fs = std::filesystem;

namespace {

std::int64_t modified_millis(const struct stat& st) {
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return std::max<std::int64_t>(ms, 0);
}

std::string without(std::string text, std::string_view chars) {
  std::erase_if(text, [&](char c) { return chars.find(c) != std::string_view::npos; });
  return text;
}

// The picked path's own name, or for a root and the like the text of its
// last component with separators and colons taken out.
std::string top_level_name(const fs::path& picked) {
  const fs::path p = without_trailing_separator(picked);
  std::string name = validation::to_valid_utf8(p.filename().string());
  if (name.empty()) name = without(validation::to_valid_utf8(p.string()), "/:\\");
  // The root "/" ends up here: it has no file name, and nothing is left once the slash is taken
  // out.
  if (name.empty()) name = "Files";
  return name;
}

class Walker {
 public:
  explicit Walker(SourceCollection& out) : out_(out) {}

  // `follow` is true only for the picked path. The recursion passes false, so a link to a parent
  // folder cannot make the walk loop.
  Status entry(const fs::path& local, const std::string& relative, bool follow) {
    struct stat st {};
    const int rc = follow ? ::stat(local.c_str(), &st) : ::lstat(local.c_str(), &st);
    if (rc != 0) return fail(Errc::source_missing);
    if (S_ISLNK(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      fs::directory_iterator it(local, ec), end;
      if (ec) return fail(Errc::source_missing);
      if (it == end) {
        if (auto added = add(local, relative, 0, modified_millis(st), true); !added) return added;
        return {};
      }
      for (; it != end; it.increment(ec)) {
        if (ec) return fail(Errc::source_missing);
        std::string child = validation::to_valid_utf8(it->path().filename().string());
        // A backslash is legal in a file name here but split_relative_path refuses it, so a\b is
        // listed as a_b while the local path keeps the real name.
        std::replace(child.begin(), child.end(), '\\', '_');
        if (auto walked = entry(it->path(), relative + "/" + child, false); !walked) return walked;
      }
      // A failed increment turns the iterator into the end iterator, so the loop stops before its
      // own check and the error is seen here.
      if (ec) return fail(Errc::source_missing);
      return {};
    }
    if (auto checked = validation::split_relative_path(relative); !checked) return fail(checked.error());
    out_.total_size += static_cast<std::uint64_t>(st.st_size);
    ++out_.file_count;
    return add(local, relative, static_cast<std::uint64_t>(st.st_size), modified_millis(st), false);
  }

 private:
  Status add(const fs::path& local, const std::string& relative, std::uint64_t size, std::int64_t mtime,
             bool folder) {
    out_.items.push_back(protocol::make_manifest_item(relative, size, mtime, folder));
    out_.local_paths.push_back(local);
    // Checked after the push, so 200,000 items pass and one more fails.
    if (out_.items.size() > kMaxSourceItems) return fail(Errc::too_many_files);
    return {};
  }

  SourceCollection& out_;
};

}  // namespace

// Stops at a root, which has no relative part: "a/b/" becomes "a/b", "/" stays "/".
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

Result<SourceCollection> collect_source_files(std::span<const fs::path> paths) {
  SourceCollection out;
  std::unordered_set<std::string> taken;
  Walker walker(out);
  for (const fs::path& picked : paths) {
    const std::string first = top_level_name(picked);
    std::string name = first;
    // Numbers are put on the first name, not stacked: three picks called a.txt become "a.txt", "a
    // (1).txt" and "a (2).txt".
    for (std::uint32_t n = 1; taken.contains(name); ++n) name = validation::numbered_name(first, n);
    taken.insert(name);
    if (auto walked = walker.entry(picked, name, true); !walked) return fail(walked.error());
  }
  return out;
}

}  // namespace kovalin::transfer
