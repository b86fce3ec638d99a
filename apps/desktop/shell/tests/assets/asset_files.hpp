#pragma once
// Helpers for checking an embedded set against the folder it was built
// from, with the openssl command line as the independent hash.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "assets/asset_set.hpp"

namespace kovalin::assets::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every regular file below `root`, keyed as the embedder keys it.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files["/" + e.path().lexically_relative(root).generic_string()] = read_file(e.path());
  }
  return files;
}

// "'sha256-" + `openssl dgst -sha256 -binary | base64` of `bytes` + "'".
inline std::string openssl_csp_hash(const std::string& bytes) {
  char name[] = "/tmp/kovalin-asset-hash-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "mkstemp failed";
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return "write failed";
  close(fd);
  const std::string command = std::string("openssl dgst -sha256 -binary < ") + name + " | base64";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  unlink(name);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return "'sha256-" + out + "'";
}

// Each entry decodes to exactly the file it was built from, and no file
// is left out.
inline void expect_round_trip(const EmbeddedAssetSet& set, const std::filesystem::path& root) {
  const auto files = files_below(root);
  ASSERT_FALSE(files.empty()) << root;
  EXPECT_EQ(set.entries().size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    const AssetEntry* entry = set.find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->decoded_size, bytes.size());
    auto decoded = set.get(key);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_TRUE(as_text(*decoded) == bytes);
  }
}

}  // namespace kovalin::assets::testing
