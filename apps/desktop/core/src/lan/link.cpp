/*
 * Opens, accepts and runs WebSocket links between devices and dispatches what arrives on them.
 * Inbound sockets and successful dials both end up in `run_lan_connection`, which reads messages,
 * drains the link's outbound queue and cleans up when either side stops. Senders do not touch the
 * stream: they find a link in the engine's route map, or dial one, and push text onto its queue. A
 * dial registers its route before the link task starts, while an inbound link gets one after a
 * verified signal. The engine's dial map keeps concurrent callers from dialling the same device
 * twice.
 */
#include "lan/link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http.hpp>

#include <charconv>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "identity/signed_envelope.hpp"
#include "pairing/service.hpp"
#include "signaling/websocket_connection.hpp"

namespace kovalin::lan {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using signaling::detail::kTuple;
using namespace asio::experimental::awaitable_operators;

// The LAN link's stream is the signaling client's plain stream.
static_assert(std::is_same_v<LanStream, signaling::detail::PlainStream>);

// Turns off the WebSocket layer's own timeouts and pings. Handshakes are bounded by the deadline
// on the TCP layer instead, and `run_lan_connection` does its own pinging and idle check, so
// leaving these on would give two competing timers.
void configure(LanStream& ws) {
  ws.read_message_max(kLanMessageLimit);
  ws.write_buffer_bytes(kLanMessageLimit);
  websocket::stream_base::timeout t{};
  t.handshake_timeout = websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
}

// Serves as the key lookup for envelope verification. An id that is not among the trusted devices
// yields nothing rather than an empty key.
std::optional<std::string> trusted_key(Engine& e, std::string_view id) {
  auto devices = e.trusted_devices();
  auto it = devices.find(std::string(id));
  if (it == devices.end()) return std::nullopt;
  return it->second.public_key;
}

// Releases a device's dial slot when the dial ends, however it ends, and
// remembers a dial that reached no address.
struct DialSlot {
  Engine& engine;
  std::string id;
  // Set only after the whole address list gave no link. Left unset, the destructor wipes any
  // earlier failure, which is also what happens when the dial is abandoned midway.
  std::optional<std::vector<std::string>> failed;
  ~DialSlot() {
    std::shared_ptr<engine::Watch<std::uint64_t>> done;
    const auto now = engine.clock().monotonic();
    engine.lan_dialing().with([&](engine::LanDialMap& m) {
      // The entry claimed by this dial still exists here, because the pruning below skips busy
      // entries.
      auto& d = m[id];
      d.busy = false;
      if (failed) {
        d.failed_at = now;
        d.failed_addresses = std::move(*failed);
      } else {
        d.failed_at.reset();
        d.failed_addresses.clear();
      }
      // Taken before the pruning, which may erase this very entry now that it is no longer busy.
      // The shared pointer keeps the watch alive, and `d` must not be used after that point.
      done = d.done;
      // Forget old failures of devices nobody dials.
      if (m.size() > 256)
        std::erase_if(m, [&](const auto& kv) {
          return !kv.second.busy && (!kv.second.failed_at || now - *kv.second.failed_at >= kDialMemory);
        });
    });
    // Wakes the waiting callers after the dial map has been released, since they go straight back
    // to it.
    done->modify([](std::uint64_t& v) { ++v; });
  }
};

// A link can be closed yet still be in the map until its task removes it, so a closed one counts
// as no route.
LanRoute live_route(Engine& e, const std::string& id) {
  return e.lan_routes().with([&](const engine::LanRouteMap& m) -> LanRoute {
    auto it = m.find(id);
    if (it != m.end() && it->second && !it->second->is_closed()) return it->second;
    return nullptr;
  });
}

}  // namespace

// The envelope travels as a JSON string, not as a nested object, so the receiver gets back exactly
// the text that was signed. An envelope text of abc becomes {"payload":"abc","t":"signal"}.
std::string lan_signal_text(std::string_view envelope_text) {
  nlohmann::json j = {{"payload", std::string(envelope_text)}, {"t", "signal"}};
  return j.dump();
}

