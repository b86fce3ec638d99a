// Relative paths and names from peers, browser uploads and the user.
// Checks, beyond not crashing: a sanitised path keeps its segment count and
// every segment is a storable name; safe names are stable under a second
// pass; and a path resolved against a destination that holds links pointing
// inside and outside never leaves the destination.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "validation/path.hpp"

namespace fs = std::filesystem;
using namespace kovalin::validation;

namespace {

struct Tree {
  fs::path base, dest;
  Tree() {
    base = fs::temp_directory_path() / ("kovalin-path-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(base / "dest" / "sub");
    fs::create_directories(base / "outside");
    dest = fs::canonical(base / "dest");
    std::error_code ec;
    fs::create_directory_symlink(base / "outside", dest / "out", ec);
    fs::create_directory_symlink("..", dest / "up", ec);
    fs::create_directory_symlink("sub", dest / "in", ec);
    fs::create_symlink("../outside/victim", dest / "victim", ec);
    fs::create_symlink("loop", dest / "loop", ec);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

bool is_storable_segment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  if (s.back() == '.' || s.back() == ' ') return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto segments = split_relative_path(text);
  auto sanitized = sanitize_relative_path(text);
  if (segments.has_value() != sanitized.has_value()) __builtin_trap();
  if (sanitized) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
      std::size_t slash = sanitized->find('/', start);
      std::string_view seg = std::string_view(*sanitized).substr(start, slash - start);
      if (!is_storable_segment(seg)) __builtin_trap();
      ++count;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (count != segments->size()) __builtin_trap();
  }

  const std::string safe = safe_file_name(text);
  if (safe_file_name(safe) != safe) __builtin_trap();
  (void)numbered_name(text, static_cast<std::uint32_t>(size));

  auto resolved = resolve_received_path(tree.dest, text);
  if (resolved && (*resolved == tree.dest || !path_within(tree.dest, *resolved))) __builtin_trap();
  return 0;
}
