#pragma once
// Stand-in transports for sessions: a data channel and a peer connection
// that behave as rtc's do towards a `Session`, without WebRTC.
//
// `FakeChannel` alone is a scripted peer: the test delivers messages into it
// (`deliver_text`, `deliver_binary`, `deliver_control`, `deliver_frame`),
// reads what the session sent (`sent`, `take_sent`) and sets the buffered
// amount by hand (`set_buffered_amount`, which fires the low handler as the
// channel would).
// `link_channels(a, b)` joins two channels: what one sends arrives at the
// other, and counts in the sender's buffered amount until the receiving
// handler has taken it, so a paused receiver builds up the sender's buffer
// and its `write_frame` waits, as over SCTP.
//
// Delivery keeps rtc's rules: handlers run one at a time, messages in order,
// never while receiving is paused; `resume_receiving` goes on with what is
// queued (on the resuming thread). A message that finds no handler is
// dropped. `close()` on one end reports a close to the linked other end.
// All methods are safe from any thread; no lock is held while a handler runs.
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

#include "common/encoding.hpp"
#include "protocol/control.hpp"
#include "protocol/frame.hpp"
#include "session/link.hpp"

namespace kovalin::session::testing {

struct SentMessage {
  Bytes bytes;
  bool is_text = false;
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

class FakeChannel : public Channel, public std::enable_shared_from_this<FakeChannel> {
 public:
  enum class State { Connecting, Open, Closed };

  static std::shared_ptr<FakeChannel> make(std::string label = "kovalin/1") {
    return std::shared_ptr<FakeChannel>(new FakeChannel(std::move(label)));
  }

  // ---- Channel
  const std::string& label() const override { return label_; }
  Status send_text(std::string_view text) override {
    return send(Bytes(text.begin(), text.end()), true);
  }
  Status send_binary(std::span<const std::uint8_t> bytes) override {
    return send(Bytes(bytes.begin(), bytes.end()), false);
  }
  std::size_t buffered_amount() const override { return buffered_.load(); }
  void set_buffered_amount_low_threshold(std::size_t bytes) override { threshold_.store(bytes); }
  void on_open(std::function<void()> handler) override {
    bool run_now = false;
    {
      std::lock_guard lock(mutex_);
      open_handler_ = std::move(handler);
      run_now = state_ == State::Open && !open_fired_ && open_handler_;
      if (run_now) open_fired_ = true;
    }
    if (run_now) call(open_handler_copy());
  }
  void on_message(MessageHandler handler) override {
    std::lock_guard lock(mutex_);
    message_handler_ = std::move(handler);
  }
  void on_close(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    close_handler_ = std::move(handler);
  }
  void on_buffered_amount_low(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    low_handler_ = std::move(handler);
  }
  void pause_receiving() override {
    std::lock_guard lock(mutex_);
    paused_ = true;
    ++pauses_;
  }
  void resume_receiving() override {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    pump();
  }
  // Local close: no close handler here, a close report at the linked end.
  void close() override {
    std::shared_ptr<FakeChannel> peer;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Closed) return;
      state_ = State::Closed;
      clear_handlers_locked();
      peer = peer_.lock();
    }
    if (peer) peer->close_by_peer();
  }