asio::awaitable<bool> lan_send_signal(std::shared_ptr<Engine> engine, std::string to, std::string envelope_text) {
  auto link = co_await lan_route_to_peer(std::move(engine), std::move(to), RouteUse::signal);
  co_return link && link->push(lan_signal_text(envelope_text));
}

std::optional<tcp::endpoint> parse_ipv4_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec) return std::nullopt;
  unsigned port = 0;
  const auto digits = text.substr(colon + 1);
  // The number must use up all remaining text: "a.b.c.d:80x" stops at the x and is refused, as are
  // an empty port, 0 and 65536. A number too big for `unsigned` comes back as an error instead of
  // wrapping.
  auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (err != std::errc() || p != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
  return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

// ------------------------------------------------------------ accepting

asio::awaitable<void> accept_lan_connection(tcp::socket socket, std::shared_ptr<Engine> engine,
                                            std::shared_ptr<std::atomic<int>> counter) {
  // The destructor runs on every way out of the coroutine, early returns included. Nothing here
  // increments the counter, so the caller must have counted this connection already.
  struct Release {
    std::shared_ptr<std::atomic<int>> c;
    ~Release() { --*c; }
  } release{counter};

  beast::tcp_stream tcp_layer(std::move(socket));
  tcp_layer.expires_after(kHandshakeTimeout);  // the request and the upgrade together
  beast::flat_buffer buffer;
  // The request is read here rather than by the WebSocket accept, so its headers can be checked
  // before any upgrade is answered.
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8192);
  auto [read_ec, n] = co_await http::async_read(tcp_layer, buffer, parser, kTuple);
  (void)n;
  if (read_ec) co_return;
  auto request = parser.release();
  if (request.count(http::field::origin) != 0) {
    // Peers never send Origin; browsers always do. A page on the LAN must
    // not reach the pairing prompts.
    http::response<http::empty_body> refused{http::status::forbidden, request.version()};
    refused.set(http::field::connection, "close");
    refused.prepare_payload();
    auto [write_ec, w] = co_await http::async_write(tcp_layer, refused, kTuple);
    (void)write_ec;
    (void)w;
    co_return;
  }
  LanStream ws(std::move(tcp_layer));
  configure(ws);
  auto [accept_ec] = co_await ws.async_accept(request, kTuple);
  if (accept_ec) co_return;
  // The handshake deadline would otherwise still be running and cut the established link after
  // five seconds.
  beast::get_lowest_layer(ws).expires_never();
  auto [tx, rx] = engine::make_unbounded_queue<std::string>();
  auto link = std::make_shared<engine::LanLinkQueue>(std::move(tx));
  co_await run_lan_connection(std::move(ws), engine, std::move(link), std::move(rx));
}

// ------------------------------------------------------------ the link task

