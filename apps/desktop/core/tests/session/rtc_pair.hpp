#pragma once
// Two hosts with real rtc sessions in one process, joined by an in-process
// signal pipe that carries offer, answer and candidates as the signal routes
// would: each host handles its signals one at a time, in arrival order, on
// its runtime; rtc calls that wait go to the blocking pool.
//
// The answering steps here are the test's own stand-in for the program's
// signal handling: an offer creates the answering session (with the data
// channel handler and the answer watchdog), an answer completes the offering
// one, and candidates wait until the remote description is set.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/queue.hpp"
#include "protocol/peer.hpp"
#include "rtc/peer_connection.hpp"
#include "session/peer_connection.hpp"
#include "session/rtc_link.hpp"
#include "support/session_host.hpp"

#if defined(__SANITIZE_THREAD__)
#define KOVALIN_SKIP_WITHOUT_RTC() GTEST_SKIP() << "rtc runs outside ThreadSanitizer (its GLib hand-offs are not seen)"
#else
#define KOVALIN_SKIP_WITHOUT_RTC() (void)0
#endif

namespace kovalin::session::testing {

class SignalEnd {
 public:
  SignalEnd(std::shared_ptr<TestHost> host, std::string id) : host_(std::move(host)), id_(std::move(id)) {
    auto [tx, rx] = engine::make_unbounded_queue<RecordedSignal>();
    tx_.emplace(std::move(tx));
    boost::asio::co_spawn(host_->executor(), handle_loop(std::move(rx)), boost::asio::detached);
  }
  ~SignalEnd() { tx_.reset(); }

  const std::string& id() const { return id_; }
  const std::shared_ptr<TestHost>& host() const { return host_; }
  // A signal from `from` (its `to` field is ignored).
  void deliver(std::string from, RecordedSignal sig) {
    sig.to = std::move(from);  // reused as the sender's id on this side
    if (tx_) tx_->send(std::move(sig));
  }
  int handled() const { return handled_.load(); }

 private:
  boost::asio::awaitable<void> handle_loop(engine::QueueReceiver<RecordedSignal> rx) {
    for (;;) {
      auto sig = co_await rx.recv();
      if (!sig) co_return;
      co_await handle(*sig);
      ++handled_;
    }
  }

  boost::asio::awaitable<void> handle(RecordedSignal sig) {
    const std::string& from = sig.to;
    auto& pool = host_->blocking();
    if (sig.kind == "offer") {
      if (host_->sessions().find(from, sig.sid)) co_return;
      auto made = co_await create_peer_connection(host_, sig.sid, from, false);
      if (!made) co_return;
      auto session = *made;
      auto pc = session->peer_connection()->rtc();
      std::weak_ptr<Session> weak = session;
      const std::string sdp = sig.body.value("sdp", std::string());
      auto answer = co_await pool.run([&]() -> Result<std::string> {
        pc->on_data_channel([weak](std::shared_ptr<rtc::DataChannel> ch) {
          data_channel_handler(weak, std::make_shared<RtcChannel>(std::move(ch)));
        });
        auto offer = rtc::make_session_description(rtc::SdpType::Offer, sdp);
        if (!offer) return fail(offer.error());
        if (auto r = pc->set_remote_description(*offer); !r) return fail(r.error());
        auto answer = pc->create_answer();
        if (!answer) return fail(answer.error());
        if (auto r = pc->set_local_description(*answer); !r) return fail(r.error());
        return answer->sdp;
      });
      if (!answer) {
        session->close();
        co_return;
      }
      co_await flush_candidates(session);
      nlohmann::json body = nlohmann::json::object();  // (g++ 12: no braced json inside a coroutine)
      body["sdp"] = *answer;
      (void)co_await host_->send_signal(from, sig.sid, "answer", std::move(body));
      boost::asio::co_spawn(host_->executor(), answer_watchdog_task(session, session->subscribe()),
                            boost::asio::detached);
    } else if (sig.kind == "answer") {
      auto session = host_->sessions().find(from, sig.sid);
      if (!session || !session->initiator()) co_return;
      auto pc = session->peer_connection()->rtc();
      const std::string sdp = sig.body.value("sdp", std::string());
      (void)co_await pool.run([&]() -> Status {
        auto answer = rtc::make_session_description(rtc::SdpType::Answer, sdp);
        if (!answer) return fail(answer.error());
        return pc->set_remote_description(*answer);
      });
      co_await flush_candidates(session);
    } else if (sig.kind == "ice") {
      auto session = host_->sessions().find(from, sig.sid);
      if (!session) co_return;
      auto wire = protocol::ice_candidate_from_value(sig.body);
      if (!wire) co_return;
      rtc::IceCandidateInit c{wire->candidate, wire->sdpMid, wire->sdpMLineIndex, wire->usernameFragment};
      bool now = false;
      {
        std::lock_guard lock(mutex_);
        auto& key = described_[session.get()];
        now = key;
        if (!now) pending_[session.get()].push_back(std::move(c));
      }
      if (now) {
        auto pc = session->peer_connection()->rtc();
        co_await pool.run([&] { (void)pc->add_remote_candidate(c); });
      }
    }
  }

