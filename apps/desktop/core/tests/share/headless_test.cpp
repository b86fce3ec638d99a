// The share as the program runs it: kovalin-headless in a network namespace
// of the test's own (loopback plus a veth pair, so the machine has a LAN
// address), shares started and stopped through "startShare" and
// "stopShare", and curl as the browser.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "rtc/child_process.hpp"
#include "rtc/netns.hpp"
#include "share_fixture.hpp"

namespace kovalin::share::test {
namespace {

using rtc::test::ChildProcess;
using Json = nlohmann::json;

const std::string kHeadless = std::string(KOVALIN_BINARY_DIR) + "/kovalin-headless";
constexpr const char* kLanAddress = "10.231.7.1";

// Drives one child process through lines of JSON. Replies are not matched to calls by an id: the
// first line that parses and is no event counts as the reply, so calls must be made one after the
// other.
class Headless {
 public:
  // The home folder too: the receive folder defaults to one inside it.
  Headless(const fs::path& data, const fs::path& home) {
    // The child inherits this environment, so both variables have to be set before it is spawned.
    // They stay set in the test process afterwards.
    fs::create_directories(home);
    ::setenv("KOVALIN_DATA_DIR", data.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{kHeadless});
  }
  // Sends one call and waits for its reply; state events seen meanwhile
  // are kept.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    child_->write_line(Json{{"cmd", cmd}, {"args", args}}.dump());
    for (;;) {
      // The 20 seconds apply to one line, not to the whole call: an event or an unreadable line
      // starts the wait again. A timeout is returned as an "err" object, so a comparison with the
      // expected reply fails and the test does not hang.
      auto line = child_->read_line(std::chrono::seconds(20));
      if (!line) return Json{{"err", "no reply"}};
      auto j = Json::parse(*line, nullptr, false);
      if (j.is_discarded()) continue;
      if (j.contains("event")) {
        if (j["event"] == "state") last_state_ = j["payload"];
        continue;
      }
      return j;
    }
  }
  // The latest state once `pred` holds for it (polling "state").
  Json state_where(const std::function<bool(const Json&)>& pred) {
    // 200 tries with 50 ms between them give the state about ten seconds to change. If it does
    // not, the result is null, which is why callers check is_object() before they read fields.
    for (int i = 0; i < 200; ++i) {
      auto r = call("state");
      if (r.contains("ok") && pred(r["ok"])) return r["ok"];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Json();
  }
  bool running() const { return child_->running(); }

 private:
  std::unique_ptr<ChildProcess> child_;
  Json last_state_;
};

// Prepares the namespace, then starts this same test binary inside it to run DISABLED_Inside.
// Without the program, the ip tool or the needed rights it skips.
TEST(ShareHeadless, InANamespace) {
  if (::access(kHeadless.c_str(), X_OK) != 0) GTEST_SKIP() << "kovalin-headless is not built";
  if (::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "needs ip (iproute2)";
  rtc::test::Namespace ns("share");
  if (!ns.created) GTEST_SKIP() << "cannot create a network namespace (needs CAP_SYS_ADMIN)";
  const std::string in = "ip netns exec " + ns.name + " ";
  // A veth pair inside the namespace stands in for the network card.
  std::string setup_out;
  // Both ends are brought up because a veth end has no carrier while its peer is down. The address
  // goes on d0, the label the inner test expects.
  ASSERT_EQ(rtc::test::run(in + "ip link add d0 type veth peer name d1 && " + in + "ip addr add " + kLanAddress +
                               "/24 dev d0 && " + in + "ip link set d0 up && " + in + "ip link set d1 up",
                           &setup_out),
            0)
      << setup_out;
  std::string out;
  // The binary is named by this process's id: /proc/self/exe would be resolved by the command that
  // opens it and point to that command. The DISABLED_ prefix keeps the inner test out of normal
  // runs, so the extra flag is needed here.
  int rc = rtc::test::run(in + "env " + rtc::test::kInsideNamespaceEnv + "=1 /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_also_run_disabled_tests --gtest_filter=ShareHeadless.DISABLED_Inside",
                          &out);
  EXPECT_EQ(rc, 0) << out;
  // The exit code is also 0 when the inner test is skipped or the filter matches nothing.
  // Requiring one passed test rules out both.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(ShareHeadless, DISABLED_Inside) {
  if (!rtc::test::inside_namespace()) GTEST_SKIP() << "runs inside the namespace of ShareHeadless.InANamespace";
  const fs::path root = fs::temp_directory_path() / ("kovalin-share-headless-" + std::to_string(::getpid()));
  fs::remove_all(root);
  write_file(root / "src/a.txt", "hello");
  write_file(root / "src/b.txt", "world");
  Headless app(root / "data", root / "home");
  ASSERT_TRUE(app.running());
  ASSERT_EQ(app.call("settings", {{"patch", {{"language", "en"}}}}), Json({{"ok", nullptr}}));
  // The receive folder: the configured one of the data folder's engine.
  auto state = app.call("state")["ok"];
  const fs::path receive = state["settings"]["receiveDir"].get<std::string>();
  // Guards the rest of the test: uploads must land under the temporary home, not in the real home
  // of whoever runs it.
  ASSERT_TRUE(receive.string().starts_with((root / "home").string())) << receive;

  EXPECT_EQ(app.call("startShare", {{"files", true}, {"upload", false}}), Json({{"err", "nothing-staged"}}));
  ASSERT_EQ(app.call("stage", {{"paths", {(root / "src/a.txt").string(), (root / "src/b.txt").string()}}}),
            Json({{"ok", nullptr}}));
  ASSERT_EQ(app.call("startShare", {{"files", true}, {"upload", true}}), Json({{"ok", nullptr}}));
  state = app.state_where([](const Json& s) { return s["share"].is_object(); });
  ASSERT_TRUE(state.is_object());
  const Json share = state["share"];
  EXPECT_EQ(share["name"], "KOVALIN");
  EXPECT_EQ(share["files"], 2);
  // "hello" and "world" are 5 bytes each.
  EXPECT_EQ(share["total"], 10);
  EXPECT_EQ(share["upload"], true);
  ASSERT_FALSE(share["addresses"].empty());
  const std::string url = share["addresses"][0]["url"];
  EXPECT_EQ(share["addresses"][0]["label"], "d0");
  // The prefix ends inside the port number, so 48620 and 48627 would both pass, and the token
  // behind it is left open.
  EXPECT_TRUE(url.starts_with("http://" + std::string(kLanAddress) + ":4862")) << url;

  std::string out;
  EXPECT_EQ(run_command("curl -s -o /dev/null -w '%{http_code}' '" + url + "'", &out), 0);
  EXPECT_EQ(out, "200");
  out.clear();
  // File numbers start at 0 in staging order, so f/1 is b.txt.
  EXPECT_EQ(run_command("curl -s '" + url + "f/1'", &out), 0);
  EXPECT_EQ(out, "world");
  write_file(root / "photo.jpg", "JPEG");
  out.clear();
  EXPECT_EQ(run_command("curl -s -T '" + (root / "photo.jpg").string() + "' '" + url + "up/photo.jpg'", &out), 0);
  EXPECT_EQ(out, "ok");
  EXPECT_EQ(read_file(receive / "photo.jpg"), "JPEG");

  // The counters may change shortly after curl has its answer, so they are polled. The page view
  // does not count as a download: f/1 is the one counted. The history below holds the upload
  // alone.
  state = app.state_where([](const Json& s) {
    return s["share"].is_object() && s["share"]["uploads"] == 1 && s["share"]["downloads"] == 1 &&
           s["share"]["active"] == 0;
  });
  ASSERT_TRUE(state.is_object());
  auto history = app.call("history", {{"search", ""}, {"direction", "all"}, {"status", "all"}});
  ASSERT_TRUE(history.contains("ok")) << history.dump();
  ASSERT_EQ(history["ok"].size(), 1u) << history.dump();
  EXPECT_EQ(history["ok"][0]["peerName"], "Browser on this network");
  EXPECT_EQ(history["ok"][0]["name"], "photo.jpg");
  EXPECT_EQ(history["ok"][0]["direction"], "receive");
  EXPECT_EQ(history["ok"][0]["status"], "completed");

  EXPECT_EQ(app.call("stopShare"), Json({{"ok", nullptr}}));
  state = app.state_where([](const Json& s) { return s["share"].is_null(); });
  EXPECT_TRUE(state.is_object());
  out.clear();
  // Without -f curl reports success for an HTTP error page too, so a non-zero code means that the
  // connection itself failed.
  EXPECT_NE(run_command("curl -s -o /dev/null '" + url + "'", &out), 0);  // refused

  // A share without files always takes uploads, whatever "upload" says.
  ASSERT_EQ(app.call("startShare", {{"files", false}, {"upload", false}}), Json({{"ok", nullptr}}));
  state = app.state_where([](const Json& s) { return s["share"].is_object(); });
  EXPECT_EQ(state["share"]["files"], 0);
  EXPECT_EQ(state["share"]["upload"], true);
  EXPECT_NE(state["share"]["addresses"][0]["url"], url);  // a new token
  EXPECT_EQ(app.call("stopShare"), Json({{"ok", nullptr}}));
  // Stopping when no share runs is also answered with ok.
  EXPECT_EQ(app.call("stopShare"), Json({{"ok", nullptr}}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace kovalin::share::test
