#pragma once
// Engines that pair inside one test process: a stand-in signaling server
// that assigns codes, matches joiners and relays step messages with "from",
// and in-process LAN links. Everything sent is queued and delivered only by
// `pump`, on the test thread, so a test sees the exchange step by step and a
// scripted relay can drop, change or inject messages.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/temp_dir.hpp"
#include "engine/engine.hpp"
#include "runtime/notify.hpp"
#include "pairing/service.hpp"
#include "pairing/transport.hpp"
#include "protocol/strict_json.hpp"

namespace kovalin::pairing::testing {

using engine::Engine;
using nlohmann::json;

class Network {
 public:
  void post(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(f));
  }
  // Delivers until nothing is queued.
  void pump() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        f = std::move(queue_.front());
        queue_.pop_front();
      }
      f();
    }
  }
  void clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }

  void add_engine(const std::shared_ptr<Engine>& e) { engines_[e->identity().id] = e; }

  // ---- the signaling server
  // Sees every message a device sends to the server; false drops it.
  std::function<bool(const std::string& from, json& msg)> tamper;
  std::vector<std::pair<std::string, json>> server_log;

  void to_server(std::string from, json msg) {
    post([this, from = std::move(from), msg = std::move(msg)]() mutable { serve(from, std::move(msg)); });
  }
  void to_device(const std::string& id, json msg) {
    post([this, id, msg = std::move(msg)] {
      if (auto e = engine(id)) e->pairing().handle_pair_message(msg);
    });
  }

  std::shared_ptr<Engine> engine(const std::string& id) {
    auto it = engines_.find(id);
    return it == engines_.end() ? nullptr : it->second.lock();
  }

 private:
  void serve(const std::string& from, json msg) {
    server_log.emplace_back(from, msg);
    if (tamper && !tamper(from, msg)) return;
    const std::string t = msg.value("t", "");
    if (t == "pair-create") {
      const std::string code = fmt::format("{:06}", 424242 + codes_.size());
      codes_[code] = {from, msg.value("commit", "")};
      to_device(from, {{"t", "pair-code"}, {"code", code}});
    } else if (t == "pair-join") {
      auto it = codes_.find(msg.value("code", ""));
      if (it == codes_.end()) {
        to_device(from, {{"t", "error"}, {"code", "pair-invalid"}});
        return;
      }
      auto [creator, commit] = it->second;
      codes_.erase(it);
      auto c = engine(creator);
      auto j = engine(from);
      to_device(creator, {{"t", "pair-request"}, {"peer", protocol::write_peer_info(j->self_info())}});
      to_device(from, {{"t", "pair-found"}, {"peer", protocol::write_peer_info(c->self_info())}, {"commit", commit}});
    } else if (t == "pair-msg") {
      to_device(msg.value("to", ""), {{"t", "pair-msg"}, {"from", from}, {"data", msg["data"]}});
    } else if (t == "pair-cancel") {
      std::erase_if(codes_, [&](const auto& kv) { return kv.second.first == from; });
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, std::weak_ptr<Engine>> engines_;
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> creator, commit
};

// One side of an in-process LAN link.
class LinkEnd final : public LanLink {
 public:
  explicit LinkEnd(Network& net) : net_(net) {}
  void send(std::string text) override {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      sent_.push_back(text);
    }
    net_.post([this, text = std::move(text)] {
      auto to = peer_engine.lock();
      auto back = peer_end.lock();
      auto value = protocol::parse_generic(text);
      if (to && back && value) to->pairing().handle_pairing(*value, back);
    });
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

  std::weak_ptr<Engine> peer_engine;
  std::weak_ptr<LanLink> peer_end;

 private:
  Network& net_;
  std::mutex mutex_;
  bool ended_ = false;
  std::vector<std::string> sent_;
};

class TestTransport final : public PairingTransport {
 public:
  explicit TestTransport(Network& net) : net_(net) {}

  bool queue_signaling_message(json message) override {
    if (!signaling_up.load()) return false;
    net_.to_server(id, std::move(message));
    return true;
  }
  boost::asio::awaitable<LinkHandle> lan_route_to_peer(std::string device_id) override {
    auto g = gate();
    route_requests.fetch_add(1);
    if (g) co_await g->wait();
    std::lock_guard lock(mutex_);
    auto it = routes_.find(device_id);
    co_return it == routes_.end() ? nullptr : it->second;
  }

  void set_route(const std::string& device_id, LinkHandle link) {
    std::lock_guard lock(mutex_);
    routes_[device_id] = std::move(link);
  }
  // While set, every route request waits for one notification.
  void set_gate(std::shared_ptr<engine::Notify> g) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(g);
  }

  std::string id;
  std::atomic<bool> signaling_up{true};
  std::atomic<int> route_requests{0};

 private:
  std::shared_ptr<engine::Notify> gate() {
    std::lock_guard lock(mutex_);
    return gate_;
  }
  Network& net_;
  std::mutex mutex_;
  std::map<std::string, LinkHandle> routes_;
  std::shared_ptr<engine::Notify> gate_;
};

