#include "engine/presence.hpp"

namespace kovalin::engine {

std::size_t count_open_sessions_for_peer(const SessionMap& sessions, std::string_view peer_id) {
  std::size_t n = 0;
  for (const auto& [id, s] : sessions) {
    if (s->peer_id() == peer_id && !s->initiator() && s->state() != SessionState::closed) ++n;
  }
  return n;
}

}  // namespace kovalin::engine
