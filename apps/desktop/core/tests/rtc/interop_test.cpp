// Interop with an independent stack (aiortc, Debian's python3-aiortc), each of
// us as offerer and as answerer, over loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "netns.hpp"
#include "pc_pair.hpp"

namespace kovalin::rtc {
namespace {

using namespace test;
using nlohmann::json;

// Finding the interpreter is not enough: the import is tried in a separate process, which exits
// with 0 only if the module loads.
bool aiortc_available() {
  return ::access("/usr/bin/python3", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import aiortc' >/dev/null 2>&1") == 0;
}

constexpr const char* kAiortcPeer = KOVALIN_SOURCE_DIR "/apps/desktop/core/tests/rtc/aiortc_peer.py";
constexpr const char* kWrtcDir = KOVALIN_SOURCE_DIR "/tools/test-peers/wrtc";

bool wrtc_available() {
  // The peer is launched through /usr/bin/env because posix_spawn takes a path and does not search
  // PATH for node. The package file is checked as well, since node alone cannot run the peer.
  return ::access("/usr/bin/env", X_OK) == 0 && std::system("node --version >/dev/null 2>&1") == 0 &&
         ::access((std::string(kWrtcDir) + "/node_modules/@roamhq/wrtc/package.json").c_str(), R_OK) == 0;
}

struct Remote {
  ChildProcess child;
  // Candidate callbacks and the test body both send. write_line may need several writes for one
  // line, so without this lock two messages could mix.
  std::mutex write_mutex;
  explicit Remote(std::vector<std::string> command) : child(std::move(command)) {}
  void send(const json& j) {
    std::lock_guard l(write_mutex);
    child.write_line(j.dump());
  }
  std::optional<json> next(std::chrono::milliseconds limit = 10s) {
    auto line = child.read_line(limit);
    if (!line) return std::nullopt;
    // With exceptions turned off, a line that is not JSON gives a discarded value. An empty
    // optional therefore means only end of output or timeout.
    return json::parse(*line, nullptr, false);
  }
};

// Collects what the remote peer sends; attached before the channel can carry anything.
struct Collector {
  std::mutex m;
  std::condition_variable cv;
  // Each message's bytes and whether it came as text, in order of arrival, guarded by m.
  std::vector<std::pair<std::vector<std::uint8_t>, bool>> got;
  OpenLatch open;
  void attach(DataChannel& ch) {
    open.attach(ch);
    ch.on_message([this](std::span<const std::uint8_t> data, bool is_text) {
      std::lock_guard l(m);
      got.emplace_back(std::vector<std::uint8_t>(data.begin(), data.end()), is_text);
      cv.notify_all();
    });
  }
  bool wait_count(std::size_t n, std::chrono::milliseconds limit = 10s) {
    // Waits for at least n messages, so extra ones do not make the wait fail.
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return got.size() >= n; });
  }
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The peer greets, then echoes each message with its type.
void echo_check(DataChannel& ch, Collector& c, std::string_view greeting) {
  ASSERT_TRUE(c.open.wait()) << "channel never opened";
  std::vector<std::uint8_t> big(32785);
  // Byte i is (7i + 3) mod 256: byte 36 is 255 and byte 37 wraps to 6. Neighbouring bytes differ,
  // so a lost or shifted byte shows in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 3);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool text;
  } cases[] = {
      {"text", bytes_of("kovalin/1 says hi"), true},
      {"binary chunk", big, false},
      {"utf-8 text", bytes_of("selÃ¤mat â"), true},
      {"small binary", {0, 255, 0}, false},
  };
  for (const auto& cs : cases) {
    // The overload selects the message type: a string_view goes out as text and a span as binary.
    // The same bytes sent through the wrong one would fail the type check below.
    auto st = cs.text ? ch.send(std::string_view(reinterpret_cast<const char*>(cs.bytes.data()), cs.bytes.size()))
                      : ch.send(std::span<const std::uint8_t>(cs.bytes));
    ASSERT_TRUE(st) << cs.name << ": " << st.error().text();
  }
  // The greeting and four echoes make five messages.
  ASSERT_TRUE(c.wait_count(1 + std::size(cases))) << "got " << c.got.size() << " messages";
  std::lock_guard l(c.m);
  EXPECT_EQ(c.got[0].first, bytes_of(greeting));
  EXPECT_TRUE(c.got[0].second);
  // The greeting takes slot 0, so the echo of case i is at i + 1. This relies on the channel
  // keeping messages in order.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(c.got[i + 1].first, cases[i].bytes) << cases[i].name;
    EXPECT_EQ(c.got[i + 1].second, cases[i].text) << cases[i].name;
  }
}

