// LAN links on loopback between two engines (no tasks, a fake clock): route
// registration, the message rules and limits, refused handshakes, the dial
// memory and per-device dialing, and the ping and idle rules.
#include "lan/link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <list>
#include <thread>

#include "common/temp_dir.hpp"
#include "identity/signed_envelope.hpp"
#include "lan/engine_hooks.hpp"
#include "pairing/service.hpp"

namespace kovalin::lan {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using engine::EngineEvent;
using engine::Toast;

// Polls `pred` on the test thread every 10 ms until it holds or `limit` of real time has passed.
// The engines work on the runtime's threads, so effects are awaited this way instead of being
// checked once. `pred` may run many times, so one with side effects, such as taking an event off a
// queue, must allow for that.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts.
  return pred();
}

// A test-side WebSocket client on its own io_context, driven from the test
// thread: one read stays pending so pings are answered while it runs.
class RawClient {
 public:
  // A failed connect or handshake doesn't throw; it leaves `open_` false, which tests of refused
  // handshakes read through `open()`.
  explicit RawClient(std::uint16_t port, bool origin = false) {
    beast::error_code ec;
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    // The decorator changes the upgrade request, so it has to be set before `handshake` sends it.
    if (origin)
      ws_.set_option(websocket::stream_base::decorator(
          [](websocket::request_type& r) { r.set(beast::http::field::origin, "http://evil.example"); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
    open_ = !ec;
    if (open_) {
      // Beast answers pings itself, but only while a read is running, and this callback fires
      // under the same condition. So `pings_` moves only inside `ended_within`, and a client that
      // never calls it never pongs.
      ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping) ++pings_;
      });
    }
  }
  bool open() const { return open_; }
  int pings() const { return pings_; }
  void send(const std::string& text) {
    // The write error is dropped: a test learns that the link has ended from `ended_within`, not
    // from here.
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
  }
  // Runs the client for `d`; true when the link ended meanwhile.
  bool ended_within(std::chrono::milliseconds d) {
    // Beast allows one read at a time, so a read left pending by an earlier call is kept and not
    // started twice. Once the link has ended no new read begins, and later calls return true
    // straight away.
    if (!reading_ && !ended_) {
      reading_ = true;
      ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        reading_ = false;
        if (ec) ended_ = true;
        buffer_.clear();
      });
    }
    // When the read completes, the context runs out of work and stops, so `run_for` can return
    // well before `d`. Without `restart` the next call would then do nothing at all.
    io_.restart();
    io_.run_for(d);
    return ended_;
  }
  void close() {
    beast::error_code ec;
    // Closes the TCP socket under the WebSocket, without a close frame, so the engine sees the
    // connection break off.
    ws_.next_layer().close(ec);
  }

 private:
  // Declared before `ws_`, which is built on it and must be destroyed first.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  beast::flat_buffer buffer_;
  bool open_ = false, reading_ = false, ended_ = false;
  int pings_ = 0;
};