  boost::asio::awaitable<void> flush_candidates(const std::shared_ptr<Session>& session) {
    std::vector<rtc::IceCandidateInit> held;
    {
      std::lock_guard lock(mutex_);
      described_[session.get()] = true;
      held.swap(pending_[session.get()]);
    }
    auto pc = session->peer_connection()->rtc();
    co_await host_->blocking().run([&] {
      for (const auto& c : held) (void)pc->add_remote_candidate(c);
    });
  }

  std::shared_ptr<TestHost> host_;
  std::string id_;
  std::optional<engine::QueueSender<RecordedSignal>> tx_;
  std::atomic<int> handled_{0};
  std::mutex mutex_;
  std::map<const Session*, bool> described_;
  std::map<const Session*, std::vector<rtc::IceCandidateInit>> pending_;
};

// Two hosts on the machine's clock, gathering on loopback, each signalling
// into the other's end.
struct RtcPair {
  std::shared_ptr<TestHost> a = TestHost::make(2, system_clock());
  std::shared_ptr<TestHost> b = TestHost::make(2, system_clock());
  std::shared_ptr<SignalEnd> a_end = std::make_shared<SignalEnd>(a, "device-a");
  std::shared_ptr<SignalEnd> b_end = std::make_shared<SignalEnd>(b, "device-b");

  explicit RtcPair(std::vector<std::string> host_addresses = {"127.0.0.1"}) {
    for (auto* h : {&a, &b}) (*h)->set_host_addresses(host_addresses);
    std::weak_ptr<SignalEnd> to_b = b_end, to_a = a_end;
    a->on_signal = [to_b](RecordedSignal sig) -> boost::asio::awaitable<bool> {
      auto end = to_b.lock();
      if (!end) co_return false;
      end->deliver("device-a", std::move(sig));
      co_return true;
    };
    b->on_signal = [to_a](RecordedSignal sig) -> boost::asio::awaitable<bool> {
      auto end = to_a.lock();
      if (!end) co_return false;
      end->deliver("device-b", std::move(sig));
      co_return true;
    };
  }
  ~RtcPair() {
    for (auto* h : {&a, &b}) {
      for (auto& s : (*h)->sessions().take_all()) s->close();
    }
    a->stop();
    b->stop();
  }

  // The offering side as the sender opens it: a session, the "kovalin/1"
  // channel, the offer out through the host's signal route.
  Result<std::shared_ptr<Session>> open(std::string sid = "sid-rtc-1") {
    return a->run([](std::shared_ptr<TestHost> host, std::string sid) -> boost::asio::awaitable<Result<std::shared_ptr<Session>>> {
      auto made = co_await create_peer_connection(host, sid, "device-b", true);
      if (!made) co_return made;
      auto session = *made;
      if (auto r = co_await open_offering_channel(session); !r) co_return fail(r.error());
      auto pc = session->peer_connection()->rtc();
      auto offer = co_await host->blocking().run([&]() -> Result<std::string> {
        auto o = pc->create_offer();
        if (!o) return fail(o.error());
        if (auto r = pc->set_local_description(*o); !r) return fail(r.error());
        return o->sdp;
      });
      if (!offer) co_return fail(offer.error());
      nlohmann::json body = nlohmann::json::object();
      body["sdp"] = *offer;
      (void)co_await host->send_signal("device-b", sid, "offer", std::move(body));
      co_return session;
    }(a, std::move(sid)));
  }

  // Opens a session and waits until both sides are open.
  std::pair<std::shared_ptr<Session>, std::shared_ptr<Session>> open_both(std::string sid = "sid-rtc-1") {
    auto offering = open(sid);
    EXPECT_TRUE(offering) << (offering ? "" : offering.error().text());
    if (!offering) return {};
    std::shared_ptr<Session> answering;
    EXPECT_TRUE(wait_until(
        [&] {
          answering = b->sessions().find("device-a", sid);
          return (*offering)->state() == SessionState::Open && answering &&
                 answering->state() == SessionState::Open;
        },
        std::chrono::seconds(20)));
    return {*offering, answering};
  }
};

}  // namespace kovalin::session::testing
