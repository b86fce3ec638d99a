#pragma once
// LAN links: plain WebSocket connections between devices, carrying signed
// signals and unsigned pairing messages, and the engine's route map of them.
//
// Contract
//   - Every link, inbound or outbound, reads and writes messages of at most
//     131072 bytes (a larger one ends the link), refuses unmasked client
//     frames, answers pings, and counts every frame (pings and pongs too)
//     as received. Its task pings after 30 s of quiet and ends the link at
//     the first quiet tick more than 300 s after anything was received.
//     Its outbound queue (`LanLinkQueue`) is unbounded and written only by
//     the link task; it closes when the link ends.
//   - `accept_lan_connection` refuses handshakes that take over 5 s and
//     handshakes carrying an Origin header (a browser page: answered 403),
//     accepts any path, and decrements the connection counter when it
//     ends, whatever happened. An inbound link enters the route map only
//     with its first verified signal.
//   - `lan_route_to_peer` returns the live link of a device, or opens one
//     to the device's LAN addresses (2 s per address, TCP and handshake
//     together), or null. It never waits on a device that is neither linked
//     nor nearby. Dials are serialised per device (callers for the same
//     device wait, then find the new link); devices never wait for each
//     other. With `RouteUse::signal`, a device whose every address failed
//     is not dialled again for 30 s unless its addresses changed;
//     `RouteUse::pairing` always dials.
//   - Message handling (`handle_lan_message`): text that is not one JSON
//     value ends the link; "signal" with a payload of at most 65536 bytes
//     that verifies as an Envelope to this device from a trusted device
//     registers the link under its sender, then goes to poke, unpair or the
//     engine's session-signal handler (awaited: a link handles its messages
//     one at a time); "pair-..." goes to the pairing service with this
//     link; everything else is ignored.
//   - When a link ends it removes every route entry pointing at it, then
//     tells the pairing service (`pairing_link_lost`).
//   - Locks: the route map, the nearby map, the dial map and the trusted
//     devices are each taken briefly and alone, never across a wait.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/error.hpp"
#include "engine/engine.hpp"
#include "runtime/queue.hpp"

namespace kovalin::lan {

using engine::Engine;
using engine::LanRoute;
using LanStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

inline constexpr std::size_t kLanMessageLimit = 131072;
inline constexpr std::size_t kMaxSignalPayload = 65536;
inline constexpr std::chrono::seconds kHandshakeTimeout{5};
inline constexpr std::chrono::seconds kDialTimeout{2};
inline constexpr std::chrono::seconds kLinkTick{30};
inline constexpr std::chrono::seconds kLinkIdleLimit{300};
inline constexpr std::chrono::seconds kDialMemory{30};

enum class RouteUse { signal, pairing };

boost::asio::awaitable<void> accept_lan_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<Engine> engine,
                                                   std::shared_ptr<std::atomic<int>> counter);

boost::asio::awaitable<void> run_lan_connection(LanStream stream, std::shared_ptr<Engine> engine, LanRoute link,
                                                engine::QueueReceiver<std::string> outbound);

boost::asio::awaitable<LanRoute> lan_route_to_peer(std::shared_ptr<Engine> engine, std::string device_id,
                                                   RouteUse use = RouteUse::signal);

// TCP connect and WebSocket client handshake to "ws://a.b.c.d:port/" within
// the deadline. The stream's executor is a fresh strand of `engine`'s.
boost::asio::awaitable<Result<LanStream>> lan_ws_connect(boost::asio::any_io_executor executor,
                                                        boost::asio::ip::tcp::endpoint to,
                                                        std::chrono::steady_clock::duration timeout = kDialTimeout);

// One text message from the peer of `link`; false when the link must end.
boost::asio::awaitable<bool> handle_lan_message(std::shared_ptr<Engine> engine, const LanRoute& link,
                                                std::string text);

// The LAN form of a signed signal: {"payload": <envelope text>, "t": "signal"}.
std::string lan_signal_text(std::string_view envelope_text);

// The LAN route of `send_signal`: pushes the LAN form of the signed
// envelope onto the device's live link, or onto one opened now
// (`RouteUse::signal`: a device whose addresses all failed in the last 30 s
// is skipped at once). True when a link took the text; false when no link
// exists or can be opened, or the link ended between lookup and push: the
// caller then tries the signaling server. Waits only while a link to this
// device is being opened; takes no lock across a wait.
boost::asio::awaitable<bool> lan_send_signal(std::shared_ptr<Engine> engine, std::string to,
                                             std::string envelope_text);

// "a.b.c.d:port" as an endpoint; nothing for anything else.
std::optional<boost::asio::ip::tcp::endpoint> parse_ipv4_endpoint(std::string_view text);

}  // namespace kovalin::lan
