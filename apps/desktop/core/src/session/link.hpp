#pragma once
// What a session needs of its transport: the one data channel and the peer
// connection under it. `rtc_link.hpp` adapts our rtc module; tests drive a
// session through stand-ins (tests/support/fake_link.hpp) without WebRTC.
//
// Contract of a `Channel` (the rtc data channel's, which the stand-ins keep):
//   - Handlers run one at a time, messages in arrival order; a handler must
//     never block (on rtc it runs on the connection's own thread, which also
//     carries the keep-alives).
//   - `pause_receiving` stops delivery after the current message until
//     `resume_receiving`; what arrives meanwhile stays queued in order.
//   - `send_*` never blocks; it fails with "not open" before the channel
//     opened, "closed" after it closed, or the transport's own refusal.
//   - `buffered_amount` counts bytes accepted and not yet taken by the peer;
//     the low handler runs when it falls from above the threshold to it.
//   - Every method may be called from any thread, also from a handler.
// Contract of a `Connection`:
//   - `state` and `selected_candidate_pair` never block.
//   - `close` may block until the transport has shut down (bounded): call it
//     from the blocking pool, never from a runtime thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "rtc/types.hpp"

namespace kovalin::rtc {
class PeerConnection;
}

namespace kovalin::session {

class Channel {
 public:
  using MessageHandler = std::function<void(std::span<const std::uint8_t> bytes, bool is_text)>;

  virtual ~Channel() = default;
  virtual const std::string& label() const = 0;
  virtual Status send_text(std::string_view text) = 0;
  virtual Status send_binary(std::span<const std::uint8_t> bytes) = 0;
  virtual std::size_t buffered_amount() const = 0;
  virtual void set_buffered_amount_low_threshold(std::size_t bytes) = 0;
  // An open handler set on a channel that is already open runs once.
  virtual void on_open(std::function<void()> handler) = 0;
  virtual void on_message(MessageHandler handler) = 0;
  virtual void on_close(std::function<void()> handler) = 0;
  virtual void on_buffered_amount_low(std::function<void()> handler) = 0;
  virtual void pause_receiving() = 0;
  virtual void resume_receiving() = 0;
  virtual void close() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual rtc::PeerConnectionState state() const = 0;
  virtual std::optional<rtc::CandidatePair> selected_candidate_pair() const = 0;
  virtual void close() = 0;
  // The rtc connection underneath, for the signal handling that drives SDP
  // and candidates; null for stand-ins.
  virtual std::shared_ptr<rtc::PeerConnection> rtc() const { return nullptr; }
};

}  // namespace kovalin::session