// Engines A and B trust each other, and A accepts links through a loop that runs here in the
// fixture. Engines share one fake clock, which moves only when a test advances it, while
// `eventually` and `run` wait in real time.
class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    a = make("a");
    b = make("b");
    a->trust_device(b->self_info(), "sas");
    b->trust_device(a->self_info(), "sas");
    listen();
  }
  ~LinkTest() override {
    boost::system::error_code ec;
    // Closing an acceptor makes its pending accept fail, which is what lets the accept loop
    // return. The loops hold references into `acceptors`, so the list is cleared only after the
    // wait below. The engines then go before the runtime they were created on.
    for (auto& acc : acceptors) acc.close(ec);
    eventually([&] { return accepting->load() == 0; });  // no loop uses an acceptor any more
    acceptors.clear();
    a.reset();
    b.reset();
    runtime.reset();
  }

  // With `lan_pairing`, pairing reaches nearby devices over real LAN links.
  std::shared_ptr<engine::Engine> make(const std::string& tag, bool lan_pairing = false) {
    engine::EngineConfig config;
    config.data_dir = dir.path() / tag;
    config.default_receive_dir = dir.path() / (tag + "-in");
    config.default_device_name = "host-" + tag;
    engine::EngineDeps deps{clock, nullptr, false};
    if (lan_pairing) deps.lan_pairing_transport = [](engine::Engine& e) { return make_lan_pairing_transport(e); };
    auto made = engine::Engine::create(config, *runtime, std::move(deps));
    // Throwing makes gtest fail the test with the engine's own error text, before the empty result
    // is dereferenced.
    if (!made) throw std::runtime_error(made.error().text());
    return *made;
  }

  // Engine A accepts LAN links on 127.0.0.1 (`port`); others on ports of
  // their own.
  void listen() { port = listen_for(a); }
  // Port 0 lets the system pick a free port, which is returned for the test to dial. `accepting`
  // goes up here and not inside the coroutine; otherwise the destructor could read 0 before a loop
  // had begun and clear the acceptor under it.
  std::uint16_t listen_for(std::shared_ptr<engine::Engine> e) {
    auto& acc = acceptors.emplace_back(runtime->executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ++*accepting;
    asio::co_spawn(acc.get_executor(), accept_loop(acc, std::move(e)), asio::detached);
    return acc.local_endpoint().port();
  }
  // Takes the engine by value, so the coroutine's frame keeps it alive until the loop ends. The
  // acceptor is only referenced and has to outlive the loop.
  asio::awaitable<void> accept_loop(tcp::acceptor& acc, std::shared_ptr<engine::Engine> e) {
    // Counts down in a destructor, so the loop is signed off however it is left, by `co_return` or
    // by an exception.
    struct Running {
      std::shared_ptr<std::atomic<int>> n;
      ~Running() { --*n; }
    } running{accepting};  // counted up by listen_for
    for (;;) {
      // Each connection gets a strand of its own: its handlers never overlap, while separate
      // connections can still run in parallel on the runtime.
      auto [ec, socket] =
          co_await acc.async_accept(asio::make_strand(runtime->executor()), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Raised before the connection's task starts and handed to it to give back at the end, so
      // tests can read `counter` as the number of connections still running.
      ++*counter;
      auto ex = socket.get_executor();
      asio::co_spawn(ex, accept_lan_connection(std::move(socket), e, counter), asio::detached);
    }
  }

  // Runs a coroutine on the runtime and blocks the test thread for its result; `get` rethrows what
  // the task threw. After `limit` it throws, so a hung task fails the test instead of stalling the
  // whole run.
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit = 20s) {
    auto f = asio::co_spawn(asio::make_strand(runtime->executor()), std::move(task), asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish");
    return f.get();
  }

  // Signs as `from` and addresses the envelope to `to`. A `RawClient` can therefore speak for B,
  // or for any engine, without that engine owning the connection.
  std::string signal(const engine::Engine& from, const engine::Engine& to, const std::string& kind,
                     const nlohmann::json& body) {
    return *identity::sign_envelope(from.identity(), to.identity().id, "-", kind, body);
  }
  // Takes the place of discovery by writing the peer straight into the map. Calling it again for
  // the same id replaces the entry, addresses included.
  void seed_nearby(engine::Engine& on, const std::string& id, std::vector<std::string> addresses) {
    on.nearby().with([&](auto& m) { m[id] = engine::NearbyPeer{id, "n", "desktop", "Linux", std::move(addresses), 0, ""}; });
  }
  // Only looks the route up and never dials, unlike `lan_route_to_peer`, so a check can't create
  // the link it asks about. Null means no route.
  LanRoute route(engine::Engine& on, const std::string& id) {
    return on.lan_routes().with([&](auto& m) -> LanRoute {
      auto it = m.find(id);
      return it == m.end() ? nullptr : it->second;
    });
  }

  kovalin::testing::TempDir dir{"kovalin-lan-link"};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<engine::Runtime> runtime = std::make_unique<engine::Runtime>(2, 4);
  std::shared_ptr<engine::Engine> a, b;
  // A list, because `accept_loop` keeps a reference to its acceptor and a vector would move the
  // elements when a second listener is added.
  std::list<tcp::acceptor> acceptors;
  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<int>> counter = std::make_shared<std::atomic<int>>(0);
  // Counts running accept loops, whereas `counter` counts connections. Both are shared pointers,
  // so a coroutine that holds a copy can still use the number.
  std::shared_ptr<std::atomic<int>> accepting = std::make_shared<std::atomic<int>>(0);
};

TEST_F(LinkTest, ARouteOpensAndSignalsRegisterAndDispatch) {
  const std::string a_id = a->identity().id, b_id = b->identity().id;
  seed_nearby(*b, a_id, {"127.0.0.1:" + std::to_string(port)});
  auto link = run(lan_route_to_peer(b, a_id));
  ASSERT_TRUE(link);
  EXPECT_EQ(route(*b, a_id), link);
  EXPECT_EQ(run(lan_route_to_peer(b, a_id)), link) << "the live link is reused";
  EXPECT_FALSE(route(*a, b_id)) << "an inbound link waits for a verified signal";

  // Subscribed before anything is sent, so the toast can't go by unseen.
  auto rx = a->subscribe();
  ASSERT_TRUE(link->push(lan_signal_text(signal(*b, *a, "poke", {{"id", "t1"}}))));
  ASSERT_TRUE(eventually([&] { return route(*a, b_id) != nullptr; }));

  // "unpair": registered first, then the sender is forgotten and the toast sent.
  ASSERT_TRUE(link->push(lan_signal_text(signal(*b, *a, "unpair", nlohmann::json::object()))));
  ASSERT_TRUE(eventually([&] { return !a->trusted_devices().contains(b_id); }));
  // Each poll takes one event off the queue; events other than the toast are dropped on the way.
  ASSERT_TRUE(eventually([&] {
    auto e = rx.try_recv();
    return e && std::holds_alternative<Toast>(e->value) && std::get<Toast>(e->value).code == "unpaired";
  }));
}

TEST_F(LinkTest, MessageRulesAndLimits) {
  const std::string b_id = b->identity().id;
  // The envelope with an empty id gives the fixed overhead. Were it 400 bytes, a payload of 65536
  // would need 65136 times `x`, a letter JSON doesn't escape. The size check in `sized` catches an
  // overhead that differs between two signings.
  const std::string pad_probe = signal(*b, *a, "poke", {{"id", ""}});
  // A signal payload of exactly `size` bytes, validly signed.
  auto sized = [&](std::size_t size) {
    const std::size_t pad = size - pad_probe.size();
    auto s = signal(*b, *a, "poke", {{"id", std::string(pad, 'x')}});
    EXPECT_EQ(s.size(), size);
    return lan_signal_text(s);
  };
  // `ends` tells a message that breaks the link from one that is merely ignored. Valid JSON of the
  // wrong shape is ignored; only text that doesn't parse as one value, or is too long, ends the
  // link. The last case is 131073 spaces plus 2 characters, 131075 bytes; white space alone is
  // allowed, as the third case shows, so its length is what counts.
  const struct {
    const char* name;
    std::string text;
    bool ends;
  } cases[] = {
      {"not JSON", "hello", true},
      {"trailing text after the value", R"({"t":"pair"} x)", true},
      {"white space around the value", " \n{\"t\":\"nothing\"}\t ", false},
      {"t of another type", R"({"t":5})", false},
      {"not an object", "[1,2,3]", false},
      {"pair is not a pairing message", R"({"t":"pair"})", false},
      {"pair- is", R"({"t":"pair-"})", false},
      {"signal without payload", R"({"t":"signal"})", false},
      {"signal with a payload that is no envelope", R"({"t":"signal","payload":"{}"})", false},
      {"a message over 131072 bytes", std::string(131073, ' ') + "{}", true},
  };
  // A fresh connection for each case, since some cases end theirs.
  for (const auto& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.open()) << c.name;
    client.send(c.text);
    // The long limit costs little, as the call returns once the link ends. Where the link must
    // stay, the full 300 ms is spent seeing that nothing happens.
    EXPECT_EQ(client.ended_within(c.ends ? 3000ms : 300ms), c.ends) << c.name;
  }
  EXPECT_FALSE(route(*a, b_id));

  RawClient client(port);
  // The limit applies to the signed payload, not to the message `lan_signal_text` wraps around it.
  // The same connection sends both sizes, so the second also shows that the oversized one did no
  // harm to the link.
  client.send(sized(kMaxSignalPayload + 1));
  EXPECT_FALSE(client.ended_within(300ms));
  EXPECT_FALSE(route(*a, b_id)) << "65537 bytes: ignored";
  client.send(sized(kMaxSignalPayload));
  EXPECT_FALSE(client.ended_within(100ms));
  EXPECT_TRUE(eventually([&] { return route(*a, b_id) != nullptr; })) << "65536 bytes: verified";

  // A valid signal from a device A does not trust is ignored.
  auto c = make("c");
  // Trust goes one way only: C knows A, but A was never told of C. The signature is valid and
  // addressed to A, so the missing trust is the one thing left to stop it.
  c->trust_device(a->self_info(), "sas");
  client.send(lan_signal_text(signal(*c, *a, "poke", {{"id", "t"}})));
  EXPECT_FALSE(client.ended_within(300ms));
  EXPECT_FALSE(route(*a, c->identity().id));
}

