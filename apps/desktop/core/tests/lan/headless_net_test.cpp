// Two kovalin-headless hosts, each in a network namespace of its own on a
// bridge in a third, with no signaling server reachable: they list each
// other as nearby and pair over a LAN link.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "lan/lan_net.hpp"

namespace kovalin::lan {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives one headless process with a line of JSON per command. Nothing reads in the background:
// output is consumed only inside wait_state, which keeps the latest state and drops other replies
// and events.
class Host {
 public:
  // The variables are set through env and so reach only this child. Separate data directories keep
  // the two hosts' stored data apart.
  Host(const std::string& ns, const std::filesystem::path& data)
      : child_({"/usr/sbin/ip", "netns", "exec", ns, "env", "KOVALIN_LAN=1", "KOVALIN_LOG=off",
                "KOVALIN_DATA_DIR=" + data.string(), KOVALIN_BINARY_DIR "/kovalin-headless"}) {}
  bool running() const { return child_.running(); }
  void call(const std::string& cmd, json args = json::object()) {
    // Sends the command and returns at once. Its effect has to be observed through a later
    // wait_state.
    child_.write_line(json{{"cmd", cmd}, {"args", std::move(args)}}.dump());
  }
  // Reads replies and events until a state satisfies `pred`.
  bool wait_state(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit) {
    // One deadline covers the whole wait, so a stream of unrelated events cannot stretch the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The wanted state may already have been read by an earlier wait. Without this check the call
    // would wait for a further message that might never come.
    if (!state.is_null() && pred(state)) return true;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto line = child_.read_line(left);
      if (!line) return false;
      // With exceptions turned off, malformed text parses to a discarded value, which is not an
      // object and is skipped below.
      auto j = json::parse(*line, nullptr, false);
      if (!j.is_object()) continue;
      // A state comes in two shapes: as the payload of a "state" event, or as the "ok" part of a
      // reply, recognised by its "self" member.
      if (j.value("event", "") == "state" && j.contains("payload")) state = j["payload"];
      else if (j.contains("ok") && j["ok"].is_object() && j["ok"].contains("self")) state = j["ok"];
      else continue;
      if (pred(state)) return true;
    }
  }
  // Needs a state to have been read, so call it only after wait_state has succeeded once.
  std::string id() const { return state["self"]["id"].get<std::string>(); }
  static bool lists(const json& list, const std::string& id) {
    if (!list.is_array()) return false;
    for (const auto& d : list)
      if (d.value("id", "") == id) return true;
    return false;
  }
  std::string stage() const {
    // Gives an empty string while no pairing is in progress. The contains check must come first,
    // because indexing a const json object with a missing key is undefined behaviour.
    return state.contains("pairing") && state["pairing"].is_object() ? state["pairing"].value("stage", "") : "";
  }
  json state;

 private:
  rtc::test::ChildProcess child_;
};

// The bridge, the two host namespaces and their links, then both hosts up
// and seeing each other.
class HeadlessLan : public ::testing::Test {
 protected:
  // Both in "confirm" with one SAS; A confirms, then B: both trust.
  void confirm_both() {
    ASSERT_TRUE(a->wait_state([&](const json&) { return a->stage() == "confirm"; }, 15s)) << a->state.dump();
    ASSERT_TRUE(b->wait_state([&](const json&) { return b->stage() == "confirm"; }, 15s)) << b->state.dump();
    // Both hosts must have reached "confirm" before this point, as each state is only as fresh as
    // that host's last wait.
    EXPECT_EQ(a->state["pairing"]["sas"], b->state["pairing"]["sas"]);
    a->call("confirmPairing", {{"yes", true}});
    // Shows that one confirmation is not enough: A has to stop and wait until B agrees as well.
    ASSERT_TRUE(a->wait_state([&](const json&) { return a->stage() == "waitingPeer"; }, 10s)) << a->state.dump();
    b->call("confirmPairing", {{"yes", true}});
    EXPECT_TRUE(a->wait_state([&](const json& s) { return Host::lists(s["devices"], b_id); }, 10s)) << a->state.dump();
    EXPECT_TRUE(b->wait_state([&](const json& s) { return Host::lists(s["devices"], a_id); }, 10s)) << b->state.dump();
  }

