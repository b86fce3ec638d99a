#pragma once
// The registry of live sessions, keyed by (peer device, sid): a sid is only
// unique together with the peer that uses it, so one peer can never replace
// or shadow another's session by reusing its sid.
//
// Locks: one mutex (rank `sessions`), held only for map operations and the
// scans passed to `with`; never across a wait. `Session::close` takes it, so
// a scan must collect the sessions it wants to close and close them after
// `with` returns.
#include <chrono>
#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/lock_rank.hpp"

namespace kovalin::session {

class Session;

struct SessionKey {
  std::string peer;
  std::string sid;
  auto operator<=>(const SessionKey&) const = default;
};

using SessionMap = std::map<SessionKey, std::shared_ptr<Session>, std::less<>>;

class SessionRegistry {
 public:
  // Enters the session under (its peer, its sid). A session already under
  // that key is replaced without being closed and returned.
  std::shared_ptr<Session> insert(std::shared_ptr<Session> session);
  std::shared_ptr<Session> find(std::string_view peer, std::string_view sid) const;
  // Removes the entry of the session's key only when it holds this session.
  void remove(const Session& session);
  // Empties the registry and returns what it held.
  std::vector<std::shared_ptr<Session>> take_all();
  std::vector<std::shared_ptr<Session>> all() const;
  std::size_t size() const;

  template <class F>
  decltype(auto) with(F&& f) const {
    return map_.with([&](const SessionMap& m) -> decltype(auto) { return std::forward<F>(f)(m); });
  }

 private:
  engine::Guarded<SessionMap> map_{engine::LockRank::sessions};
};

// The sessions of the map to close for idleness: opened by this device, open,
// and idle for more than 60 s. Run under the registry's lock (`with`).
std::vector<std::shared_ptr<Session>> idle_outgoing_sessions(const SessionMap& sessions);
inline constexpr std::chrono::seconds kIdleSessionLimit{60};

// `start` plus the sessions of the map that `peer` opened (this device is not
// their initiator).
std::size_t count_open_sessions_for_peer(const SessionMap& sessions, std::size_t start, std::string_view peer);

}  // namespace kovalin::session
