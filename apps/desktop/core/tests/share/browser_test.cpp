// The real page in Debian's chromium, on loopback: both languages, no
// policy violation, uploads through the page's own script with progress,
// and the "full" message on 507.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share_fixture.hpp"

namespace kovalin::share::test {
namespace {

const std::string kUiDir = std::string(KOVALIN_SOURCE_DIR) + "/apps/desktop/ui";
const std::string kCheck = std::string(KOVALIN_SOURCE_DIR) + "/apps/desktop/core/tests/share/browser_check.mjs";

// Wraps `s` in single quotes for the shell. A single quote cannot be escaped inside them, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ShareBrowser : public ShareFixture {
 protected:
  void SetUp() override {
    ShareFixture::SetUp();
    // The base SetUp has already run at this point, so a skip leaves a complete fixture for the
    // teardown while the test body is not run.
    if (run_command("command -v node >/dev/null 2>&1 && command -v chromium >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs node and Debian's chromium";
    if (!fs::exists(kUiDir + "/node_modules/playwright-core"))
      GTEST_SKIP() << "needs playwright-core in apps/desktop/ui/node_modules (scripts/install-deps)";
  }
  // Runs the script with the share's address and the expectations as JSON, and returns its JSON
  // report. Standard error is merged into the output, so whatever stands before the first brace is
  // cut off. If nothing parses, the whole output becomes the failure message.
  nlohmann::json open(const nlohmann::json& expect) {
    std::string out;
    run_command("node " + shell_quote(kCheck) + " " + shell_quote(base()) + " " + shell_quote(expect.dump()) + " 2>&1",
                &out);
    auto brace = out.find('{');
    auto j = nlohmann::json::parse(brace == std::string::npos ? out : out.substr(brace), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << out;
    return j;
  }
};

TEST_F(ShareBrowser, EnglishPageUploadsWithProgress) {
  // Two files, because a page with a single file offers no ZIP button and the second expected text
  // would be missing.
  write_file(src("a.txt"), "a");
  write_file(src("b.txt"), "b");
  ASSERT_TRUE(start({src("a.txt"), src("b.txt")}, true));
  // "sawProgress" below needs an upload that lasts long enough to report progress, hence 3 MiB.
  // The other file is there for the space in its name, which has to survive the trip through the
  // URL.
  write_file(root_ / "up/one.bin", std::string(3 << 20, 'x'));
  write_file(root_ / "up/two words.txt", "hello");
  auto r = open({{"texts", {"Sharing with KOVALIN on this network", "Download all as ZIP", "Send to Desk & Co"}},
                 {"upload", {(root_ / "up/one.bin").string(), (root_ / "up/two words.txt").string()}}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The browser logs every non-2xx load (its own favicon probe included);
  // anything else is a fault of the page.
  for (const auto& e : r["errors"]) EXPECT_TRUE(e.get<std::string>().starts_with("Failed to load resource")) << e;
  EXPECT_TRUE(r["violations"].empty()) << r.dump();
  for (const auto& [text, found] : r["texts"].items()) EXPECT_TRUE(found.get<bool>()) << text;
  EXPECT_EQ(r["messages"], nlohmann::json::parse(R"(["Sent","Sent"])"));
  EXPECT_TRUE(r["sawProgress"].get<bool>());
  EXPECT_TRUE(r["inputEnabled"].get<bool>());
  EXPECT_EQ(read_file(recv() / "one.bin").size(), 3u << 20);
  EXPECT_EQ(read_file(recv() / "two words.txt"), "hello");
  EXPECT_EQ(share()->uploads.load(), 2u);
}

TEST_F(ShareBrowser, IndonesianPageAndFullDisk) {
  auto s = host_->settings();
  s.language = "id";
  host_->set_settings(s);
  // 1 MiB free is below the 64 MiB that must remain beside an upload, so even the four bytes of
  // photo.jpg are answered with 507.
  host_->set_free_space(1 << 20);
  ASSERT_TRUE(start({}, true));
  write_file(root_ / "up/photo.jpg", "jpeg");
  auto r = open({{"texts", {"Berbagi lewat KOVALIN di jaringan ini", "Kirim ke Desk & Co", "Pilih foto atau file"}},
                 {"upload", {(root_ / "up/photo.jpg").string()}}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_TRUE(r["violations"].empty()) << r.dump();
  for (const auto& [text, found] : r["texts"].items()) EXPECT_TRUE(found.get<bool>()) << text;
  EXPECT_EQ(r["messages"], nlohmann::json::parse(R"(["Penyimpanan komputer penuh"])"));
  EXPECT_FALSE(fs::exists(recv() / "photo.jpg"));
}

}  // namespace
}  // namespace kovalin::share::test
