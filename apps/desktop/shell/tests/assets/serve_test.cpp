// Answers of the kovalin://app scheme, the page's policy and decoding
// failures.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_files.hpp"
#include "assets/policy.hpp"
#include "assets/serve.hpp"
#include "protocol/settings.hpp"

namespace kovalin::assets::testing {
// Only declared here, so the namespace and signature must match the definition the linker finds.
const EmbeddedAssetSet& fixture_assets();
}

namespace kovalin::assets {
namespace {

using testing::as_text;
using testing::fixture_assets;
using testing::read_file;

// The source directory is a string literal joined to the rest at compile time, so the fixture is
// found whatever the working directory is.
const std::filesystem::path kFixture = KOVALIN_SOURCE_DIR "/apps/desktop/shell/tests/assets/fixture";

// Builds the expected header by plain text insertion instead of calling extend_policy, so the two
// can disagree. Each hash is led by one space and the run goes straight after the first
// "script-src 'self'". The configured policy must contain exactly that text, since the position is
// computed without checking that find succeeded.
std::string page_policy(const EmbeddedAssetSet& set, std::string_view page) {
  std::string policy(content_security_policy());
  std::string with;
  for (auto h : set.script_hashes(page)) {
    with += ' ';
    with += h;
  }
  const std::string anchor = "script-src 'self'";
  policy.insert(policy.find(anchor) + anchor.size(), with);
  return policy;
}

// A path without a file of its own falls back to the root page with status 200, while "/help"
// finds the page in its own folder. Query and fragment are dropped and escapes decoded before the
// lookup: "%6D" is "m", so "/assets/%6Dain-1.js" reaches main-1.js.
TEST(Serve, PathsReachTheirFileOrThePage) {
  struct Case {
    std::string path, file, type;
  } cases[] = {
      {"", "index.html", "text/html"},
      {"/", "index.html", "text/html"},
      {"/devices", "index.html", "text/html"},
      {"/devices/", "index.html", "text/html"},
      {"/index", "index.html", "text/html"},
      {"index.html", "index.html", "text/html"},
      {"/help", "help/index.html", "text/html"},
      {"/help/", "help/index.html", "text/html"},
      {"/assets/main-1.js", "assets/main-1.js", "text/javascript"},
      {"/assets/main-1.js?v=2#x", "assets/main-1.js", "text/javascript"},
      {"/assets/%6Dain-1.js", "assets/main-1.js", "text/javascript"},
      {"/assets/style-1.css", "assets/style-1.css", "text/css"},
      {"/assets/font-1.woff2", "assets/font-1.woff2", "font/woff2"},
      {"/assets/main-1.js/", "assets/main-1.js", "text/javascript"},
      {"/assets//", "index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = serve_asset(fixture_assets(), c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(as_text(r.body), read_file(kFixture / c.file));
    // Asked for in lower case here and in mixed case by the UI tests, so the lookup has to ignore
    // case.
    EXPECT_EQ(r.header("access-control-allow-origin"), "kovalin://app");
    if (c.type == "text/html") {
      const std::string page = "/" + c.file;
      EXPECT_EQ(r.header("Content-Security-Policy"), page_policy(fixture_assets(), page));
      // The exact count makes an additional header fail the test: pages carry the origin and the
      // policy, other files the origin alone.
      EXPECT_EQ(r.headers.size(), 2u);
    } else {
      EXPECT_EQ(r.header("Content-Security-Policy"), "");
      EXPECT_EQ(r.headers.size(), 1u);
    }
  }
}

// Paths with encoded separators, dot segments, NUL bytes, broken escapes or invalid UTF-8 are not
// resolved to a file, nor refused with an error: they get the root page and its policy. Among the
// invalid UTF-8, %ED%A0%80 is a surrogate, %F4%90%80%80 lies above U+10FFFF and %C0%AF is an
// overlong slash.
TEST(Serve, HostilePathsGetThePage) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the string. As a plain literal the path would end at ".js"
  // and name a real script.
  const std::string paths[] = {
      "/assets%2Fmain-1.js", "/assets%2fmain-1.js", "/assets/../assets/main-1.js", "/..",
      "/../../etc/passwd",   "/assets/main-1.js%00", "/assets/main-1.js\0"s,  "/%",
      "/assets/main-1.js%4", "/%zz",                 "/%C3%28",              "/\xC3\x28",
      "/%ED%A0%80",          "/%F4%90%80%80",        "/%C0%AF",              "/assets%5Cmain-1.js",
  };
  const std::string page = read_file(kFixture / "index.html");
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const auto r = serve_asset(fixture_assets(), path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_EQ(as_text(r.body), page);
    EXPECT_EQ(r.header("Content-Security-Policy"), page_policy(fixture_assets(), "/index.html"));
  }
}

// The bytes are looked at before the name, so a "wOF2" start makes even "/a.bin" a font.
// Extensions ignore case, and a dot in a folder name, as in "/dir.js/file", is no extension.
// Unknown or absent extensions give text/html.
TEST(Serve, ContentTypeBySignatureThenExtension) {
  struct Case {
    std::string key, bytes, type;
  } cases[] = {
      {"/a.woff2", "wOF2\0\1", "font/woff2"},
      {"/a.bin", "wOF2\0\1", "font/woff2"},  // content wins over the name
      {"/a.png", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"/a.js", "export {}", "text/javascript"},
      {"/a.MJS", "export {}", "text/javascript"},
      {"/a.css", "body{}", "text/css"},
      {"/a.json", "{}", "application/json"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.txt", "hi", "text/plain"},
      {"/a.bin", "\1\2", "application/octet-stream"},
      {"/a.ico", "\0\0\1\0", "image/vnd.microsoft.icon"},
      {"/a.xyz", "x", "text/html"},
      {"/noext", "x", "text/html"},
      {"/dir.js/file", "x", "text/html"},
      {"/a.woff2", "", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(asset_content_type(c.key, bytes_of(c.bytes)), c.type);
  }
}

TEST(Policy, ConfiguredTextHasTheTenDirectivesInOrder) {
  const std::string expected =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; connect-src ipc: " +
      std::string(service_origin()) +
      "; media-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'none'";
  EXPECT_EQ(content_security_policy(), expected);
  // Parsing and writing back must give the same text, so the configured policy has to stay in the
  // serializer's own spacing and order.
  EXPECT_EQ(serialize_policy(parse_policy(content_security_policy())), content_security_policy());
}

TEST(Policy, ServiceOriginIsTheBuiltInSignalingHost) {
  std::string_view url = protocol::kDefaultSignalingUrl;
  url.remove_prefix(std::string_view("wss://").size());
  EXPECT_EQ(service_origin(), "https://" + std::string(url.substr(0, url.find('/'))));
}

// With no hashes the text comes back byte for byte, odd spacing included. With hashes, 'self' goes
// after the sources already there unless present, then the hashes in order: "script-src blob:"
// becomes "script-src blob: 'self'" plus both. A missing directive is appended at the end.
TEST(Policy, ExtensionAddsSelfOnceThenTheHashes) {
  const std::vector<std::string_view> two = {"'sha256-A='", "'sha256-B='"};
  struct Case {
    std::string name, policy;
    std::vector<std::string_view> scripts, styles;
    std::string expected;
  } cases[] = {
      {"no hashes, text unchanged", "default-src 'self' ;;  img-src  data:", {}, {},
       "default-src 'self' ;;  img-src  data:"},
      {"self kept once", "default-src 'self'; script-src 'self'", two, {},
       "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"self added", "script-src blob:; object-src 'none'", two, {},
       "script-src blob: 'self' 'sha256-A=' 'sha256-B='; object-src 'none'"},
      {"directive appended", "default-src 'none'", {"'sha256-A='"}, {},
       "default-src 'none'; script-src 'self' 'sha256-A='"},
      {"styles separately", "style-src 'self'; script-src 'self'", {}, {"'sha256-S='"},
       "style-src 'self' 'sha256-S='; script-src 'self'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extend_policy(c.policy, c.scripts, c.styles), c.expected);
  }
}

// The size goes in as the buffer's capacity and comes back as the bytes written, hence the final
// resize. EXPECT is used because ASSERT cannot return from a function that has a result.
std::string brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The recorded size must match exactly. The page is 31 + 200 = 231 bytes, so 230 fails as too much
// output and 232 as too little, although the stream itself is intact. Errors are compared by their
// beginning, which leaves room for detail after it.
TEST(Decode, BrokenStreamsFailWithAnError) {
  const std::string page = "<!doctype html><title>x</title>" + std::string(200, 'y');
  const std::string good = brotli(page);
  struct Case {
    std::string name, stream;
    std::size_t size;
    std::string error;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), page.size(), "Unexpected EOF"},
      {"empty", "", page.size(), "Unexpected EOF"},
      {"longer than recorded", good, page.size() - 1, "brotli: stream decodes to more than"},
      {"shorter than recorded", good, page.size() + 1, "brotli: stream decodes to"},
      {"trailing bytes", good + "zz", page.size(), "brotli: data after the end"},
      {"not brotli", std::string(64, '\xff'), page.size(), "brotli: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = brotli_decode(bytes_of(c.stream), c.size);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
  }
  // The same stream with its true size decodes, so the failures above come from what each case
  // changed.
  auto ok = brotli_decode(bytes_of(good), page.size());
  ASSERT_TRUE(ok);
  EXPECT_EQ(as_text(*ok), page);
}

TEST(Decode, ServingABrokenOrMissingPageAnswers500) {
  const std::string page = "<!doctype html><p>page</p>";
  // Static storage lets the compressed bytes outlive every asset set built on them below.
  static const std::string truncated = brotli(page).substr(0, 5);
  static const std::string script = brotli("export {}");
  // The 9 is the decoded length of "export {}", which the decoder holds the stream to.
  const AssetEntry broken[] = {{"/a.js", bytes_of(script), 9}, {"/index.html", bytes_of(truncated), page.size()}};
  const AssetEntry no_page[] = {{"/a.js", bytes_of(script), 9}};
  struct Case {
    std::string name;
    EmbeddedAssetSet set;
    std::string path, body;
  } cases[] = {
      {"truncated page", EmbeddedAssetSet(AssetTable{broken, {}, {}}), "/devices", "/index.html: Unexpected EOF"},
      {"no page", EmbeddedAssetSet(AssetTable{no_page, {}, {}}), "/devices", "asset not found: /index.html"},
  };
  // "/devices" names no file, so both cases end at the page, and there is nothing further to fall
  // back to. The error text then becomes the body of a 500 without any headers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = serve_asset(c.set, c.path);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(as_text(r.body), c.body);
    EXPECT_TRUE(r.headers.empty());
    // A page that cannot be served does not spoil its neighbours: the script in the same set still
    // decodes.
    const auto script_ok = serve_asset(c.set, "/a.js");
    EXPECT_EQ(script_ok.status, 200);
    EXPECT_EQ(as_text(script_ok.body), "export {}");
  }
  // The lookup itself reports not_found; falling back to the page is the work of serve_asset, not
  // of the set.
  EXPECT_TRUE(EmbeddedAssetSet(AssetTable{broken, {}, {}}).get("/b.js").error().is(Errc::not_found));
}

}  // namespace
}  // namespace kovalin::assets
