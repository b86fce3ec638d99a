/*
 * Runs local discovery and takes inbound connections for the engine, under a supervisor that
 * starts one instance after another. An instance browses for services and, when visible, also
 * opens a listener and publishes its port; its accept and browse loops then run side by side until
 * one ends. Resolved services are checked and put in the nearby map. The admission map and the
 * announced set are created once by the supervisor and passed into each instance, so a restart
 * does not reset them.
 */
#include "lan/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>

#include "common/log.hpp"
#include "lan/link.hpp"
#include "lan/mdns.hpp"
#include "validation/text.hpp"
#include "validation/utf8.hpp"

namespace kovalin::lan {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool is_hex_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool valid_utf8(std::string_view s) {
  validation::Utf8Reader r(s);
  char32_t c;
  while (r.next(c))
    if (r.last_was_invalid()) return false;
  return true;
}

// A TXT value as text: missing or not UTF-8 is empty.
std::string txt_text(const ResolvedService& s, const std::string& key) {
  auto it = s.txt.find(key);
  if (it == s.txt.end() || !valid_utf8(it->second)) return {};
  return it->second;
}

// Tied to a scope so that stop runs on each way out, early error returns and exceptions included.
struct StopMdns {
  std::shared_ptr<Mdns> mdns;
  ~StopMdns() { mdns->stop(); }
};

asio::awaitable<std::optional<Error>> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<Engine> engine,
                                                  std::shared_ptr<std::atomic<int>> counter,
                                                  std::shared_ptr<LanServiceState> state) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(engine->executor()), kTuple);
    if (ec == asio::error::operation_aborted) co_return std::nullopt;
    if (ec) {
      // A failing accept can fail again at once, for example when descriptors run out; the pause
      // keeps the loop from spinning.
      if (!co_await engine->clock().sleep_for(100ms)) co_return std::nullopt;
      continue;
    }
    // Checked before the rate, so a connection turned away here does not count against its source.
    if (counter->load() >= kMaxInboundConnections) continue;  // the socket closes here
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) continue;
    const auto now = engine->clock().monotonic();
    bool admitted;
    {
      std::lock_guard lock(state->mutex);
      admitted = lan_rate_check(state->admission, peer.address(), now);
    }
    if (!admitted) continue;
    // Raised before the coroutine is spawned, so the next pass already sees this connection. The
    // counter is shared because connections outlive the loop.
    ++*counter;
    auto executor = socket.get_executor();
    asio::co_spawn(executor, accept_lan_connection(std::move(socket), engine, counter), asio::detached);
  }
}

asio::awaitable<std::optional<Error>> browse_loop(engine::QueueReceiver<BrowseEvent>& events,
                                                  std::shared_ptr<Engine> engine,
                                                  std::shared_ptr<LanServiceState> state) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      if (event.error().kind == engine::RecvError::cancelled) co_return std::nullopt;
      co_return Error(std::string("mdns: the browser stopped"));
    }
    if (auto* r = std::get_if<ResolvedService>(&*event)) handle_resolved(*engine, *state, *r);
    else handle_removed(*engine, std::get<RemovedService>(*event));
  }
}

}  // namespace

// ------------------------------------------------------------ admission

bool lan_rate_check(LanAdmissionMap& map, const asio::ip::address& source, Clock::TimePoint now) {
  // Pruning comes before the lookup because it may erase the very entry that the reference would
  // point to.
  if (map.size() > kAdmissionPruneAbove) prune_lan_rate_map(map, now);
  auto& entry = map[source];
  // A clock reading before the window's start continues the window.
  if (!entry.window_start || (now > *entry.window_start && now - *entry.window_start > kAdmissionWindow)) {
    entry.count = 0;
    entry.window_start = now;
  }
  // Refused attempts are counted too, without moving the window. The 60th within it is admitted
  // and the 61st is not. Stopping at the maximum keeps the counter from wrapping to 0, which would
  // admit the source again.
  if (entry.count < UINT32_MAX) ++entry.count;
  return entry.count <= kMaxConnectionsPerWindow;
}

void prune_lan_rate_map(LanAdmissionMap& map, Clock::TimePoint now) {
  // Entries still inside their window stay, so pruning does not hand a busy source a fresh count.
  // A start later than now is kept as well.
  std::erase_if(map, [&](const auto& kv) {
    const auto& start = kv.second.window_start;
    return !start || (*start <= now && now - *start >= kAdmissionWindow);
  });
}

// ------------------------------------------------------------ nearby devices

void remove_nearby_service(NearbyMap& map, std::string_view full_name) {
  std::erase_if(map, [&](const auto& kv) { return dns::same_name(kv.second.service, full_name); });
}

