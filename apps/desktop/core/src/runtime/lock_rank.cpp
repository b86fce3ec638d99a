/*
 * Gives ranks their printable names and, with KOVALIN_DEBUG_LOCKS, tracks the ranks each thread
 * holds. The ranked locks call acquire before they block on the mutex, so a wrong order aborts
 * with a message instead of deadlocking, and release after unlocking.
 */
#include "runtime/lock_rank.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kovalin::engine {

const char* lock_rank_name(LockRank r) {
  switch (r) {
    case LockRank::settings_update: return "settings_update";
    case LockRank::settings: return "settings";
    case LockRank::trusted: return "trusted";
    case LockRank::online: return "online";
    case LockRank::nearby: return "nearby";
    case LockRank::lan_routes: return "lan_routes";
    case LockRank::lan_dialing: return "lan_dialing";
    case LockRank::signaling_tx: return "signaling_tx";
    case LockRank::ice_servers: return "ice_servers";
    case LockRank::sessions: return "sessions";
    case LockRank::session_state: return "session_state";
    case LockRank::peer_locks: return "peer_locks";
    case LockRank::pairing: return "pairing";
    case LockRank::transfers: return "transfers";
    case LockRank::transfer_handle: return "transfer_handle";
    case LockRank::approvals: return "approvals";
    case LockRank::approved_peers: return "approved_peers";
    case LockRank::staged: return "staged";
    case LockRank::share: return "share";
    case LockRank::rules: return "rules";
    case LockRank::signaling_status: return "signaling_status";
    case LockRank::lan_status: return "lan_status";
    case LockRank::db: return "db";
  }
  return "?";
}

#ifdef KOVALIN_DEBUG_LOCKS
namespace lock_debug {
namespace {
// Per thread, so it needs no lock itself. It stays in ascending order, because acquire only
// appends a rank above all those held.
thread_local std::vector<LockRank> held;

[[noreturn]] void die(const char* what, LockRank a, LockRank b) {
  std::fprintf(stderr, "lock order violated: %s %s while holding %s\n", what, lock_rank_name(a),
               lock_rank_name(b));
  std::abort();
}
}  // namespace

void acquire(LockRank r) {
  for (LockRank h : held) {
    // Equal ranks fail too, shared locks included: holding sessions (60), a thread may take
    // session_state (61), but not online (30) or a second sessions lock.
    if (static_cast<int>(h) >= static_cast<int>(r)) die("taking", r, h);
  }
  held.push_back(r);
}

void release(LockRank r) {
  auto it = std::find(held.rbegin(), held.rend(), r);
  // Locks may be released in any order. A reverse iterator's base() is one past its element, hence
  // the std::next before erasing.
  if (it != held.rend()) held.erase(std::next(it).base());
}

void assert_none_held(const char* where) {
  if (held.empty()) return;
  std::fprintf(stderr, "lock %s held across %s\n", lock_rank_name(held.back()), where);
  std::abort();
}
}  // namespace lock_debug
#endif

}  // namespace kovalin::engine