struct Device {
  std::shared_ptr<TestTransport> transport;
  std::shared_ptr<Engine> engine;
  engine::Broadcast<engine::EngineEvent>::Receiver events;

  const std::string& id() const { return engine->identity().id; }
  protocol::PairingView view() const {
    auto v = engine->pairing_view();
    if (!v) throw std::runtime_error("no pairing session");
    return *v;
  }
  std::vector<engine::EngineEvent> drain_events() {
    std::vector<engine::EngineEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

class PairingNet : public ::testing::Test {
 public:
  ~PairingNet() override {
    net_.clear();
    devices_.clear();
    runtime_.reset();
  }

  Device& add_device(const std::string& name) {
    engine::EngineConfig config;
    const std::string dir = fmt::format("{}-{}", name, devices_.size());
    config.data_dir = root_ / dir;
    config.default_receive_dir = root_ / (dir + "-received");
    config.default_device_name = name;
    config.pairing_web_address = "https://pair.example/";
    auto transport = std::make_shared<TestTransport>(net_);
    auto made = Engine::create(config, *runtime_, engine::EngineDeps{clock_, nullptr, false, transport});
    if (!made) throw std::runtime_error("engine: " + made.error().text());
    auto e = std::move(*made);
    transport->id = e->identity().id;
    net_.add_engine(e);
    auto rx = e->subscribe();
    devices_.push_back(std::make_unique<Device>(Device{transport, e, std::move(rx)}));
    return *devices_.back();
  }

  // A LAN link between two devices, each end known to the other as its
  // route; returns the ends (a's, b's).
  std::pair<std::shared_ptr<LinkEnd>, std::shared_ptr<LinkEnd>> connect(Device& a, Device& b) {
    auto ea = std::make_shared<LinkEnd>(net_);
    auto eb = std::make_shared<LinkEnd>(net_);
    ea->peer_engine = b.engine;
    ea->peer_end = eb;
    eb->peer_engine = a.engine;
    eb->peer_end = ea;
    a.transport->set_route(b.id(), ea);
    b.transport->set_route(a.id(), eb);
    return {ea, eb};
  }
  // Enters `peer` into `d`'s nearby map.
  static void see_nearby(Device& d, Device& peer) {
    d.engine->set_nearby(engine::NearbyPeer{peer.id(), "near", "desktop", "Linux", {}, 0});
  }

  // Runs a coroutine on the runtime and waits for it.
  void run(boost::asio::awaitable<void> a) {
    std::promise<void> done;
    boost::asio::co_spawn(runtime_->executor(), std::move(a), [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
  }

  // Pumps the network and, while the pairing search sleeps, moves the fake
  // clock on by `step_ms`, until `until` holds or `max_ms` of fake time passed.
  bool pump_until(const std::function<bool()>& until, std::int64_t max_ms = 0, std::int64_t step_ms = 50) {
    std::int64_t passed = 0;
    int idle = 0;
    for (;;) {
      net_.pump();
      if (until()) return true;
      if (clock_->sleepers() > 0) {
        if (passed >= max_ms) return false;
        clock_->advance(step_ms);
        passed += step_ms;
        idle = 0;
        // A woken sleeper stays listed until its task runs on, and the task
        // may be asleep again before we look: give it a moment either way.
        for (int i = 0; i < 100 && clock_->sleepers() > 0; ++i)
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        continue;
      }
      // Nothing sleeps on the clock: a task may still be on its way there.
      if (++idle > 2000) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  static bool stage_is(const Device& d, std::string_view stage) {
    auto v = d.engine->pairing_view();
    return v && v->stage == stage;
  }

  kovalin::testing::TempDir dir_{"kovalin-pairing"};
  std::filesystem::path root_ = dir_.path();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<engine::Runtime> runtime_ = std::make_unique<engine::Runtime>(2, 4);
  Network net_;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace kovalin::pairing::testing
