// The embedder's output for a small fixture folder: contents, sizes and the
// CSP hashes of scripts and inline scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_files.hpp"
#include "assets/asset_set.hpp"

namespace kovalin::assets::testing {
const EmbeddedAssetSet& fixture_assets();
}

namespace kovalin::assets {
namespace {

using testing::fixture_assets;
using testing::openssl_csp_hash;
using testing::read_file;

const std::filesystem::path kFixture = KOVALIN_SOURCE_DIR "/apps/desktop/shell/tests/assets/fixture";

std::vector<std::string> texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(Embed, EveryFileDecodesToItsBytes) {
  testing::expect_round_trip(fixture_assets(), kFixture);
  for (const auto& e : fixture_assets().entries()) {
    // Stored as Brotli, not copied: a stream never begins with a page's "<".
    EXPECT_NE(e.stored.front(), '<') << e.key;
  }
}

TEST(Embed, ScriptHashesFollowThePageThenTheRest) {
  // The page loads main-1.js; jsqr-1.js sorts first by key but comes second.
  const std::vector<std::string> expected = {
      openssl_csp_hash(read_file(kFixture / "assets/main-1.js")),
      openssl_csp_hash(read_file(kFixture / "assets/jsqr-1.js")),
  };
  EXPECT_EQ(texts(fixture_assets().script_hashes("/index.html")), expected);
  EXPECT_EQ(texts(fixture_assets().script_hashes("/no/such/page.html")), expected);
}

TEST(Embed, InlineScriptsAreHashedAsTheParserReadsThem) {
  // CRLF and a lone CR read as LF; the empty and the commented-out script
  // need no hash; upper-case tags count.
  auto hashes = texts(fixture_assets().script_hashes("/help/index.html"));
  ASSERT_EQ(hashes.size(), 4u);
  EXPECT_EQ(hashes[2], openssl_csp_hash("first();\nsecond();\n"));
  EXPECT_EQ(hashes[3], openssl_csp_hash("third();\n"));
}

}  // namespace
}  // namespace kovalin::assets
