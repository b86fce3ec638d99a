#pragma once
// Two peer connections in one process, signalled through a relay thread (as a
// real signalling path would: never from inside the other side's callback).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "rtc/api.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer_connection.hpp"

namespace kovalin::rtc::test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Runs posted functions one by one on its own thread.
class Relay {
 public:
  Relay() : thread_([this] { run(); }) {}
  ~Relay() {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> fn) {
    {
      std::lock_guard l(m_);
      q_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

 private:
  void run() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || !q_.empty(); });
      if (q_.empty()) return;
      auto fn = std::move(q_.front());
      q_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
  std::thread thread_;
};

// What one side observed, with times.
struct Observed {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<PeerConnectionState, SteadyClock::time_point>> states;
  std::vector<std::shared_ptr<DataChannel>> channels;  // announced by the peer
  int candidates = 0;
  bool gathering_done = false;

  bool has_state(PeerConnectionState s) {
    for (auto& [st, t] : states)
      if (st == s) return true;
    return false;
  }
  std::optional<SteadyClock::time_point> time_of(PeerConnectionState s) {
    std::lock_guard l(m);
    for (auto& [st, t] : states)
      if (st == s) return t;
    return std::nullopt;
  }
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 15s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return pred(*this); });
  }
  bool wait_state(PeerConnectionState s, std::chrono::milliseconds limit = 15s) {
    return wait([s](Observed& o) { return o.has_state(s); }, limit);
  }
};

// Candidates for one side, held until its remote description is set (as the
// session code does), then delivered through the relay.
struct CandidateGate {
  std::mutex m;
  bool open = false;
  std::vector<IceCandidateInit> held;
};

struct Pair {
  std::shared_ptr<Api> api;
  CandidateGate to_offerer, to_answerer;
  std::shared_ptr<PeerConnection> offerer, answerer;
  Observed offerer_seen, answerer_seen;
  // Rewrites the answer before the offerer applies it (forging tests).
  std::function<std::string(std::string)> tamper_answer;
  // Runs inside the answerer's data-channel event, so handlers set here miss
  // no message.
  std::function<void(const std::shared_ptr<DataChannel>&)> on_remote_channel;
  Relay relay;

  explicit Pair(Settings settings = {}, Configuration config = {}) : api(Api::create(settings)) {
    if (config.host_addresses.empty()) config.host_addresses = {"127.0.0.1"};
    auto a = api->create_peer_connection(config);
    auto b = api->create_peer_connection(config);
    EXPECT_TRUE(a && b);
    if (!a || !b) return;
    offerer = *a;
    answerer = *b;
    wire(offerer, offerer_seen, answerer, to_answerer);
    wire(answerer, answerer_seen, offerer, to_offerer);
  }
  ~Pair() {
    if (offerer) offerer->close();
    if (answerer) answerer->close();
  }

  void deliver(const std::shared_ptr<PeerConnection>& to, CandidateGate& gate, IceCandidateInit c) {
    std::weak_ptr<PeerConnection> weak = to;
    std::lock_guard l(gate.m);
    if (!gate.open) {
      gate.held.push_back(std::move(c));
      return;
    }
    relay.post([weak, c = std::move(c)] {
      if (auto o = weak.lock()) (void)o->add_remote_candidate(c);
    });
  }
  void open_gate(const std::shared_ptr<PeerConnection>& to, CandidateGate& gate) {
    std::lock_guard l(gate.m);
    gate.open = true;
    for (auto& c : gate.held) (void)to->add_remote_candidate(c);
    gate.held.clear();
  }

  void wire(const std::shared_ptr<PeerConnection>& self, Observed& seen, const std::shared_ptr<PeerConnection>& other,
            CandidateGate& gate) {
    std::weak_ptr<PeerConnection> weak_other = other;
    self->on_state_change([&seen](PeerConnectionState s) {
      std::lock_guard l(seen.m);
      seen.states.emplace_back(s, SteadyClock::now());
      seen.cv.notify_all();
    });
    self->on_local_candidate([this, &seen, &gate, weak_other](std::optional<IceCandidateInit> c) {
      {
        std::lock_guard l(seen.m);
        if (c) ++seen.candidates;
        else seen.gathering_done = true;
      }
      if (!c) return;
      if (auto o = weak_other.lock()) deliver(o, gate, *c);
    });
    self->on_data_channel([this, &seen](std::shared_ptr<DataChannel> ch) {
      if (on_remote_channel) on_remote_channel(ch);
      std::lock_guard l(seen.m);
      seen.channels.push_back(std::move(ch));
      seen.cv.notify_all();
    });
  }

  // Offer/answer through the relay thread; true when both descriptions applied.
  bool negotiate() {
    auto offer = offerer->create_offer();
    if (!offer || !offerer->set_local_description(*offer)) return false;
    auto remote_offer = make_session_description(SdpType::Offer, offer->sdp);
    if (!remote_offer || !answerer->set_remote_description(*remote_offer)) return false;
    open_gate(answerer, to_answerer);
    auto answer = answerer->create_answer();
    if (!answer || !answerer->set_local_description(*answer)) return false;
    std::string text = tamper_answer ? tamper_answer(answer->sdp) : answer->sdp;
    auto remote_answer = make_session_description(SdpType::Answer, text);
    if (!remote_answer || !offerer->set_remote_description(*remote_answer)) return false;
    open_gate(offerer, to_offerer);
    return true;
  }
};

// Writes with the sessions' back-pressure: while at most `high` bytes are
// buffered; otherwise waits for the low-threshold event (or 200 ms).
class BackPressureWriter {
 public:
  BackPressureWriter(std::shared_ptr<DataChannel> ch, std::size_t high, std::size_t low)
      : ch_(std::move(ch)), high_(high) {
    ch_->set_buffered_amount_low_threshold(low);
    ch_->on_buffered_amount_low([this] {
      std::lock_guard l(m_);
      ++wakeups_;
      cv_.notify_all();
    });
  }
  ~BackPressureWriter() { ch_->on_buffered_amount_low(nullptr); }
  Status write(std::span<const std::uint8_t> bytes) {
    std::unique_lock l(m_);
    while (ch_->buffered_amount() > high_) {
      if (ch_->state() == DataChannel::State::Closed) return fail(Error(Errc::closed));
      cv_.wait_for(l, 200ms);
    }
    l.unlock();
    auto st = ch_->send(bytes);
    max_buffered_ = std::max(max_buffered_, ch_->buffered_amount());
    return st;
  }
  std::size_t max_buffered() const { return max_buffered_; }
  int wakeups() {
    std::lock_guard l(m_);
    return wakeups_;
  }

 private:
  std::shared_ptr<DataChannel> ch_;
  std::size_t high_;
  std::mutex m_;
  std::condition_variable cv_;
  int wakeups_ = 0;
  std::size_t max_buffered_ = 0;
};

// Waits for a channel's open event (installed before it can fire).
struct OpenLatch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void attach(DataChannel& ch) {
    ch.on_open([this] {
      std::lock_guard l(m);
      open = true;
      cv.notify_all();
    });
  }
  bool wait(std::chrono::milliseconds limit = 15s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return open; });
  }
};

// Message i of a transfer: its index in the first 8 bytes, then bytes that
// depend on the index, so a reordered or corrupted message shows.
inline void fill_message(std::vector<std::uint8_t>& buf, std::uint64_t index) {
  for (int b = 0; b < 8; ++b) buf[b] = static_cast<std::uint8_t>(index >> (8 * b));
  std::uint64_t x = index * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 8; i < buf.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    buf[i] = static_cast<std::uint8_t>(x);
  }
}

}  // namespace kovalin::rtc::test
