// The real UI as compiled into the program, against the files Vite built.
#ifdef KOVALIN_UI_DIST
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asset_files.hpp"
#include "assets/policy.hpp"
#include "assets/serve.hpp"
#include "assets/ui_assets.hpp"

namespace kovalin::assets {
namespace {

using testing::as_text;
using testing::openssl_csp_hash;

const std::filesystem::path kDist = KOVALIN_UI_DIST;

// The one script the page loads and the one it does not (the lazy reader).
std::pair<std::string, std::string> bundle_and_reader() {
  const std::string page = testing::read_file(kDist / "index.html");
  // A script whose key occurs in the page's text is the bundle, otherwise it is the reader. If
  // several fell into one group the last would win, and a group without a script stays empty,
  // which the callers check before or through their comparisons.
  std::string bundle, reader;
  for (const auto& e : ui_assets().entries()) {
    if (!e.key.ends_with(".js")) continue;
    (page.find(std::string(e.key)) != std::string::npos ? bundle : reader) = std::string(e.key);
  }
  return {bundle, reader};
}

TEST(UiAssets, SevenFilesEachDecodingToTheBuiltFile) {
  testing::expect_round_trip(ui_assets(), kDist);
  // The count is pinned, so a build that gains or loses a file fails here until the number is
  // changed with it.
  EXPECT_EQ(ui_assets().entries().size(), 7u);
}

TEST(UiAssets, ScriptHashesAreTheBundleThenTheReader) {
  const auto [bundle, reader] = bundle_and_reader();
  ASSERT_FALSE(bundle.empty());
  ASSERT_FALSE(reader.empty());
  const auto hashes = ui_assets().script_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);
  // Keys begin with a slash, which substr drops. Joined as it stands, the key would count as an
  // absolute path and replace kDist.
  EXPECT_EQ(hashes[0], openssl_csp_hash(testing::read_file(kDist / bundle.substr(1))));
  EXPECT_EQ(hashes[1], openssl_csp_hash(testing::read_file(kDist / reader.substr(1))));
}

TEST(UiAssets, SchemeAnswers) {
  const auto [bundle, reader] = bundle_and_reader();
  std::string font;
  for (const auto& e : ui_assets().entries()) {
    if (e.key.ends_with(".woff2")) font = std::string(e.key);
  }
  ASSERT_FALSE(font.empty());
  const auto hashes = ui_assets().script_hashes("/index.html");
  std::string policy(content_security_policy());
  // 17 is the length of "script-src 'self'". The bundle's hash comes before the reader's, and both
  // must exist, as the test above asserts.
  policy.replace(policy.find("script-src 'self'"), 17,
                 "script-src 'self' " + std::string(hashes[0]) + " " + std::string(hashes[1]));

  struct Case {
    std::string path, key, type;
  } cases[] = {
      {"", "/index.html", "text/html"},        {"/", "/index.html", "text/html"},
      {"/devices", "/index.html", "text/html"}, {"/devices/", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},   {bundle, bundle, "text/javascript"},
      {reader, reader, "text/javascript"},      {font, font, "font/woff2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = serve_asset(ui_assets(), c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "kovalin://app");
    // An absent header reads as empty text, so files other than pages are required to carry no
    // policy.
    EXPECT_EQ(r.header("Content-Security-Policy"), c.type == "text/html" ? policy : "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(as_text(r.body) == testing::read_file(kDist / c.key.substr(1)));
  }
}

}  // namespace
}  // namespace kovalin::assets
#endif