// We offer or answer; the other stack does the other half, then greets and echoes.
void open_and_echo(std::vector<std::string> command, bool we_offer, std::string_view greeting) {
  // The argument is the peer's role, the opposite of ours.
  command.push_back(we_offer ? "answer" : "offer");
  Remote remote(std::move(command));
  ASSERT_TRUE(remote.child.running());

  // The callbacks below capture remote, seen and collector by reference. They are declared before
  // pc, so they are destroyed after this function's handle to it.
  Observed seen;
  Collector collector;
  auto api = Api::create();
  Configuration config;
  config.host_addresses = {"127.0.0.1"};
  auto created = api->create_peer_connection(config);
  ASSERT_TRUE(created);
  auto pc = *created;
  pc->on_state_change([&seen](PeerConnectionState s) {
    std::lock_guard l(seen.m);
    seen.states.emplace_back(s, SteadyClock::now());
    seen.cv.notify_all();
  });
  pc->on_local_candidate([&remote](std::optional<IceCandidateInit> c) {
    // Candidates go out one by one as they are found, and a null candidate tells the peer that
    // there are no more. A candidate without a media id is sent with "0".
    if (c) remote.send({{"t", "candidate"}, {"candidate", c->candidate}, {"sdpMid", c->sdp_mid.value_or("0")}});
    else remote.send({{"t", "candidate"}, {"candidate", nullptr}});
  });
  pc->on_data_channel([&seen, &collector](std::shared_ptr<DataChannel> ch) {
    // The collector is attached before the channel is published in seen, so the waiting test
    // thread cannot use a channel whose messages are not yet collected.
    if (ch->label() == "kovalin/1") collector.attach(*ch);
    std::lock_guard l(seen.m);
    seen.channels.push_back(std::move(ch));
    seen.cv.notify_all();
  });

  std::shared_ptr<DataChannel> channel;
  if (we_offer) {
    auto ch = pc->create_data_channel("kovalin/1");
    ASSERT_TRUE(ch);
    channel = *ch;
    collector.attach(*channel);
    auto offer = pc->create_offer();
    ASSERT_TRUE(offer);
    ASSERT_TRUE(pc->set_local_description(*offer));
    remote.send({{"t", "sdp"}, {"type", "offer"}, {"sdp", offer->sdp}});
    // No later line from the peer is read, so whatever it needs to tell us for the connection has
    // to be in this one.
    auto answer = remote.next();
    ASSERT_TRUE(answer && answer->value("t", "") == "sdp") << "no answer from the peer";
    auto desc = make_session_description(SdpType::Answer, (*answer)["sdp"].get<std::string>());
    ASSERT_TRUE(desc) << desc.error().text();
    ASSERT_TRUE(pc->set_remote_description(*desc));
  } else {
    auto offer = remote.next();
    ASSERT_TRUE(offer && offer->value("t", "") == "sdp") << "no offer from the peer";
    auto desc = make_session_description(SdpType::Offer, (*offer)["sdp"].get<std::string>());
    ASSERT_TRUE(desc) << desc.error().text();
    // The offer has to be applied before an answer can be created from it.
    ASSERT_TRUE(pc->set_remote_description(*desc));
    auto answer = pc->create_answer();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(pc->set_local_description(*answer));
    remote.send({{"t", "sdp"}, {"type", "answer"}, {"sdp", answer->sdp}});
  }
  ASSERT_TRUE(seen.wait_state(PeerConnectionState::Connected, 20s));
  // As answerer we create no channel ourselves. The one the peer opened arrives through
  // on_data_channel, possibly after the connection is reported.
  if (!channel) {
    ASSERT_TRUE(seen.wait([](Observed& o) { return !o.channels.empty(); })) << "the peer's channel never came";
    std::lock_guard l(seen.m);
    channel = seen.channels[0];
  }
  echo_check(*channel, collector, greeting);
  pc->close();
  // Signals end of input to the peer. ChildProcess then gives it a few seconds to exit before
  // killing it.
  remote.child.close_stdin();
}

// Gives the two instances readable suffixes in place of the default 0 and 1.
std::string role_name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "WeOffer" : "WeAnswer"; }

class AiortcInterop : public ::testing::TestWithParam<bool> {};  // param: we offer

TEST_P(AiortcInterop, OpensAndEchoesTextAndBinary) {
  if (!aiortc_available()) GTEST_SKIP() << "needs /usr/bin/python3 with aiortc (Debian python3-aiortc)";
  // The script is spawned directly, with no interpreter in the command, so the file itself must be
  // executable.
  open_and_echo({kAiortcPeer}, GetParam(), "hello from aiortc");
}

INSTANTIATE_TEST_SUITE_P(Roles, AiortcInterop, ::testing::Values(true, false), role_name);

// libwebrtc, through the npm package @roamhq/wrtc (installed by scripts/install-deps).
// libwebrtc pairs every interface it has with our candidates, so both ends run
// in a namespace of their own where loopback is the only interface.
TEST(WrtcInterop, OpensAndEchoesAsOffererAndAsAnswerer) {
  if (!wrtc_available()) GTEST_SKIP() << "needs node and " << kWrtcDir << "/node_modules (scripts/install-deps)";
  // The pattern matches the two tests below. Their DISABLED_ prefix keeps an ordinary run from
  // starting them outside the namespace.
  run_in_namespace("rtc-wrtc", "WrtcInterop.DISABLED_Inside*", 2);
}

TEST(WrtcInterop, DISABLED_InsideWeOffer) {
  // Covers a run that enables disabled tests by hand, where other interfaces could be present.
  if (!inside_namespace()) GTEST_SKIP() << "runs only inside the interop namespace";
  open_and_echo({"/usr/bin/env", "node", std::string(kWrtcDir) + "/wrtc_peer.js"}, true, "hello from wrtc");
}

TEST(WrtcInterop, DISABLED_InsideWeAnswer) {
  // The same guard for the opposite role: here the peer creates the offer and the channel.
  if (!inside_namespace()) GTEST_SKIP() << "runs only inside the interop namespace";
  open_and_echo({"/usr/bin/env", "node", std::string(kWrtcDir) + "/wrtc_peer.js"}, false, "hello from wrtc");
}

}  // namespace
}  // namespace kovalin::rtc