TEST_F(LinkTest, RefusesBrowsersUnmaskedFramesAndSlowHandshakes) {
  {
    RawClient browser(port, /*origin=*/true);
    EXPECT_FALSE(browser.open()) << "a handshake with Origin is refused";
  }
  {
    // 403 on the wire.
    asio::io_context io;
    // A plain socket, because `RawClient` reports only that the handshake failed, not the status
    // it got.
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string req =
        "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n\r\n";
    asio::write(s, asio::buffer(req));
    std::string got(64, '\0');
    boost::system::error_code ec;
    const auto n = s.read_some(asio::buffer(got), ec);
    // `HTTP/1.1 403` is 12 characters long; the `min` keeps a shorter read from being compared
    // together with the zero padding.
    EXPECT_EQ(got.substr(0, std::min<std::size_t>(n, 12)), "HTTP/1.1 403");
  }
  {
    // A client frame without a mask ends the link.
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string req =
        "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    asio::write(s, asio::buffer(req));
    asio::streambuf head;
    // Reads the whole upgrade response first, so the frame is sent on an open link and the reads
    // below don't begin with the response head.
    asio::read_until(s, head, "\r\n\r\n");
    // 0x81 is the FIN bit with opcode 1; in 0x02 the top bit, the mask flag, is clear and the rest
    // is the length, 2. WebSocket demands masked frames from clients.
    const std::string frame = std::string("\x81\x02", 2) + "{}";  // FIN, text, unmasked
    asio::write(s, asio::buffer(frame));
    boost::system::error_code ec;
    std::array<char, 256> buf;
    std::size_t total = 0;
    // Several reads, since a close frame may arrive before the end of the stream; only the error
    // shows that the connection is gone.
    for (int i = 0; i < 10 && !ec; ++i) total += s.read_some(asio::buffer(buf), ec);
    EXPECT_TRUE(ec) << "the connection stayed open";
  }
  {
    // A client that never finishes its handshake is dropped after 5 s.
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Without the blank line that ends the headers, the request stays incomplete and the server
    // goes on waiting for the rest.
    asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    const auto start = std::chrono::steady_clock::now();
    std::array<char, 16> buf;
    boost::system::error_code ec;
    s.read_some(asio::buffer(buf), ec);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(ec);
    // Measured in real time: nothing advances the fake clock in this test, yet the connection is
    // dropped. The window of 4 to 8 s leaves room around the 5 s for a slow machine.
    EXPECT_GE(waited, 4s);
    EXPECT_LT(waited, 8s);
  }
  EXPECT_TRUE(eventually([&] { return counter->load() == 0; })) << "every ended connection gave its slot back";
}

