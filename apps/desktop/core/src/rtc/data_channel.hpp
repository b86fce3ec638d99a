#pragma once
// One data channel: an SCTP stream pair opened in band with DCEP. Created by
// SctpTransport (locally, or when the peer opens one), shared with the user.
//
// Thread-safety: every public method may be called from any thread, also
// from inside one of the channel's callbacks, and none waits for another
// thread (send and close queue their work for the loop), so runtime tasks
// call them directly. Callbacks run on the connection's EventLoop, one at a
// time, messages in arrival order. After close() returns no callback starts
// (one already running on the loop may finish); the channel also goes quiet
// when its transport closes.
//
// Buffered amount: bytes accepted by send() and not yet acknowledged by the
// peer's SCTP stack, i.e. our queue plus what usrsctp still holds for this
// channel. on_buffered_amount_low fires when it falls from above the
// threshold to the threshold or below.
//
// Receive back-pressure: pause_receiving() stops delivery after the current
// message; the data then stays in usrsctp's receive buffer, the advertised
// window closes and the peer's sender stalls. It pauses the whole
// association (SCTP reads per association, not per stream).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "rtc/dcep.hpp"

namespace kovalin::rtc {

class EventLoop;
class SctpTransport;

class DataChannel : public std::enable_shared_from_this<DataChannel> {
 public:
  enum class State { Connecting, Open, Closing, Closed };
  using MessageHandler = std::function<void(std::span<const std::uint8_t> bytes, bool is_text)>;

  const std::string& label() const { return open_.label; }
  const std::string& protocol() const { return open_.protocol; }
  bool ordered() const;
  // Known once the association is up.
  std::optional<std::uint16_t> stream_id() const;
  State state() const { return state_.load(); }

  // One message each. Fail with "not open" before the channel opened,
  // "closed" after it closed, "message too large" above the peer's limit.
  Status send(std::span<const std::uint8_t> binary);
  Status send(std::string_view text);

  std::size_t buffered_amount() const { return buffered_.load(); }
  std::size_t buffered_amount_low_threshold() const { return low_threshold_.load(); }
  void set_buffered_amount_low_threshold(std::size_t bytes) { low_threshold_.store(bytes); }

  // Setting the open handler on a channel that is already open runs it once.
  void on_open(std::function<void()> handler);
  void on_message(MessageHandler handler);
  void on_buffered_amount_low(std::function<void()> handler);
  // The peer closed the channel or the association ended; not after close().
  void on_close(std::function<void()> handler);
  void on_error(std::function<void(Error)> handler);

  void pause_receiving();
  void resume_receiving();
  bool receiving_paused() const { return paused_.load(); }

  // Sends what is queued, then resets the stream; idempotent.
  void close();

  // Created by SctpTransport only.
  struct Key {
    explicit Key() = default;
  };
  DataChannel(Key, std::shared_ptr<EventLoop> loop, std::weak_ptr<SctpTransport> transport, DcepOpen open,
              std::size_t max_message_size);

 private:
  friend class SctpTransport;
  struct Message {
    std::vector<std::uint8_t> bytes;  // one zero byte for an empty message
    Ppid ppid;
    std::size_t size;                 // what counts towards the buffered amount
  };
  struct Handlers {
    std::shared_ptr<std::function<void()>> open, low, close;
    std::shared_ptr<MessageHandler> message;
    std::shared_ptr<std::function<void(Error)>> error;
  };

  Status enqueue(std::span<const std::uint8_t> bytes, bool is_text);
  template <class F>
  std::shared_ptr<F> handler(std::shared_ptr<F> Handlers::*slot) const {
    std::lock_guard lock(handlers_mutex_);
    return handlers_.*slot;
  }
  template <class F>
  void set_handler(std::shared_ptr<F> Handlers::*slot, F handler) {
    std::lock_guard lock(handlers_mutex_);
    handlers_.*slot = handler ? std::make_shared<F>(std::move(handler)) : nullptr;
  }
  // Loop-side, called by the transport.
  void set_open();                      // fires on_open once
  void deliver(std::span<const std::uint8_t> bytes, bool is_text);
  void report_error(Error error);       // on_error
  void set_closed(bool notify);         // final; on_close when notify
  void release_buffered(std::size_t bytes);
  void fire_open_once();

  std::shared_ptr<EventLoop> loop_;
  std::weak_ptr<SctpTransport> transport_;
  const DcepOpen open_;
  std::atomic<std::size_t> max_message_size_;  // the peer's limit, known for sure once the association is up
  std::atomic<State> state_{State::Connecting};
  std::atomic<int> stream_id_{-1};
  std::atomic<std::size_t> buffered_{0};
  std::atomic<std::size_t> low_threshold_{0};
  std::atomic<bool> paused_{false};

  mutable std::mutex handlers_mutex_;
  Handlers handlers_;

  // Our send queue: filled by send() on any thread, drained on the loop.
  std::mutex queue_mutex_;
  std::deque<Message> queue_;
  bool flush_posted_ = false;

  // Loop-only.
  bool open_fired_ = false;
  bool remote_initiated_ = false;
  bool reset_sent_ = false;
  std::size_t in_sctp_ = 0;                                    // handed to usrsctp, not yet acked
  std::deque<std::pair<std::uint64_t, std::size_t>> handed_;  // (offset end, size) in the transport's send order
  std::vector<std::uint8_t> legacy_partial_;                   // deprecated PPID 52/54 fragments
};

}  // namespace kovalin::rtc
