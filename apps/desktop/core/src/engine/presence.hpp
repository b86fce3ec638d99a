#pragma once
// Records of the engine's presence and session parts whose inner working
// belongs to the LAN, signaling and session code: only what the engine's own
// operations read or change is here.
//
// `Session`: one peer session. Its state sits under its own read-write lock
// (ranked after the engine's `sessions` mutex). `close` runs once: it marks
// the session closed, wakes its waiters, removes it from the map it was
// entered in and hands the peer connection's closing to the hook the
// session code installed. It never fails and takes no engine lock but the
// map's, which it releases before running the hook.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/lock_rank.hpp"
#include "runtime/queue.hpp"
#include "runtime/watch.hpp"
#include "protocol/ice_server.hpp"

namespace kovalin::engine {

// A device found on the LAN, texts as announced after display-text cleaning.
struct NearbyPeer {
  std::string id;
  std::string name;
  std::string type;
  std::string os;
  std::vector<std::string> addresses;  // "host:port"
  std::int64_t seen_at = 0;
};

// Outbound text messages of one live LAN link.
using LanRoute = QueueSender<std::string>;
using LanRouteMap = std::unordered_map<std::string, LanRoute>;

// One ICE server the signaling server handed out.
using IceServer = protocol::IceServer;

enum class SessionState : std::uint8_t { connecting, open, closed };

class Session;
using SessionMap = std::unordered_map<std::string, std::shared_ptr<Session>>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::string id, std::string peer_id, bool initiator)
      : id_(std::move(id)), peer_id_(std::move(peer_id)), initiator_(initiator) {}

  const std::string& id() const { return id_; }
  const std::string& peer_id() const { return peer_id_; }
  // True when this device opened the session.
  bool initiator() const { return initiator_; }
  bool relay() const { return relay_.load(); }
  void set_relay(bool on) { relay_.store(on); }

  SessionState state() const {
    std::shared_lock lock(state_mutex_);
    return state_;
  }
  void set_state(SessionState s) {
    {
      std::unique_lock lock(state_mutex_);
      if (state_ == SessionState::closed) return;
      state_ = s;
    }
    changed_.send(static_cast<std::uint8_t>(s));
  }
  // Waiters on the session's state (closing wakes them).
  Watch<std::uint8_t>::Receiver subscribe() { return changed_.subscribe(); }

  // The session code's part of closing: the peer connection, per-transfer
  // inboxes. Runs once, outside every engine lock.
  void set_close_hook(std::function<void()> hook) {
    std::unique_lock lock(state_mutex_);
    close_hook_ = std::move(hook);
  }

  // How `close` takes the session out of the registry it was entered in.
  void set_leave(std::function<void(const Session&)> leave) {
    std::unique_lock lock(state_mutex_);
    leave_ = std::move(leave);
  }

  void close() {
    auto self = weak_from_this().lock();  // leaving the map must not end us mid-call
    std::function<void()> hook;
    std::function<void(const Session&)> leave;
    {
      std::unique_lock lock(state_mutex_);
      if (state_ == SessionState::closed) return;
      state_ = SessionState::closed;
      hook = std::move(close_hook_);
      leave = std::move(leave_);
    }
    changed_.send(static_cast<std::uint8_t>(SessionState::closed));
    if (leave) leave(*this);
    if (hook) hook();
  }

 private:
  const std::string id_;
  const std::string peer_id_;
  const bool initiator_;
  std::atomic<bool> relay_{false};
  mutable RankedSharedMutex state_mutex_{LockRank::session_state};
  SessionState state_ = SessionState::connecting;
  std::function<void()> close_hook_;
  Watch<std::uint8_t> changed_{0};
  std::function<void(const Session&)> leave_;
};

// Sessions with `peer_id` that the peer opened (this device is not their
// initiator) and that are not closed.
std::size_t count_open_sessions_for_peer(const SessionMap& sessions, std::string_view peer_id);

}  // namespace kovalin::engine