TEST_F(LinkTest, TheNewerRegistrationWinsAndAnEndedLinkRemovesOnlyItsOwn) {
  const std::string b_id = b->identity().id;
  // Both clients sign as B, so their links compete for the same entry in A's route map.
  RawClient first(port), second(port);
  first.send(lan_signal_text(signal(*b, *a, "poke", {{"id", "1"}})));
  ASSERT_TRUE(eventually([&] { return route(*a, b_id) != nullptr; }));
  const auto first_link = route(*a, b_id);
  second.send(lan_signal_text(signal(*b, *a, "poke", {{"id", "2"}})));
  ASSERT_TRUE(eventually([&] { return route(*a, b_id) != first_link; }));
  const auto second_link = route(*a, b_id);
  EXPECT_FALSE(first_link->is_closed()) << "the replaced link runs on";
  EXPECT_FALSE(first.ended_within(100ms));

  first.close();
  ASSERT_TRUE(eventually([&] { return first_link->is_closed(); }));
  // The end of a link may remove the entry only if it still points to that link. Removing by
  // device id alone would take away the second link's route here.
  EXPECT_EQ(route(*a, b_id), second_link);
  second.close();
  ASSERT_TRUE(eventually([&] { return route(*a, b_id) == nullptr; }));
}

TEST_F(LinkTest, DialMemoryAndPerDeviceDialing) {
  const std::string a_id = a->identity().id;
  // A "silent" address: TCP connects (the backlog), no handshake ever comes.
  asio::io_context io;
  // Never accepts, and `io` is never run: the kernel completes the TCP connection by itself, so
  // only the handshake hangs.
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string silent_at = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  const std::string x_id(32, 'e');
  seed_nearby(*b, x_id, {silent_at});
  seed_nearby(*b, a_id, {"127.0.0.1:" + std::to_string(port)});

  // Unknown devices: nothing at once.
  auto t0 = std::chrono::steady_clock::now();
  // This id was never seeded, so there is no address to dial and the answer comes without any
  // network wait.
  EXPECT_FALSE(run(lan_route_to_peer(b, std::string(32, 'f'))));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);

  // While X's dial hangs, A is reached without waiting for it.
  auto slow = asio::co_spawn(asio::make_strand(runtime->executor()), lan_route_to_peer(b, x_id), asio::use_future);
  // Gives X's dial time to be under way before A is asked for; otherwise the two might not
  // overlap.
  std::this_thread::sleep_for(100ms);
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(lan_route_to_peer(b, a_id)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "a silent device held up another";
  ASSERT_EQ(slow.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(slow.get());

  // Remembered for 30 s: signals skip it at once; pairing still dials.
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(lan_route_to_peer(b, x_id)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(lan_route_to_peer(b, x_id, RouteUse::pairing)));
  // The lower bound proves a real dial: skipping the address returns in under 500 ms, as just
  // measured, while a dial has to sit out the missing handshake.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
  // New addresses, or 30 s later: dialled again.
  seed_nearby(*b, x_id, {silent_at, "127.0.0.1:" + std::to_string(port)});
  EXPECT_TRUE(run(lan_route_to_peer(b, x_id))) << "the second address answers (A's listener)";
}

TEST_F(LinkTest, NearbyPairingRunsOverARealLink) {
  auto creator = make("creator", true);
  auto joiner = make("joiner", true);
  const std::uint16_t creator_port = listen_for(creator);
  const std::string creator_id = creator->identity().id, joiner_id = joiner->identity().id;
  seed_nearby(*joiner, creator_id, {"127.0.0.1:" + std::to_string(creator_port)});
  // Gives "none" when no pairing is shown, so the polls can compare stages without testing for an
  // empty view.
  auto stage = [](engine::Engine& e) {
    auto v = e.pairing_view();
    return v ? v->stage : std::string("none");
  };
  run(joiner->pairing().pair_nearby(creator_id));
  ASSERT_TRUE(eventually([&] { return stage(*creator) == "confirm" && stage(*joiner) == "confirm"; }))
      << stage(*creator) << " / " << stage(*joiner);
  // Both sides were just seen at "confirm", so both views exist. Equal codes are what lets the two
  // users compare their screens.
  EXPECT_EQ(creator->pairing_view()->sas, joiner->pairing_view()->sas);
  // The sides confirm one after the other on purpose: the creator alone gets no further than
  // "waitingPeer", and trust on both sides is checked only after the joiner agrees too.
  creator->pairing().confirm_pairing(true);
  ASSERT_TRUE(eventually([&] { return stage(*creator) == "waitingPeer"; }));
  joiner->pairing().confirm_pairing(true);
  EXPECT_TRUE(eventually([&] {
    return creator->trusted_devices().contains(joiner_id) && joiner->trusted_devices().contains(creator_id);
  }));
  EXPECT_TRUE(eventually([&] { return stage(*creator) == "done" && stage(*joiner) == "done"; }));
  // The pairing link never entered a route map: nothing was signed on it.
  EXPECT_FALSE(route(*creator, joiner_id));
}

TEST_F(LinkTest, PingsWhenQuietAndDropsAPeerSilentFor300Seconds) {
  RawClient answering(port), mute(port);
  ASSERT_TRUE(answering.open() && mute.open());
  // 11 quiet ticks: 330 s. The answering client reads (and so pongs) all along.
  for (int i = 0; i < 11; ++i) {
    // Both link tasks wait on the clock before it moves (the first time:
    // both links have started).
    ASSERT_TRUE(eventually([&] { return clock->sleepers() >= 2; })) << "tick " << i;
    clock->advance(30'000);
    // Also does the client's work: these 150 ms of real time are when it reads the ping and sends
    // its pong. Without them it would look as silent as the mute one.
    EXPECT_FALSE(answering.ended_within(150ms)) << "tick " << i;
    if (i < 9) {
      EXPECT_EQ(counter->load(), 2) << "both links run at " << (i + 1) * 30 << " s";
    }
  }
  // Eleven ticks with room for one ping not yet read.
  EXPECT_GE(answering.pings(), 10);
  // The mute one read nothing, so answered nothing: ended at the first tick
  // more than 300 s after its start.
  EXPECT_TRUE(eventually([&] { return counter->load() == 1; }));
  // The first read on this client: it works through the pings that piled up and then meets the end
  // of the connection.
  EXPECT_TRUE(mute.ended_within(2000ms));
}

}  // namespace
}  // namespace kovalin::lan