void handle_resolved(Engine& engine, LanServiceState& state, const ResolvedService& s) {
  const std::string id = txt_text(s, "id");
  if (id == engine.identity().id || !is_hex_id(id)) return;
  if (txt_text(s, "v") != "1") return;
  std::vector<Ipv4> v4 = s.ipv4;
  std::stable_partition(v4.begin(), v4.end(), [](const Ipv4& a) { return !a.is_loopback(); });
  if (v4.empty()) return;

  engine::NearbyPeer peer;
  peer.id = id;
  peer.name = validation::clean_display_text(txt_text(s, "name"), "KOVALIN");
  peer.type = validation::clean_display_text(txt_text(s, "type"), "");
  peer.os = validation::clean_display_text(txt_text(s, "os"), "?");
  for (const auto& a : v4) peer.addresses.push_back(a.to_string() + ":" + std::to_string(s.port));
  peer.seen_at = engine.clock().wall_millis();
  peer.service = s.full_name;
  // Copied now because peer is moved into the map, while the notice below still needs the name.
  const std::string name = peer.name;

  const bool trusted = engine.trusted_devices().contains(id);
  const bool stored = engine.nearby().with([&](NearbyMap& m) {
    // A full map still takes updates: at 200 devices a known id is replaced and a new one refused.
    // A refused device returns before the announced set is touched, so it can still raise its
    // notice later.
    if (m.size() >= kMaxNearby && !m.contains(id)) return false;
    m.insert_or_assign(id, std::move(peer));
    return true;
  });
  if (!stored) return;
  if (trusted) {
    engine.touch_device(id);
    engine.resume_peer_transfers(id);
  } else {
    bool first;
    {
      std::lock_guard lock(state.mutex);
      first = state.announced.insert(id).second;
    }
    if (first) engine.emit(engine::EngineEvent::notice("newDevice", name, ""));
  }
  engine.mark_changed();
}

void handle_removed(Engine& engine, const RemovedService& s) {
  // The announced set is left alone, so a device that comes back raises no second notice.
  engine.nearby().with([&](NearbyMap& m) { remove_nearby_service(m, s.full_name); });
  engine.mark_changed();
}

// The TXT keys and the "1" under v must match what handle_resolved checks on the receiving device.
ServiceAdvert own_advert(const Engine& engine, std::uint16_t port) {
  const auto self = engine.self_info();
  ServiceAdvert a;
  a.instance = "kovalin-" + self.deviceId.substr(0, 12);
  a.host = a.instance + ".local.";
  a.port = port;
  a.txt = {{"v", "1"}, {"id", self.deviceId}, {"name", self.name}, {"type", self.type}, {"os", self.os}};
  return a;
}

// ------------------------------------------------------------ one instance

asio::awaitable<std::optional<Error>> run_lan_service(std::shared_ptr<Engine> engine, bool visible,
                                                      std::shared_ptr<LanServiceState> state) {
  auto started = Mdns::start(engine->executor());
  if (!started) co_return started.error();
  // Locals are destroyed in reverse order, so the acceptor declared below closes first and the
  // mDNS stop follows.
  StopMdns stop{started->mdns};  // goodbyes however the instance ends
  started->mdns->browse(std::string(kServiceType));

  std::optional<tcp::acceptor> acceptor;
  if (visible) {
    acceptor.emplace(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    // Port 0 lets the system pick a free port, so the real one must be read back before it can be
    // published.
    const tcp::endpoint any(asio::ip::address_v4::any(), 0);
    acceptor->open(any.protocol(), ec);
    if (!ec) acceptor->bind(any, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return Error::message("listen", ec.message());
    const auto local = acceptor->local_endpoint(ec);
    if (ec) co_return Error::message("listener address", ec.message());
    started->mdns->publish(own_advert(*engine, local.port()));
  }
  engine->set_lan_status(model::LanStatus::on);

  auto counter = std::make_shared<std::atomic<int>>(0);
  if (!acceptor) co_return co_await browse_loop(started->events, engine, state);
  // Whichever loop ends first cancels the other, and the operator waits for both, so the acceptor
  // passed by reference outlives its loop.
  auto ended = co_await (accept_loop(*acceptor, engine, counter, state) || browse_loop(started->events, engine, state));
  co_return std::visit([](auto& e) { return e; }, ended);
}

// ------------------------------------------------------------ the supervisor

asio::awaitable<void> lan_service_loop(std::shared_ptr<Engine> engine) {
  auto log = log::get("kovalin_core::lan");
  auto state = std::make_shared<LanServiceState>();
  auto changes = engine->subscribe_network();
  for (;;) {
    (void)changes.take();
    // Read after the pending signal is taken, so that a change arriving later still wakes the wait
    // below instead of being lost.
    const auto settings = engine->settings();
    if (!settings.lanDiscovery) {
      engine->set_lan_status(model::LanStatus::off);
      if (co_await changes.changed() != engine::WaitResult::changed) co_return;
      continue;
    }
    auto ended = co_await (run_lan_service(engine, settings.visible, state) || changes.changed());
    bool closed = false;
    if (ended.index() == 0) {
      const auto& error = std::get<0>(ended);
      log->warn("lan: {}", error ? error->text() : std::string("stopped"));
      engine->set_lan_status(model::LanStatus::error);
    } else {
      closed = std::get<1>(ended) != engine::WaitResult::changed;
    }
    // The browser that filled the map is gone and will report no more removals, so its entries
    // would otherwise linger.
    engine->nearby().with([](NearbyMap& m) { m.clear(); });
    engine->mark_changed();
    if (closed) co_return;
    if (engine->lan_status() == model::LanStatus::error) {
      // A settings change cuts the delay short and restarts at once; an interrupted sleep or a
      // closed subscription ends the supervisor.
      auto woke = co_await (engine->clock().sleep_for(kRestartDelay) || changes.changed());
      if (woke.index() == 1 && std::get<1>(woke) != engine::WaitResult::changed) co_return;
      if (woke.index() == 0 && !std::get<0>(woke)) co_return;
    }
  }
}

}  // namespace kovalin::lan
