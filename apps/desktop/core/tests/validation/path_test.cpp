/*
 * Checks how relative paths are split, refused, renamed and placed under a folder, so that neither
 * their text nor a symbolic link on disk leads outside it. The string rules are mostly tables
 * whose rows pair an input with the expected result or exact error text, so a reworded error fails
 * here. The rules that depend on the disk run in a fresh temporary root for each test, with real
 * directories and links.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/random.hpp"
#include "validation/path.hpp"

namespace fs = std::filesystem;

namespace kovalin::validation {
namespace {

// `prefix` then n copies of s (built by appending: "lit" + std::string trips
// a false -Wrestrict in g++ 12's release builds).
std::string repeat(std::string_view s, std::size_t n, std::string_view prefix = "") {
  std::string out(prefix);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One-letter segments keep the path short: 65 of them take 129 bytes, so depth is the only limit
// they can break.
std::string segments(std::size_t n) {
  std::string out = "a";
  for (std::size_t i = 1; i < n; ++i) out += "/a";
  return out;
}

struct SplitCase {
  const char* name;
  std::string path;
  std::string error;                  // empty: accepted
  std::vector<std::string> segments;  // when accepted (empty: not checked)
};

// Rows that break two rules fix the order of the checks. 4097 letters in one segment report the
// path length, not the segment length; "x" and 64 slashes report depth, though 64 segments are
// empty. After that the segments are judged from left to right, so the same two faults in swapped
// order give different errors.
TEST(SplitRelativePath, Table) {
  const SplitCase cases[] = {
      {"plain", "dir/file.txt", "", {"dir", "file.txt"}},
      {"one segment", "C", "", {"C"}},
      {"empty", "", "empty-path", {}},
      {"trailing slash", "a/b/", "traversal", {}},
      {"double slash", "a//b", "traversal", {}},
      {"dot first", "./a", "traversal", {}},
      {"dot-dot inside", "a/../b", "traversal", {}},
      {"leading slash", "/a", "absolute-path", {}},
      {"drive", "C:x", "absolute-path", {}},
      {"drive lower case", "z:/x", "absolute-path", {}},
      {"colon later is no drive", "1:x", "", {"1:x"}},
      {"nul", std::string("a\0b", 3), "bad-char", {}},
      {"nul before backslash", std::string("a\\b\0", 4), "bad-char", {}},
      {"backslash", "a\\b", "bad-separator", {}},
      {"backslash traversal", "..\\..\\etc", "bad-separator", {}},
      {"4097 units", repeat("a", 4097), "path-too-long", {}},
      {"64 segments", segments(64), "", {}},
      {"65 segments", segments(65), "too-deep", {}},
      {"65 mostly empty segments: depth first", repeat("/", 64, "x"), "too-deep", {}},
      {"255-byte segment", repeat("b", 255), "", {}},
      {"256-byte segment", repeat("b", 256, "a/"), "segment-too-long", {}},
      {"first bad segment decides", repeat("b", 300, "../"), "traversal", {}},
      {"long before traversal", repeat("b", 300) + "/..", "segment-too-long", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = split_relative_path(c.path);
    if (!c.error.empty()) {
      // A failed ASSERT ends the whole test, so error() is never read from a result that holds a
      // value.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    if (!c.segments.empty()) {
      EXPECT_EQ(std::vector<std::string>(r->begin(), r->end()), c.segments);
    }
  }
}

TEST(SplitRelativePath, LengthLimitsCountUtf16Units) {
  std::string ascii4096;
  // The first piece has 200 bytes and the other 19 have 201 with their slash, 4019 in all; the
  // slash and 76 letters below make 4096. With 21 short segments, one letter more can break only
  // the total length.
  for (int i = 0; i < 20; ++i) ascii4096 += repeat("a", 200, i ? "/" : "");
  ascii4096 += repeat("a", 76, "/");
  ASSERT_EQ(ascii4096.size(), 4096u);
  EXPECT_TRUE(split_relative_path(ascii4096));
  EXPECT_EQ(split_relative_path(ascii4096 + "a").error().text(), "path-too-long");

  // 2048 characters beyond U+FFFF are 4096 units: the length test passes
  // (the 8192-byte segment then fails), one character more fails it.
  const std::string astral = repeat("\U0001F600", 2048);
  EXPECT_EQ(split_relative_path(astral).error().text(), "segment-too-long");
  EXPECT_EQ(split_relative_path(astral + "a").error().text(), "path-too-long");
}

// Forbidden characters become underscores one for one, and a device name is recognised by what
// stands before the first dot, whatever its case. "con." gives "con_" without a leading
// underscore, because the replaced dot already makes it a different name. Superscript one and two
// count as device digits, superscript four does not.
TEST(SafeFileName, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a?b*c.txt", "a_b_c.txt"},
      {"nul", "_nul"},
      {"Com1.log", "_Com1.log"},
      {"com10", "com10"},
      {"lpt\u00B2", "_lpt\u00B2"},
      {"LPT\u00B9.txt", "_LPT\u00B9.txt"},
      {"lpt\u2074", "lpt\u2074"},
      {"con.", "con_"},
      {"CON.tar.gz", "_CON.tar.gz"},
      {"aux ", "aux_"},
      {"...", "___"},
      {"name. .", "name___"},
      {"", "_"},
      {"a<b>c:d\"e|f", "a_b_c_d_e_f"},
      {"tab\there\x7f", "tab_here_"},
      {"\u00E9t\u00E9 \u4E2D.txt", "\u00E9t\u00E9 \u4E2D.txt"},
      {"bad\xff.txt", "bad\uFFFD.txt"},
      {"connect", "connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safe_file_name(c.in), c.out);
  }
}

// Each segment is cleaned by itself, folders included, while a path that cannot be split keeps its
// error instead of being repaired.
TEST(SanitizeRelativePath, KeepsSegmentsAndReportsPathErrors) {
  EXPECT_EQ(*sanitize_relative_path("docs/con/a?.txt"), "docs/_con/a_.txt");
  EXPECT_EQ(*sanitize_relative_path("x/trail. "), "x/trail__");
  EXPECT_EQ(sanitize_relative_path("a/../b").error().text(), "traversal");
  EXPECT_EQ(sanitize_relative_path("").error().text(), "empty-path");
}

// The number goes before the extension, which may have up to 12 letters: with 13 the whole name
// counts as stem and the number goes last. A leading or trailing dot starts no extension.
TEST(NumberedName, Table) {
  struct Case {
    std::string name;
    std::uint32_t n;
    std::string out;
  } cases[] = {
      {"photo.jpg", 2, "photo (2).jpg"},
      {"backup.tar.gz", 1, "backup (1).tar.gz"},
      {"a.tar", 1, "a (1).tar"},
      {"x.tar.gz", 1, "x (1).tar.gz"},
      {".tar.gz", 1, ".tar (1).gz"},  // the dot after ".tar" stands before byte 5
      {"ab.tar.gz", 1, "ab (1).tar.gz"},
      {".profile", 1, ".profile (1)"},
      {"README", 3, "README (3)"},
      {"x.abcdefghijklm", 1, "x.abcdefghijklm (1)"},
      {"x.abcdefghijkl", 1, "x (1).abcdefghijkl"},
      {"trailing.", 1, "trailing. (1)"},
      {"v.\u00E9\u00E9", 4294967295u, "v (4294967295).\u00E9\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbered_name(c.name, c.n), c.out);
  }
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kovalin-path-" + random_hex_id());
    fs::create_directories(root_);
    // canonical needs an existing directory, hence the order. Without it, a temporary folder
    // reached through a link would make resolved results differ from the expected paths built on
    // root_.
    root_ = fs::canonical(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, and links are removed without
    // following them.
    fs::remove_all(root_, ec);
  }
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root_;
};

using UniquePath = TempDir;

TEST_F(UniquePath, SkipsTakenNamesAndDanglingLinks) {
  EXPECT_EQ(*unique_path(root_, "a.txt"), root_ / "a.txt");
  touch(root_ / "a.txt");
  touch(root_ / "a (1).txt");
  EXPECT_EQ(*unique_path(root_, "a.txt"), root_ / "a (2).txt");
  // The target is never created, so fs::exists would call this name free; the entry itself must
  // count as taken.
  fs::create_symlink(root_ / "gone", root_ / "a (2).txt");
  EXPECT_EQ(*unique_path(root_, "a.txt"), root_ / "a (3).txt");
  EXPECT_FALSE(fs::exists(root_ / "a (3).txt"));  // nothing created
}

using EnsureInsideFolder = TempDir;

TEST_F(EnsureInsideFolder, CreatesInsideAndRefusesEscapes) {
  fs::path recv = root_ / "recv";
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(recv);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, recv / "link-out");
  fs::create_directory_symlink(recv / "sub", recv / "link-in");

  auto made = ensure_inside_folder(recv, recv / "a" / "b");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, recv / "a" / "b");
  EXPECT_TRUE(fs::is_directory(recv / "a" / "b"));

  EXPECT_EQ(*ensure_inside_folder(recv, recv), recv);

  auto out = ensure_inside_folder(recv, recv / "link-out" / "x");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), kLeavesReceiveFolder);
  // The refusal has to come before any directory is made, or the folder would already exist beyond
  // the link.
  EXPECT_FALSE(fs::exists(elsewhere / "x"));

  // By its components this path begins with recv, so a prefix comparison that leaves ".." in place
  // would accept it.
  auto dotdot = ensure_inside_folder(recv, recv / ".." / "elsewhere" / "y");
  ASSERT_FALSE(dotdot);
  EXPECT_EQ(dotdot.error().text(), kLeavesReceiveFolder);

  // A dangling link inside the root that points inside: creation fails, nothing escapes.
  EXPECT_FALSE(ensure_inside_folder(recv, recv / "link-in" / "z"));

  EXPECT_EQ(ensure_inside_folder(recv, "relative/nowhere").error().text(), "outside");
  EXPECT_FALSE(ensure_inside_folder(root_ / "missing-root", recv));
}

using ResolveReceivedPath = TempDir;

TEST_F(ResolveReceivedPath, StaysInsideTheDestination) {
  fs::path dest = root_ / "dest";
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(dest / "sub");
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, dest / "out");
  fs::create_symlink(elsewhere / "victim.txt", dest / "file-link.txt");
  fs::create_directory_symlink(dest / "sub", dest / "in");
  // A relative target counts from the folder holding the link, so this one leads to root_ /
  // "elsewhere".
  fs::create_directory_symlink("../elsewhere", dest / "rel-out");
  // dest / "sub" / "new" does not exist, yet the path through this link is accepted and comes back
  // with the link resolved, whereas ensure_inside_folder fails on such a link.
  fs::create_directory_symlink("sub/new", dest / "dangling-in");

  struct Case {
    const char* name;
    std::string rel;
    std::string error;  // empty: accepted
    fs::path expected;
  } cases[] = {
      {"plain", "a/b.txt", "", dest / "a" / "b.txt"},
      {"sanitised", "con/x?.txt", "", dest / "_con" / "x_.txt"},
      {"link inside stays", "in/f.txt", "", dest / "sub" / "f.txt"},
      {"folder link out", "out/f.txt", std::string(kLeavesReceiveFolder), {}},
      {"dangling file link out", "file-link.txt", std::string(kLeavesReceiveFolder), {}},
      {"relative link out", "rel-out/f.txt", std::string(kLeavesReceiveFolder), {}},
      {"dangling link inside", "dangling-in/f.txt", "", dest / "sub" / "new" / "f.txt"},
      {"traversal", "../elsewhere/f.txt", "traversal", {}},
      {"absolute", "/etc/passwd", "absolute-path", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_received_path(dest, c.rel);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  }
}

// A plain string prefix would take "/a/bc" for a child of "/a/b". The folder counts as within
// itself, and a root that ends in its separator still matches.
TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/a/b/c"));
  EXPECT_FALSE(path_within("/a/b", "/a/bc"));
  EXPECT_FALSE(path_within("/a/b", "/a"));
  EXPECT_TRUE(path_within("/", "/x"));
}

}  // namespace
}  // namespace kovalin::validation
