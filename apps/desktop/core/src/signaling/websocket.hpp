#pragma once
// The signaling server's WebSocket connection: "wss://" over TLS, or plain
// "ws://" where the address check allows it (local hosts only).
//
// Contract
//   - `WsConnection::connect` first judges the address with
//     `parse_secure_ws_url`; a refused one ends with "refusing insecure
//     address" before any network activity. It then resolves the host,
//     opens TCP (Nagle left on), runs TLS for "wss://" and the WebSocket
//     client handshake on the address's authority and path, all within one
//     deadline (15 s by default). Nothing beyond the WebSocket client's
//     defaults is sent: no client certificate, no extra header, no
//     subprotocol, no compression; Beast's default message and frame limits
//     apply to what is read.
//   - TLS: 1.2 or 1.3 only; the peer's chain must verify against the trust
//     roots of OpenSSL's default verify paths (the system store, or
//     SSL_CERT_FILE / SSL_CERT_DIR when set). A host name is sent as SNI and
//     checked against the certificate; an IP host is sent without SNI and
//     must match an IP address entry of the certificate.
//   - Failures are `Error` messages naming the step ("resolve: …",
//     "connect: …", "tls: <verification failure>", "handshake: …",
//     "timed out"); the caller only logs them.
//   - One connection is owned by one coroutine at a time. All calls on it
//     must run on the executor it was connected on, which must not run two
//     handlers at once (a strand or a one-thread io_context). One `read`
//     and one `write_text` may be in flight together.
//   - `read` yields the next text or binary message; a close frame from the
//     server ends it with "closed", any other failure with the transport's
//     error. Every frame, ping and pong included, sets `last_received` from
//     the clock the connection was given.
//   - `close` sends a close frame and waits at most 5 s for the server's;
//     destroying the connection closes the socket at once.
//   - Nothing here logs a payload.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace kovalin::signaling {

inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::string_view kInsecureAddress = code_text(Errc::insecure_address);
inline constexpr std::string_view kClosed = code_text(Errc::closed);

struct Incoming {
  bool text = true;  // false: a binary message
  std::string data;
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;

  static boost::asio::awaitable<Result<std::unique_ptr<WsConnection>>> connect(
      std::string address, std::shared_ptr<const Clock> clock,
      std::chrono::steady_clock::duration timeout = kConnectTimeout);

  virtual boost::asio::awaitable<Result<Incoming>> read() = 0;
  virtual boost::asio::awaitable<Status> write_text(std::string text) = 0;
  virtual boost::asio::awaitable<void> close() = 0;

  Clock::TimePoint last_received() const { return last_received_; }

 protected:
  explicit WsConnection(std::shared_ptr<const Clock> clock)
      : clock_(std::move(clock)), last_received_(clock_->monotonic()) {}
  void mark_received() { last_received_ = clock_->monotonic(); }

 private:
  std::shared_ptr<const Clock> clock_;
  Clock::TimePoint last_received_;
};

}  // namespace kovalin::signaling