  // ---- what the test drives
  // The channel opens: the open handler runs (once).
  void open() {
    bool run = false;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Connecting) return;
      state_ = State::Open;
      run = open_handler_ && !open_fired_;
      if (run) open_fired_ = true;
    }
    if (run) call(open_handler_copy());
  }
  // The peer closed the channel or the association ended.
  void close_by_peer() {
    std::function<void()> h;
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Closed) return;
      state_ = State::Closed;
      h = std::move(close_handler_);
      clear_handlers_locked();
    }
    if (h) h();
  }
  void deliver_text(std::string_view text) { arrive(Bytes(text.begin(), text.end()), true, {}); }
  void deliver_binary(Bytes bytes) { arrive(std::move(bytes), false, {}); }
  void deliver_control(const protocol::Control& message) { deliver_text(protocol::serialize_control(message)); }
  void deliver_frame(Bytes frame) { deliver_binary(std::move(frame)); }

  // Sets what the transport holds; crossing down to the threshold fires the
  // low handler.
  void set_buffered_amount(std::size_t bytes) {
    const std::size_t before = buffered_.exchange(bytes);
    if (before > threshold_.load() && bytes <= threshold_.load()) fire_low();
  }
  std::size_t buffered_amount_low_threshold() const { return threshold_.load(); }

  std::vector<SentMessage> sent() const {
    std::lock_guard lock(mutex_);
    return {sent_.begin(), sent_.end()};
  }
  std::vector<SentMessage> take_sent() {
    std::lock_guard lock(mutex_);
    std::vector<SentMessage> out(sent_.begin(), sent_.end());
    sent_.clear();
    return out;
  }
  bool paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
  }
  int pause_count() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  // Messages arrived and not yet handed to the handler.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return inbound_.size();
  }
  std::size_t delivered() const { return delivered_.load(); }
  bool has_message_handler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(message_handler_);
  }
  State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  struct Inbound {
    Bytes bytes;
    bool is_text = false;
    std::weak_ptr<FakeChannel> source;  // whose buffered amount it counts in
  };

  explicit FakeChannel(std::string label) : label_(std::move(label)) {}

  friend void link_channels(const std::shared_ptr<FakeChannel>& a, const std::shared_ptr<FakeChannel>& b);

  Status send(Bytes bytes, bool is_text) {
    std::shared_ptr<FakeChannel> peer;
    const std::size_t size = bytes.size();
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Connecting) return fail(Errc::not_open);
      if (state_ == State::Closed) return fail(Errc::closed);
      peer = peer_.lock();
      if (!peer) sent_.push_back({bytes, is_text});
    }
    if (peer) {
      buffered_.fetch_add(size);
      peer->arrive(std::move(bytes), is_text, weak_from_this());
    }
    return {};
  }

  void arrive(Bytes bytes, bool is_text, std::weak_ptr<FakeChannel> source) {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::Closed) return;
      inbound_.push_back({std::move(bytes), is_text, std::move(source)});
    }
    pump();
  }

  void pump() {
    {
      std::lock_guard lock(mutex_);
      if (pumping_) return;
      pumping_ = true;
    }
    for (;;) {
      Inbound m;
      MessageHandler h;
      {
        std::lock_guard lock(mutex_);
        if (paused_ || inbound_.empty() || state_ == State::Closed) {
          pumping_ = false;
          return;
        }
        m = std::move(inbound_.front());
        inbound_.pop_front();
        h = message_handler_;
      }
      if (h) h(std::span<const std::uint8_t>(m.bytes), m.is_text);
      ++delivered_;
      if (auto src = m.source.lock()) src->release(m.bytes.size());
    }
  }

  void release(std::size_t bytes) {
    const std::size_t before = buffered_.fetch_sub(bytes);
    const std::size_t after = before - bytes;
    if (before > threshold_.load() && after <= threshold_.load()) fire_low();
  }

  void fire_low() {
    std::function<void()> h;
    {
      std::lock_guard lock(mutex_);
      h = low_handler_;
    }
    if (h) h();
  }

  std::function<void()> open_handler_copy() {
    std::lock_guard lock(mutex_);
    return open_handler_;
  }
  static void call(const std::function<void()>& f) {
    if (f) f();
  }
  void clear_handlers_locked() {
    open_handler_ = nullptr;
    message_handler_ = nullptr;
    close_handler_ = nullptr;
    low_handler_ = nullptr;
    inbound_.clear();
  }

  const std::string label_;
  std::atomic<std::size_t> buffered_{0};
  std::atomic<std::size_t> threshold_{0};
  std::atomic<std::size_t> delivered_{0};

  mutable std::mutex mutex_;
  State state_ = State::Connecting;
  bool open_fired_ = false;
  bool paused_ = false;
  int pauses_ = 0;
  bool pumping_ = false;
  std::function<void()> open_handler_;
  MessageHandler message_handler_;
  std::function<void()> close_handler_;
  std::function<void()> low_handler_;
  std::deque<Inbound> inbound_;
  std::deque<SentMessage> sent_;
  std::weak_ptr<FakeChannel> peer_;
};

// Joins two channels: each one's sends arrive at the other.
inline void link_channels(const std::shared_ptr<FakeChannel>& a, const std::shared_ptr<FakeChannel>& b) {
  {
    std::lock_guard lock(a->mutex_);
    a->peer_ = b;
  }
  std::lock_guard lock(b->mutex_);
  b->peer_ = a;
}

// A peer connection whose state the test sets; `close` counts and ends the
// channels given to `carry`, as closing the transport would.
class FakeConnection : public Connection {
 public:
  rtc::PeerConnectionState state() const override { return state_.load(); }
  std::optional<rtc::CandidatePair> selected_candidate_pair() const override {
    std::lock_guard lock(mutex_);
    return pair_;
  }
  void close() override {
    ++closes_;
    state_.store(rtc::PeerConnectionState::Closed);
    std::vector<std::shared_ptr<FakeChannel>> channels;
    {
      std::lock_guard lock(mutex_);
      channels.swap(channels_);
    }
    for (auto& c : channels) c->close();
  }

  void set_state(rtc::PeerConnectionState s) { state_.store(s); }
  void set_selected_pair(std::optional<rtc::CandidatePair> pair) {
    std::lock_guard lock(mutex_);
    pair_ = std::move(pair);
  }
  void carry(std::shared_ptr<FakeChannel> channel) {
    std::lock_guard lock(mutex_);
    channels_.push_back(std::move(channel));
  }
  int closes() const { return closes_.load(); }

 private:
  std::atomic<rtc::PeerConnectionState> state_{rtc::PeerConnectionState::Connecting};
  std::atomic<int> closes_{0};
  mutable std::mutex mutex_;
  std::optional<rtc::CandidatePair> pair_;
  std::vector<std::shared_ptr<FakeChannel>> channels_;
};

}  // namespace kovalin::session::testing