  void SetUp() override {
    if (::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "needs ip (iproute2)";
    if (!bridge.created || !na.created || !nb.created) GTEST_SKIP() << "cannot create network namespaces";
    auto sh = [](const std::string& c) { return test::run(c); };
    ASSERT_EQ(sh("ip -n " + bridge.name + " link add br0 type bridge && ip -n " + bridge.name + " link set br0 up"), 0);
    int host = 1;
    for (const auto* ns : {&na, &nb}) {
      const std::string v = "v" + std::to_string(host);
      // The peer end is created directly inside the host's namespace, so both hosts can call
      // theirs eth0 without a clash.
      ASSERT_EQ(sh("ip -n " + bridge.name + " link add " + v + " type veth peer name eth0 netns " + ns->name), 0);
      ASSERT_EQ(sh("ip -n " + bridge.name + " link set " + v + " master br0 up"), 0);
      // Each host gets its own /24 and the multicast route but no default route, so it can reach
      // the other host and nothing beyond the bridge.
      ASSERT_EQ(sh("ip -n " + ns->name + " addr add 10.78.0." + std::to_string(host) + "/24 dev eth0 && ip -n " +
                   ns->name + " link set eth0 up && ip -n " + ns->name + " route add 224.0.0.0/4 dev eth0"),
                0);
      ++host;
    }
    // The optionals stay empty until here, so the processes start with their network already in
    // place.
    a.emplace(na.name, dir.path() / "a");
    b.emplace(nb.name, dir.path() / "b");
    ASSERT_TRUE(a->running() && b->running());
    a->call("state");
    b->call("state");
    // Any state will do, as only the ids are needed from it. The nearby waits that follow depend
    // on those ids.
    ASSERT_TRUE(a->wait_state([](const json&) { return true; }, 10s));
    ASSERT_TRUE(b->wait_state([](const json&) { return true; }, 10s));
    a_id = a->id();
    b_id = b->id();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(a->wait_state([&](const json& s) { return Host::lists(s["nearby"], b_id); }, 15s)) << a->state.dump();
    ASSERT_TRUE(b->wait_state([&](const json& s) { return Host::lists(s["nearby"], a_id); }, 15s)) << b->state.dump();
    std::printf("headless hosts saw each other %lld ms after their first state\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count()));
  }
  // googletest runs this even when SetUp skipped or failed, and resetting an empty optional does
  // nothing.
  void TearDown() override {
    a.reset();
    b.reset();
  }

  // Members are destroyed in reverse order, so the hosts end before their data directory and
  // namespaces are removed.
  rtc::test::Namespace bridge{"lanbr"}, na{"lana"}, nb{"lanb"};
  kovalin::testing::TempDir dir{"kovalin-lan-headless"};
  std::optional<Host> a, b;
  std::string a_id, b_id;
};

TEST_F(HeadlessLan, NearbyPairingWithoutAServer) {
  // SetUp returned only once this state listed A, so the loop is sure to find a matching entry.
  for (const auto& d : b->state["nearby"])
    if (d["id"] == a_id) {
      EXPECT_EQ(d["type"], "desktop");
      EXPECT_EQ(d["os"], "Linux");
      EXPECT_FALSE(d.value("name", "").empty());
    }
  b->call("pairNearby", {{"id", a_id}});
  confirm_both();
}

TEST_F(HeadlessLan, CodePairingOverTheLanWhileTheServerIsUnreachable) {
  a->call("startPairing");
  // The code is not there as soon as the command is sent, and "pairing" may not be an object yet,
  // so its type is tested before the code is read.
  ASSERT_TRUE(a->wait_state(
      [&](const json& s) { return s["pairing"].is_object() && !s["pairing"].value("code", "").empty(); }, 10s))
      << a->state.dump();
  b->call("joinPairing", {{"input", a->state["pairing"]["code"]}});
  confirm_both();
}

}  // namespace
}  // namespace kovalin::lan
