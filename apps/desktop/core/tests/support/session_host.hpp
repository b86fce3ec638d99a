#pragma once
// A session host for tests, and sessions on stand-in transports.
//
// `TestHost` runs its own runtime (an io_context on `threads` threads) and a
// small blocking pool, keeps a registry, a `FakeClock`, settings and an ICE
// list the test may change, records every signal it is asked to send (or
// hands it to `on_signal`), and keeps every incoming stream the peer opens
// (`incoming()`), unless `on_incoming` runs it instead.
//
// `make_session` builds a registered session on a `FakeConnection`;
// `link_sessions` builds an opened pair on two hosts joined by linked
// `FakeChannel`s: the first is the offering side (initiator), the second the
// answering side, as a sender and a receiver find them.
//
// `wait_until(pred)` polls a condition for up to 10 s: waits on other threads
// (the runtime, the pool) end without sleeping a fixed time.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "runtime/runtime.hpp"
#include "protocol/settings.hpp"
#include "session/host.hpp"
#include "session/registry.hpp"
#include "session/session.hpp"
#include "support/fake_link.hpp"

namespace kovalin::session::testing {

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct RecordedSignal {
  std::string to, sid, kind;
  nlohmann::json body;
};

struct IncomingStream {
  std::shared_ptr<Session> session;
  protocol::TransferNumber s = 0;
  std::shared_ptr<Inbox> inbox;
  protocol::control::Offer offer;
};

class TestHost : public SessionHost, public std::enable_shared_from_this<TestHost> {
 public:
  using SignalHook = std::function<boost::asio::awaitable<bool>(RecordedSignal)>;
  using IncomingHook = std::function<boost::asio::awaitable<void>(IncomingStream)>;

  static std::shared_ptr<TestHost> make(std::size_t threads = 2, std::shared_ptr<Clock> clock = nullptr) {
    // A task may drop the last reference on one of the host's own threads,
    // which cannot join itself: the host then ends on a thread of its own.
    return std::shared_ptr<TestHost>(new TestHost(threads, std::move(clock)), [](TestHost* h) {
      if (h->on_own_thread()) {
        std::thread([h] { delete h; }).detach();
      } else {
        delete h;
      }
    });
  }
  ~TestHost() override { stop(); }

  // Ends the runtime: pending tasks are dropped. Sessions outliving the host
  // then find it gone.
  void stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    pool_.shutdown();
  }

  bool on_own_thread() const {
    for (const auto& t : threads_)
      if (t.get_id() == std::this_thread::get_id()) return true;
    return false;
  }

  // ---- SessionHost
  SessionRegistry& sessions() override { return registry_; }
  std::shared_ptr<Clock> clock() override { return clock_; }
  boost::asio::any_io_executor executor() override { return io_.get_executor(); }
  engine::BlockingPool& blocking() override { return pool_; }
  void mark_changed() override { ++changes_; }
  protocol::Settings settings() override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  std::vector<protocol::IceServer> ice_servers() override {
    std::lock_guard lock(mutex_);
    return ice_servers_;
  }
  std::vector<std::string> host_addresses() override {
    std::lock_guard lock(mutex_);
    return host_addresses_;
  }
  boost::asio::awaitable<bool> send_signal(std::string to, std::string sid, std::string kind,
                                           nlohmann::json body) override {
    RecordedSignal sig{std::move(to), std::move(sid), std::move(kind), std::move(body)};
    SignalHook hook;
    {
      std::lock_guard lock(mutex_);
      signals_.push_back(sig);
      hook = on_signal;
    }
    if (hook) co_return co_await hook(std::move(sig));
    co_return true;
  }
  boost::asio::awaitable<void> run_incoming_transfer(std::shared_ptr<Session> session, protocol::TransferNumber s,
                                                     Inbox inbox, protocol::control::Offer offer) override {
    IncomingStream in{std::move(session), s, std::make_shared<Inbox>(std::move(inbox)), std::move(offer)};
    IncomingHook hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_incoming;
      if (!hook) incoming_.push_back(in);
    }
    ++incoming_count_;
    if (hook) co_await hook(std::move(in));
  }

  // ---- what the test sets and reads
  // Set before sessions start using them.
  SignalHook on_signal;
  IncomingHook on_incoming;

  FakeClock& fake_clock() { return *fake_clock_; }
  boost::asio::io_context& io() { return io_; }
  int changes() const { return changes_.load(); }
  int incoming_count() const { return incoming_count_.load(); }
  void set_settings(protocol::Settings s) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(s);
  }
  void set_ice_servers(std::vector<protocol::IceServer> servers) {
    std::lock_guard lock(mutex_);
    ice_servers_ = std::move(servers);
  }
  void set_host_addresses(std::vector<std::string> addresses) {
    std::lock_guard lock(mutex_);
    host_addresses_ = std::move(addresses);
  }
  std::vector<RecordedSignal> signals() const {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  // Lets go of the kept incoming streams (their inboxes end for good once
  // the test drops its copies too).
  void forget_incoming() {
    std::lock_guard lock(mutex_);
    incoming_.clear();
  }
  // Runs everything queued on a one-thread runtime before it returns.
  void drain() {
    run([]() -> boost::asio::awaitable<int> { co_return 0; }());
  }
  std::vector<IncomingStream> incoming() const {
    std::lock_guard lock(mutex_);
    return {incoming_.begin(), incoming_.end()};
  }

  // Runs a coroutine on the host's runtime and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(io_, std::move(a), boost::asio::use_future).get();
  }
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(io_, std::move(a), boost::asio::use_future);
  }

 private:
  TestHost(std::size_t threads, std::shared_ptr<Clock> clock) : pool_(4), work_(io_.get_executor()) {
    if (clock) {
      clock_ = std::move(clock);
    } else {
      fake_clock_ = std::make_shared<FakeClock>();
      clock_ = fake_clock_;
    }
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  boost::asio::io_context io_;
  engine::BlockingPool pool_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<FakeClock> fake_clock_;
  std::shared_ptr<Clock> clock_;
  SessionRegistry registry_;
  std::atomic<int> changes_{0};
  std::atomic<int> incoming_count_{0};

  mutable std::mutex mutex_;
  protocol::Settings settings_{};
  std::vector<protocol::IceServer> ice_servers_;
  std::vector<std::string> host_addresses_;
  std::vector<RecordedSignal> signals_;
  std::deque<IncomingStream> incoming_;
};

