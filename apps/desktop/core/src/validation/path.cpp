/*
 * Turns received names and relative paths into local ones and keeps the result under a chosen
 * folder. `split_relative_path` judges a path by its text alone, and `sanitize_relative_path`
 * builds on it, rewriting each segment with `safe_file_name`. `resolve_received_path` then follows
 * the links on disk and compares the outcome with the folder, while `ensure_inside_folder` makes
 * such a comparison before and after creating a folder.
 */
#include "validation/path.hpp"

#include <deque>
#include <system_error>

#include "validation/utf8.hpp"

namespace fs = std::filesystem;

namespace kovalin::validation {

namespace {

constexpr std::size_t kMaxPathUtf16 = 4096;
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxSegmentBytes = 255;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A character above U+FFFF takes two units in UTF-16, so "a" followed by one emoji such as U+1F600
// counts 3.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for_each_scalar(text, [&](char32_t c) { units += c > 0xFFFF ? 2 : 1; });
  return units;
}

bool is_forbidden(char32_t c) {
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

// Only A to Z change, so the result does not depend on the locale and multi-byte UTF-8 characters
// pass through whole.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Windows device names. The stem must already be in lower case and without its extension: "com7"
// and "lpt0" match, "com" and "com10" do not.
bool is_reserved_stem(std::string_view stem_lower) {
  if (stem_lower == "con" || stem_lower == "prn" || stem_lower == "aux" || stem_lower == "nul") return true;
  if (!(stem_lower.starts_with("com") || stem_lower.starts_with("lpt"))) return false;
  std::string_view rest = stem_lower.substr(3);
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  // Superscript one, two and three take two bytes each in UTF-8, so the one-byte test above does
  // not see them.
  return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

Error fs_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return Error::message(std::string(what) + " " + p.string(), ec.message());
}

// Resolves every link of an absolute path, dangling ones included, and keeps
// a missing tail as written (weakly_canonical would take a dangling link at
// face value, and opening it with O_CREAT creates its target).
Result<fs::path> resolve_links(const fs::path& absolute) {
  // Ends loops such as a link x to y and y back to x: the 41st link fails.
  constexpr int kMaxLinks = 40;
  const fs::path rel = absolute.relative_path();
  std::deque<fs::path> todo(rel.begin(), rel.end());
  fs::path cur = absolute.root_path();
  int links = 0;
  bool missing = false;  // below a missing entry nothing can be a link
  while (!todo.empty()) {
    fs::path c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // Applied to the resolved part, so after a link it climbs from the link's target, not from
      // the folder holding the link. At the root it stays there.
      cur = cur.parent_path();
      continue;
    }
    fs::path next = cur / c;
    if (!missing) {
      std::error_code ec;
      fs::file_status st = fs::symlink_status(next, ec);
      // Tested before `ec`, because a missing entry may set that as well and is no failure here.
      if (st.type() == fs::file_type::not_found) {
        missing = true;
      } else if (ec) {
        return fail(fs_error("inspect", next, ec));
      } else if (st.type() == fs::file_type::symlink) {
        if (++links > kMaxLinks) return fail(Error::message("resolve " + absolute.string(), "too many links"));
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return fail(fs_error("read link", next, ec));
        const fs::path target_rel = target.relative_path();
        std::vector<fs::path> parts(target_rel.begin(), target_rel.end());
        // The target's parts go ahead of what is still to walk: a link to b/c with d remaining
        // continues with b, c, d.
        todo.insert(todo.begin(), parts.begin(), parts.end());
        // A relative target continues from `cur`, which is still the folder holding the link
        // because it was not advanced.
        if (target.is_absolute()) cur = target.root_path();
        continue;
      }
    }
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

// The returned views point into `path`, so its text must outlive them.
Result<std::vector<std::string_view>> split_relative_path(std::string_view path) {
  if (path.empty()) return fail(Errc::empty_path);
  if (utf16_units(path) > kMaxPathUtf16) return fail(Errc::path_too_long);
  if (path.find('\0') != std::string_view::npos) return fail(Errc::bad_char);
  if (path.find('\\') != std::string_view::npos) return fail(Errc::bad_separator);
  // A drive prefix counts as absolute even with no slash after it, as in "C:x".
  if (path[0] == '/' || (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':')) {
    return fail(Errc::absolute_path);
  }
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    // Checked inside the loop, so a long run of slashes ends at the 65th segment.
    if (segments.size() > kMaxSegments) return fail(Errc::too_deep);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::string_view s : segments) {
    // A doubled or trailing slash leaves an empty segment: "a//b" splits into "a", "" and "b" and
    // is refused.
    if (s.empty() || s == "." || s == "..") return fail(Errc::traversal);
    if (s.size() > kMaxSegmentBytes) return fail(Errc::segment_too_long);
  }
  return segments;
}

// Each segment stays one segment, since safe_file_name replaces slashes: "a:b/con.txt" becomes
// "a_b/_con.txt".
Result<std::string> sanitize_relative_path(std::string_view path) {
  auto segments = split_relative_path(path);
  if (!segments) return fail(segments.error());
  std::string out;
  out.reserve(path.size() + 8);
  for (std::size_t i = 0; i < segments->size(); ++i) {
    if (i > 0) out.push_back('/');
    out += safe_file_name((*segments)[i]);
  }
  return out;
}

std::string replace_forbidden_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_scalar(text, [&](char32_t c) {
    if (is_forbidden(c)) {
      out.push_back('_');
    } else {
      append_utf8(out, c);
    }
  });
  return out;
}

std::string safe_file_name(std::string_view name) {
  std::string out = replace_forbidden_chars(name);
  // Windows drops dots and spaces at the end of a name, so each becomes an underscore: "a. ."
  // gives "a___".
  for (std::size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  // The stem ends at the first dot, so "nul.tar.gz" is judged by "nul" and gets an underscore in
  // front.
  std::string_view stem = std::string_view(out).substr(0, out.find('.'));
  if (is_reserved_stem(ascii_lower(stem))) out.insert(out.begin(), '_');
  if (out.empty()) out.push_back('_');  // not `= "_"`: g++ 12 raises a false -Wrestrict on it
  return out;
}

std::string numbered_name(std::string_view name, std::uint32_t n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  std::size_t dot = name.rfind('.');
  bool split = false;
  // A dot in first place starts the name, not an extension: ".profile" becomes ".profile (1)".
  if (dot != std::string_view::npos && dot != 0) {
    std::size_t ext_chars = 0;
    for_each_scalar(name.substr(dot + 1), [&](char32_t) { ++ext_chars; });
    // An ending of 1 to 12 characters stays last, "a.txt" giving "a (1).txt"; with an empty or
    // longer one the number goes at the very end.
    split = ext_chars >= 1 && ext_chars <= 12;
  }
  if (!split) return std::string(name) + suffix;
  // Keeps ".tar.gz" together when something precedes it: in "a.tar.gz" the last dot is at 5 and
  // moves to 1, giving "a (1).tar.gz".
  if (dot >= 5 && name.substr(dot - 4, 4) == ".tar") dot -= 4;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

Result<fs::path> unique_path(const fs::path& folder, std::string_view name) {
  auto taken = [](const fs::path& p) -> Result<bool> {
    std::error_code ec;
    // Looks at the entry itself, so a dangling link counts as a taken name.
    fs::file_status st = fs::symlink_status(p, ec);
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) return fail(fs_error("inspect", p, ec));
    return true;
  };
  fs::path candidate = folder / fs::path(std::string(name));
  for (std::uint32_t n = 0;; ++n) {
    if (n > 0) candidate = folder / fs::path(numbered_name(name, n));
    auto t = taken(candidate);
    if (!t) return fail(t.error());
    if (!*t) return candidate;
    // Stops before the increment could wrap to 0 and start the search again.
    if (n == UINT32_MAX) return fail(Errc::name_exists);
  }
}

// Compares whole components, so "/a/b" holds "/a/b/c" but not "/a/bc", and a path is within
// itself. It does not look at the disk, so callers resolve links first.
bool path_within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

Result<fs::path> ensure_inside_folder(const fs::path& root, const fs::path& target) {
  std::error_code ec;
  fs::path root_c = fs::canonical(root, ec);
  if (ec) return fail(fs_error("resolve", root, ec));

  fs::path existing = target;
  // Climbs to the nearest existing ancestor, because fs::canonical fails on a path that does not
  // exist.
  while (!fs::exists(existing, ec)) {
    if (ec) return fail(fs_error("inspect", existing, ec));
    fs::path parent = existing.parent_path();
    if (existing.empty() || parent == existing) return fail(Errc::outside);
    existing = std::move(parent);
  }
  fs::path existing_c = fs::canonical(existing, ec);
  if (ec) return fail(fs_error("resolve", existing, ec));
  // Decided before anything is created, so a target refused here leaves no new folders behind.
  if (!path_within(root_c, existing_c)) return fail(Errc::leaves_receive_folder);

  fs::create_directories(target, ec);
  if (ec) return fail(fs_error("create", target, ec));
  // The first comparison covered only the part that existed; this one covers the whole target and
  // gives the link-free path to return.
  fs::path target_c = fs::canonical(target, ec);
  if (ec) return fail(fs_error("resolve", target, ec));
  if (!path_within(root_c, target_c)) return fail(Errc::leaves_receive_folder);
  return target_c;
}

Result<fs::path> resolve_received_path(const fs::path& dest_folder, std::string_view relative_path) {
  auto rel = sanitize_relative_path(relative_path);
  if (!rel) return fail(rel.error());
  std::error_code ec;
  fs::path dest_c = fs::canonical(dest_folder, ec);
  if (ec) return fail(fs_error("resolve", dest_folder, ec));
  // The file need not exist yet: links on the way are followed and the missing rest is kept as
  // written.
  auto resolved_r = resolve_links(dest_c / fs::path(*rel));
  if (!resolved_r) return fail(resolved_r.error());
  const fs::path& resolved = *resolved_r;
  // The folder itself is refused too, which a link leading back to it would otherwise yield as the
  // file's path.
  if (resolved == dest_c || !path_within(dest_c, resolved)) return fail(Errc::leaves_receive_folder);
  return resolved_r;
}

}  // namespace kovalin::validation
