#pragma once
// Ranked locks of the engine. Every engine part has its own lock; where two
// are held together they are taken in rank order (lower first):
//   online before nearby; sessions before a session's own state lock;
//   transfers before a transfer handle's mutex; rules before
//   signaling_status before lan_status; the database connection last. The
//   settings-update mutex comes first: it is held across a whole update.
// No engine lock is held across a co_await, a pool hop or a timer.
//
// With KOVALIN_DEBUG_LOCKS (Debug builds) every thread keeps the ranks it
// holds: taking a lock whose rank is not above every held rank aborts with
// both ranks named, and `assert_no_locks_held` (called by every channel wait,
// sleep and pool hop) aborts when a lock is still held. In other builds the
// checks compile to nothing and the locks are plain std mutexes.
//
// A holder that throws releases its lock through RAII; nothing is poisoned.
#include <mutex>
#include <shared_mutex>

namespace kovalin::engine {

enum class LockRank : int {
  settings_update = 5,
  settings = 10,
  trusted = 20,
  online = 30,
  nearby = 31,
  lan_routes = 40,
  lan_dialing = 41,
  signaling_tx = 50,
  ice_servers = 51,
  sessions = 60,
  session_state = 61,
  peer_locks = 70,
  pairing = 80,
  transfers = 90,
  transfer_handle = 91,
  approvals = 100,
  approved_peers = 101,
  staged = 110,
  share = 120,
  rules = 130,
  signaling_status = 131,
  lan_status = 132,
  db = 200,
};

const char* lock_rank_name(LockRank r);

namespace lock_debug {
#ifdef KOVALIN_DEBUG_LOCKS
void acquire(LockRank r);
void release(LockRank r);
void assert_none_held(const char* where);
#else
inline void acquire(LockRank) {}
inline void release(LockRank) {}
inline void assert_none_held(const char*) {}
#endif
}  // namespace lock_debug

inline void assert_no_locks_held(const char* where) { lock_debug::assert_none_held(where); }

// A lock of type M with a rank: every taking and release passes the checks.
template <class M>
class Ranked {
 public:
  explicit Ranked(LockRank rank) : rank_(rank) {}
  Ranked(const Ranked&) = delete;
  Ranked& operator=(const Ranked&) = delete;

  void lock() {
    lock_debug::acquire(rank_);
    mutex_.lock();
  }
  void unlock() {
    mutex_.unlock();
    lock_debug::release(rank_);
  }
  LockRank rank() const { return rank_; }

 protected:
  M mutex_;
  LockRank rank_;
};

// A mutex with a rank; use with std::lock_guard / std::unique_lock.
class RankedMutex : public Ranked<std::mutex> {
 public:
  using Ranked::Ranked;
};

// A read-write lock with a rank; use with std::shared_lock / std::unique_lock.
class RankedSharedMutex : public Ranked<std::shared_mutex> {
 public:
  using Ranked::Ranked;

  void lock_shared() {
    lock_debug::acquire(rank_);
    mutex_.lock_shared();
  }
  void unlock_shared() {
    mutex_.unlock_shared();
    lock_debug::release(rank_);
  }
};

// A value under its own ranked mutex. `with` runs a function on the value
// with the lock held and returns its result.
template <class T, class M = RankedMutex>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(LockRank rank, A&&... a) : mutex_(rank), value_(std::forward<A>(a)...) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable M mutex_;
  T value_;
};

}  // namespace kovalin::engine