struct FakeSession {
  std::shared_ptr<Session> session;
  std::shared_ptr<FakeConnection> connection;
};

// A session on a `FakeConnection`, entered in the host's registry (any host:
// the engine's too) and brought to `state`: open through a `FakeChannel`,
// over a relay pair when `relay`.
inline FakeSession enter_session(const std::shared_ptr<SessionHost>& host, std::string sid, std::string peer,
                                 bool initiator, SessionState state = SessionState::Connecting,
                                 bool relay = false) {
  auto pc = std::make_shared<FakeConnection>();
  auto s = Session::create(host, host->clock(), std::move(sid), std::move(peer), initiator, pc);
  host->sessions().insert(s);
  if (relay) {
    rtc::CandidatePair pair;
    pair.local = rtc::CandidateType::Relay;
    pc->set_selected_pair(pair);
  }
  if (state != SessionState::Connecting) {
    auto ch = FakeChannel::make();
    pc->carry(ch);
    s->attach_channel(ch);
    ch->open();
  }
  if (state == SessionState::Closed) s->close();
  return {s, pc};
}

// A connecting session on a `FakeConnection`, entered in the host's registry.
inline FakeSession make_session(const std::shared_ptr<TestHost>& host, std::string sid, std::string peer,
                                bool initiator) {
  return enter_session(host, std::move(sid), std::move(peer), initiator);
}

struct LinkedSessions {
  FakeSession offering;  // initiator, on the first host
  FakeSession answering; // opened by the peer, on the second host
  std::shared_ptr<FakeChannel> offering_channel;
  std::shared_ptr<FakeChannel> answering_channel;
};

// Two open sessions joined by linked channels. Closing either connection
// reports the channel closed at the other end.
inline LinkedSessions link_sessions(const std::shared_ptr<TestHost>& offering_host,
                                    const std::shared_ptr<TestHost>& answering_host, std::string sid = "sid-1",
                                    std::string offering_device = "device-a",
                                    std::string answering_device = "device-b") {
  LinkedSessions out;
  out.offering = make_session(offering_host, sid, answering_device, true);
  out.answering = make_session(answering_host, sid, offering_device, false);
  out.offering_channel = FakeChannel::make();
  out.answering_channel = FakeChannel::make();
  link_channels(out.offering_channel, out.answering_channel);
  out.offering.connection->carry(out.offering_channel);
  out.answering.connection->carry(out.answering_channel);
  out.offering.session->attach_channel(out.offering_channel);
  out.answering.session->attach_channel(out.answering_channel);
  out.offering.connection->set_state(rtc::PeerConnectionState::Connected);
  out.answering.connection->set_state(rtc::PeerConnectionState::Connected);
  out.offering_channel->open();
  out.answering_channel->open();
  return out;
}

}  // namespace kovalin::session::testing