asio::awaitable<void> run_lan_connection(LanStream ws, std::shared_ptr<Engine> engine, LanRoute link,
                                         engine::QueueReceiver<std::string> outbound) {
  const Clock& clock = engine->clock();
  Clock::TimePoint last_received = clock.monotonic();
  Clock::TimePoint last_activity = last_received;
  // Control frames do not come out of `async_read` as messages, so without this callback a peer
  // that only answers pings would look silent and be dropped.
  ws.control_callback([&](websocket::frame_type, beast::string_view) { last_received = clock.monotonic(); });

  auto reader = [&]() -> asio::awaitable<void> {
    for (;;) {
      beast::flat_buffer buffer(kLanMessageLimit);
      auto [ec, size] = co_await ws.async_read(buffer, kTuple);
      (void)size;
      if (ec) co_return;  // closed, reset, too large, or the link is ending
      last_received = clock.monotonic();
      // A binary message counts as a sign of life but is otherwise ignored.
      if (!ws.got_text()) continue;
      // Awaited before the next read, so messages of one link are handled strictly in order and a
      // slow handler delays the ones behind it.
      if (!co_await handle_lan_message(engine, link, beast::buffers_to_string(buffer.data()))) co_return;
    }
  };
  auto writer = [&]() -> asio::awaitable<void> {
    for (;;) {
      // Quiet is measured from the later of the last send and the last receipt, so traffic in
      // either direction postpones the ping.
      const auto deadline = std::max(last_activity, last_received) + kLinkTick;
      auto event = co_await (outbound.recv() || clock.sleep_until(deadline));
      if (event.index() == 0) {
        auto& text = std::get<0>(event);
        // No text means the queue has nothing more to give, which ends the link.
        if (!text) co_return;
        ws.text(true);
        auto [ec, size] = co_await ws.async_write(asio::buffer(*text), kTuple);
        (void)size;
        if (ec) co_return;
        last_activity = clock.monotonic();
        continue;
      }
      if (!std::get<1>(event)) co_return;
      const auto now = clock.monotonic();
      // The deadline was computed before the wait. If the reader received something meanwhile, the
      // loop starts over with a later deadline.
      if (now < std::max(last_activity, last_received) + kLinkTick) continue;  // not quiet after all
      // Only receipts count here, since our own sends prove nothing about the peer. With nothing
      // received after second 0, pings go out about every 30 s and the first quiet tick past 300 s
      // ends the link.
      if (now - last_received > kLinkIdleLimit) co_return;
      auto [ec] = co_await ws.async_ping({}, kTuple);
      if (ec) co_return;
      last_activity = now;
    }
  };
  // Whichever loop returns first cancels the other, and the await resumes once both are done, so
  // the locals they share by reference outlive them.
  co_await (reader() || writer());

  // The end: routes to this link go, pushes fail from now on, pairing over
  // it fails.
  outbound.close();
  // Matches by link, not by device: entries under several ids all go, while a newer link that has
  // replaced this one for a device keeps its route.
  engine->lan_routes().with([&](engine::LanRouteMap& m) {
    std::erase_if(m, [&](const auto& kv) { return kv.second == link; });
  });
  engine->pairing().pairing_link_lost(link);
  boost::system::error_code ec;
  beast::get_lowest_layer(ws).socket().close(ec);
}

// ------------------------------------------------------------ messages

asio::awaitable<bool> handle_lan_message(std::shared_ptr<Engine> engine, const LanRoute& link, std::string text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) co_return false;
  // Stays empty for valid JSON that is not an object, such as 5 or [], or that has no string "t".
  // Such a message matches no branch below and the link goes on.
  std::string t;
  if (message.is_object())
    if (auto it = message.find("t"); it != message.end() && it->is_string()) t = it->get<std::string>();

  if (t == "signal") {
    std::string payload;
    if (auto it = message.find("payload"); it != message.end() && it->is_string()) payload = it->get<std::string>();
    // Oversized and unverifiable signals are dropped without ending the link; only unparsable text
    // does that.
    if (payload.size() > kMaxSignalPayload) co_return true;
    auto envelope = identity::verify_signed_envelope(payload, engine->identity().id,
                                                     [&](std::string_view id) { return trusted_key(*engine, id); });
    if (!envelope) co_return true;
    // Replies to this peer leave over the link it last signalled on.
    engine->lan_routes().with([&](engine::LanRouteMap& m) { m.insert_or_assign(envelope->from, link); });
    if (envelope->kind == "poke") {
      // The body is itself JSON inside the envelope. Without a string "id" the poke has no effect.
      auto body = nlohmann::json::parse(envelope->body, nullptr, false);
      if (body.is_object())
        if (auto it = body.find("id"); it != body.end() && it->is_string())
          engine->poke_transfer(envelope->from, it->get<std::string>());
    } else if (envelope->kind == "unpair") {
      (void)engine->forget_device(envelope->from);
      engine->toast("info", "unpaired");
    } else if (const auto& handler = engine->session_signal_handler()) {
      auto handled = co_await handler(engine, std::move(*envelope));
      if (!handled) log::get("kovalin_core::engine")->info("signal: {}", handled.error().text());
    } else {
      log::get("kovalin_core::engine")->info("signal: no session handler for \"{}\"", envelope->kind);
    }
    co_return true;
  }
  if (t.size() >= 5 && t.starts_with("pair-")) engine->pairing().handle_pairing(message, link);
  co_return true;
}

// ------------------------------------------------------------ opening routes

