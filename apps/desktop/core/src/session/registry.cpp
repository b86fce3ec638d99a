/*
 * Keeps the map from (peer, sid) to live sessions behind one lock. Sessions enter through `insert`
 * and leave through `remove`, which `Session::close` calls, or all together through `take_all`.
 * Displaced or removed pointers are handed out of the locked section, so a session's last
 * reference is not dropped under the lock. The two free functions scan a map the caller has
 * already locked.
 */
#include "session/registry.hpp"

#include "session/session.hpp"

namespace kovalin::session {

std::shared_ptr<Session> SessionRegistry::insert(std::shared_ptr<Session> session) {
  SessionKey key{session->peer_device(), session->sid()};
  return map_.with([&](SessionMap& m) -> std::shared_ptr<Session> {
    // `session` is passed as a copy because it is still needed below when the key is taken.
    auto [it, inserted] = m.try_emplace(std::move(key), session);
    if (inserted) return nullptr;
    auto old = std::move(it->second);
    it->second = std::move(session);
    return old;
  });
}

std::shared_ptr<Session> SessionRegistry::find(std::string_view peer, std::string_view sid) const {
  return map_.with([&](const SessionMap& m) -> std::shared_ptr<Session> {
    auto it = m.find(SessionKey{std::string(peer), std::string(sid)});
    return it == m.end() ? nullptr : it->second;
  });
}

void SessionRegistry::remove(const Session& session) {
  // The released entry may be the last owner: drop it after the lock.
  std::shared_ptr<Session> removed = map_.with([&](SessionMap& m) -> std::shared_ptr<Session> {
    auto it = m.find(SessionKey{session.peer_device(), session.sid()});
    // Compares identity, not just the key: if B replaced A under the same key, A's later close
    // must leave B registered.
    if (it == m.end() || it->second.get() != &session) return nullptr;
    auto out = std::move(it->second);
    m.erase(it);
    return out;
  });
}

std::vector<std::shared_ptr<Session>> SessionRegistry::take_all() {
  SessionMap taken = map_.with([](SessionMap& m) { return std::exchange(m, {}); });
  std::vector<std::shared_ptr<Session>> out;
  out.reserve(taken.size());
  for (auto& [key, s] : taken) out.push_back(std::move(s));
  return out;
}

std::vector<std::shared_ptr<Session>> SessionRegistry::all() const {
  return map_.with([](const SessionMap& m) {
    std::vector<std::shared_ptr<Session>> out;
    out.reserve(m.size());
    for (const auto& [key, s] : m) out.push_back(s);
    return out;
  });
}

std::size_t SessionRegistry::size() const {
  return map_.with([](const SessionMap& m) { return m.size(); });
}

std::vector<std::shared_ptr<Session>> idle_outgoing_sessions(const SessionMap& sessions) {
  std::vector<std::shared_ptr<Session>> out;
  for (const auto& [key, s] : sessions) {
    // `idle_for` is zero while a stream exists, so a running transfer is not collected; exactly 60
    // s idle is not enough either.
    if (s->initiator() && s->state() == SessionState::Open && s->idle_for() > kIdleSessionLimit) out.push_back(s);
  }
  return out;
}

std::size_t count_open_sessions_for_peer(const SessionMap& sessions, std::size_t start, std::string_view peer) {
  for (const auto& [key, s] : sessions) {
    // State is not checked, so connecting sessions count too: `start` 1 plus two sessions opened
    // by `peer` gives 3.
    if (s->peer_device() == peer && !s->initiator()) ++start;
  }
  return start;
}

}  // namespace kovalin::session
