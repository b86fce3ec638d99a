#pragma once
// The running LAN web share: its state, the slot that makes one share
// current, the scope object of one request, and the host the share runs in.
//
// Contract
//   - `ShareState` is built once per share and shared by reference count by
//     the slot, the server task and every request in flight. Only
//     `last_activity`, the three counters and the stop signal change after
//     it is built; they are atomics, so no lock guards them.
//   - `ShareSlot` holds at most one current share under its own lock (rank
//     `share`), held only to swap or compare the reference, never across a
//     wait or a call out of this module.
//   - `ShareHost` is everything the share needs of the program around it
//     (settings, clock, executors, addresses, free space, the history). The
//     share keeps only a weak reference to it, so a share never keeps its
//     host alive; once the host is gone every request answers 404.
//   - `StopSignal` is one-shot and remembered: a wait that starts after
//     `fire` returns at once.
//   Nothing here fails; nothing throws. This header stands alone (no
//   library to link), so the engine can keep the slot and build the UI's
//   view without depending on the server.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "protocol/settings.hpp"
#include "protocol/ui_views.hpp"
#include "runtime/lock_rank.hpp"

namespace kovalin::share {

// A share idles out this long after its last sign of use.
inline constexpr std::int64_t kIdleLimitMs = 3'600'000;

struct SharedFile {
  std::string name;             // relative path, "/" between segments
  std::filesystem::path path;   // where it lives here
  std::uint64_t size = 0;       // as collected at the start
  std::uint64_t mtime = 0;      // ms since 1970, as collected
};

// One usable IPv4 address of this machine: the interface's name (or "LAN")
// and the address in dotted decimal.
struct LanAddress {
  std::string label;
  std::string address;
};

// A finished browser upload, for the history and the notice.
struct BrowserUpload {
  std::string id;                  // 32 lower-case hex digits
  std::string file_name;           // final name in the receive folder
  std::filesystem::path path;      // final path
  std::filesystem::path folder;    // the receive folder
  std::uint64_t bytes = 0;
  std::int64_t started_ms = 0;
  std::int64_t completed_ms = 0;
  std::int64_t modified_ms = 0;
};

class ShareSlot;

class ShareHost {
 public:
  virtual ~ShareHost() = default;
  // The runtime every share task and connection runs on.
  virtual boost::asio::any_io_executor executor() const = 0;
  // Queues file work on the blocking pool; false when the pool has ended.
  virtual bool post_blocking(std::move_only_function<void()> job) = 0;
  virtual const Clock& clock() const = 0;
  // A fresh copy of the settings.
  virtual protocol::Settings settings() const = 0;
  virtual void mark_changed() = 0;
  virtual std::vector<LanAddress> lan_addresses() = 0;
  virtual ShareSlot& share_slot() = 0;
  // Free bytes for the caller on the volume of `path`, none when unknown.
  virtual std::optional<std::uint64_t> available_space(const std::filesystem::path& path) = 0;
  // Writes the history record of a finished upload, keeps its transfer
  // handle, announces it and bumps the history revision.
  virtual Status record_upload(const BrowserUpload& upload) = 0;
};

class StopSignal {
 public:
  explicit StopSignal(boost::asio::any_io_executor ex)
      : strand_(boost::asio::make_strand(ex)),
        // On the plain executor: every wait and cancel runs on the strand
        // anyway, and a strand-wrapped executor must not be dropped on
        // whatever thread lets the share go last.
        timer_(std::make_shared<boost::asio::steady_timer>(ex, boost::asio::steady_timer::time_point::max())) {}
  // Safe from any thread, any number of times.
  void fire() {
    if (fired_.exchange(true)) return;
    // The cancel runs on the strand the waiter checks the flag on, so a
    // wait either sees the flag or is registered before the cancel runs.
    boost::asio::post(strand_, [timer = timer_] { timer->cancel(); });
  }
  bool fired() const { return fired_.load(); }
  // Returns once fired; cancellable through the coroutine's slot. Must be
  // awaited on `strand()`.
  boost::asio::awaitable<void> wait() {
    while (!fired_.load()) {
      auto [ec] = co_await timer_->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)ec;
      auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
    }
  }
  const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::atomic<bool> fired_{false};
};

struct ShareState {
  ShareState(std::weak_ptr<ShareHost> host, boost::asio::any_io_executor ex) : host(std::move(host)), stop(ex) {}

  std::string token;
  std::vector<SharedFile> files;
  std::vector<std::string> folders;
  std::string name;
  std::weak_ptr<ShareHost> host;
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> last_activity{0};
  StopSignal stop;
  std::atomic<std::uint32_t> downloads{0};
  std::atomic<std::uint32_t> uploads{0};
  std::atomic<std::uint32_t> active{0};
  std::uint16_t port = 0;
  bool upload = false;

  // Sets `last_activity` to the host's wall clock now.
  void touch() {
    if (auto h = host.lock()) last_activity.store(static_cast<std::uint64_t>(h->clock().wall_millis()));
  }
};

class ShareSlot {
 public:
  // Makes `next` current; yields the share it replaced (or null).
  std::shared_ptr<ShareState> replace(std::shared_ptr<ShareState> next) {
    slot_.with([&](std::shared_ptr<ShareState>& current) { std::swap(current, next); });
    return next;
  }
  // Empties the slot; yields what was in it.
  std::shared_ptr<ShareState> take() {
    return slot_.with([](std::shared_ptr<ShareState>& current) { return std::exchange(current, nullptr); });
  }
  // Empties the slot only when `share` is current.
  void clear_if(const ShareState* share) {
    std::shared_ptr<ShareState> gone = slot_.with([&](std::shared_ptr<ShareState>& current) {
      return current.get() == share ? std::exchange(current, nullptr) : nullptr;
    });  // released after the lock
  }
  bool is_current(const ShareState* share) const {
    return slot_.with([&](const std::shared_ptr<ShareState>& current) { return share && current.get() == share; });
  }
  std::shared_ptr<ShareState> current() const {
    return slot_.with([](const std::shared_ptr<ShareState>& current) { return current; });
  }

 private:
  engine::Guarded<std::shared_ptr<ShareState>> slot_{engine::LockRank::share};
};

inline bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// True when `share` is current and `request_token` equals its token: the
// length first, then every byte, with no early exit.
inline bool share_token_matches(const ShareState& share, std::string_view request_token) {
  auto host = share.host.lock();
  if (!host || !host->share_slot().is_current(&share)) return false;
  return tokens_equal(request_token, share.token);
}

// Takes the current share out of the slot, fires its stop signal and marks
// the UI state changed. Without a share it only marks the state changed.
inline void stop_share(ShareHost& host) {
  if (auto old = host.share_slot().take()) old->stop.fire();
  host.mark_changed();
}

// The UI's view of a share: one address per `addresses` entry.
inline protocol::ShareInfo share_info(const ShareState& share, std::span<const LanAddress> addresses) {
  protocol::ShareInfo info;
  for (const auto& a : addresses)
    info.addresses.push_back(
        {a.label, "http://" + a.address + ":" + std::to_string(share.port) + "/" + share.token + "/"});
  info.name = share.name;
  info.files = static_cast<protocol::FileCount>(share.files.size());
  info.total = share.total;
  info.upload = share.upload;
  info.expiresAt = static_cast<protocol::Millis>(share.last_activity.load()) + kIdleLimitMs;
  info.downloads = share.downloads.load();
  info.uploads = share.uploads.load();
  info.active = share.active.load();
  return info;
}

}  // namespace kovalin::share