asio::awaitable<Result<LanStream>> lan_ws_connect(asio::any_io_executor executor, tcp::endpoint to,
                                                 std::chrono::steady_clock::duration timeout) {
  LanStream ws(executor);
  configure(ws);
  auto& tcp_layer = beast::get_lowest_layer(ws);
  // One deadline spans the TCP connect and the WebSocket handshake; it is not restarted in
  // between.
  tcp_layer.expires_after(timeout);
  auto [connect_ec] = co_await tcp_layer.async_connect(to, kTuple);
  if (connect_ec) co_return fail(Error::message("connect", connect_ec.message()));
  const std::string host = to.address().to_string() + ":" + std::to_string(to.port());
  auto [handshake_ec] = co_await ws.async_handshake(host, "/", kTuple);
  if (handshake_ec) co_return fail(Error::message("handshake", handshake_ec.message()));
  // Lifts the dial deadline, which would otherwise end the link soon after it opened.
  tcp_layer.expires_never();
  co_return std::move(ws);
}

asio::awaitable<LanRoute> lan_route_to_peer(std::shared_ptr<Engine> engine, std::string device_id, RouteUse use) {
  if (auto r = live_route(*engine, device_id)) co_return r;
  // The addresses are copied out so that the nearby map is not held while dialling.
  auto addresses = engine->nearby().with([&](const auto& m) -> std::optional<std::vector<std::string>> {
    auto it = m.find(device_id);
    if (it == m.end()) return std::nullopt;
    return it->second.addresses;
  });
  if (!addresses) co_return nullptr;

  // One dial per device at a time; the others wait for it and look again.
  for (;;) {
    const auto now = engine->clock().monotonic();
    std::optional<engine::Watch<std::uint64_t>::Receiver> wait;
    bool skip = false;
    engine->lan_dialing().with([&](engine::LanDialMap& m) {
      auto& d = m[device_id];
      // For a signal, an unchanged address list that failed at second 100 is still skipped at
      // second 120 and dialled again from second 130.
      if (use == RouteUse::signal && d.failed_at && now - *d.failed_at < kDialMemory &&
          d.failed_addresses == *addresses) {
        // A pairing dial may be under way despite the remembered failure. In that case the signal
        // waits for its outcome instead of giving up.
        skip = !d.busy;
        if (skip) return;
      }
      if (d.busy) {
        // Subscribing under the same lock that shows the dial as busy means its completion cannot
        // slip by before the wait begins.
        wait.emplace(d.done->subscribe());
        return;
      }
      d.busy = true;
    });
    if (skip) co_return nullptr;
    if (!wait) break;
    if (co_await wait->changed() != engine::WaitResult::changed) co_return nullptr;
    if (auto r = live_route(*engine, device_id)) co_return r;
  }
  // Must follow the claim with no suspension in between: this object is what clears `busy`, and
  // other callers would wait on a claim that is never released.
  DialSlot slot{*engine, device_id, std::nullopt};
  // Another dial, or a signal on an inbound link, may have produced a route between the first
  // lookup and the claim.
  if (auto r = live_route(*engine, device_id)) co_return r;
  for (const auto& text : *addresses) {
    auto to = parse_ipv4_endpoint(text);
    if (!to) continue;
    // Each link gets its own strand. The link task is later spawned on it, so its reader and
    // writer can share state without a lock.
    auto stream = co_await lan_ws_connect(asio::make_strand(engine->executor()), *to);
    if (!stream) continue;
    auto [tx, rx] = engine::make_unbounded_queue<std::string>();
    auto link = std::make_shared<engine::LanLinkQueue>(std::move(tx));
    // Registered before the slot is released, so callers woken by the release find this link
    // instead of dialling again.
    engine->lan_routes().with([&](engine::LanRouteMap& m) { m.insert_or_assign(device_id, link); });
    auto executor = stream->get_executor();
    asio::co_spawn(executor, run_lan_connection(std::move(*stream), engine, link, std::move(rx)), asio::detached);
    co_return link;
  }
  // Also reached when the list was empty or held only unparsable entries, so those are remembered
  // as failures too.
  slot.failed = *addresses;
  co_return nullptr;
}

}  // namespace kovalin::lan
