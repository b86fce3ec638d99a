/*
 * Keeps track of which share is current, how it is being used and when it must stop. A token
 * matches only while its share sits in the slot, so taking a share out turns new requests away
 * even before its server task has ended. Activities and touch() maintain the active count and the
 * last-use time that the idle check reads.
 */
#include "share/state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

#include "common/encoding.hpp"
#include "common/random.hpp"

namespace kovalin::share {

// The timer is set to the latest possible time, so in practice a wait on it ends only by being
// cancelled.
StopSignal::StopSignal(boost::asio::any_io_executor ex)
    : strand_(boost::asio::make_strand(ex)),
      timer_(std::make_shared<boost::asio::steady_timer>(strand_, boost::asio::steady_timer::time_point::max())) {}

void StopSignal::fire() {
  // Only the first call goes on to post a cancel. The posted handler holds the timer itself, so it
  // doesn't depend on the signal still existing.
  if (fired_.exchange(true)) return;
  // The cancel runs on the strand the waiter checks the flag on, so a wait
  // either sees the flag or is registered before the cancel runs.
  boost::asio::post(strand_, [timer = timer_] { timer->cancel(); });
}

boost::asio::awaitable<void> StopSignal::wait() {
  while (!fired_.load()) {
    auto [ec] = co_await timer_->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
    auto state = co_await boost::asio::this_coro::cancellation_state;
    // Leaves when the awaiting operation was cancelled, as when another branch of the server task
    // finished first; otherwise the loop checks the flag again.
    if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
  }
}

void ShareState::touch() {
  if (auto h = host.lock()) last_activity.store(static_cast<std::uint64_t>(h->clock().wall_millis()));
}

std::shared_ptr<ShareState> ShareSlot::replace(std::shared_ptr<ShareState> next) {
  std::lock_guard lock(mutex_);
  // After the swap `next` holds the previous share, or null, and the caller can stop it outside
  // the lock.
  std::swap(current_, next);
  return next;
}

std::shared_ptr<ShareState> ShareSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(current_, nullptr);
}

void ShareSlot::clear_if(const ShareState* share) {
  std::shared_ptr<ShareState> gone;  // released after the lock
  std::lock_guard lock(mutex_);
  if (current_.get() == share) gone = std::exchange(current_, nullptr);
}

bool ShareSlot::is_current(const ShareState* share) const {
  std::lock_guard lock(mutex_);
  return current_.get() == share && share != nullptr;
}

std::shared_ptr<ShareState> ShareSlot::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

ShareActivity::ShareActivity(std::shared_ptr<ShareState> share) : share_(std::move(share)) {
  share_->active.fetch_add(1);
  if (auto h = share_->host.lock()) h->mark_changed();
}

ShareActivity::~ShareActivity() {
  share_->active.fetch_sub(1);
  // The idle period counts from the end of a request, not from its start.
  share_->touch();
  if (auto h = share_->host.lock()) h->mark_changed();
}

std::string make_share_token() {
  std::array<std::uint8_t, 16> bytes;
  random_bytes(bytes);
  return base64url_encode(bytes);
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Collects the differences of all bytes without an early exit, so the time taken doesn't show
  // where the first mismatch is.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

bool share_token_matches(const ShareState& share, std::string_view request_token) {
  auto host = share.host.lock();
  if (!host || !host->share_slot().is_current(&share)) return false;
  return tokens_equal(request_token, share.token);
}

void stop_share(ShareHost& host) {
  if (auto old = host.share_slot().take()) old->stop.fire();
  host.mark_changed();
}

protocol::ShareInfo share_info(const ShareState& share, std::span<const LanAddress> addresses) {
  protocol::ShareInfo info;
  for (const auto& a : addresses)
    info.addresses.push_back(
        {a.label, "http://" + a.address + ":" + std::to_string(share.port) + "/" + share.token + "/"});
  info.name = share.name;
  info.files = static_cast<protocol::FileCount>(share.files.size());
  info.total = share.total;
  info.upload = share.upload;
  // Moves forward with each touch().
  info.expiresAt = static_cast<protocol::Millis>(share.last_activity.load()) + kIdleLimitMs;
  info.downloads = share.downloads.load();
  info.uploads = share.uploads.load();
  info.active = share.active.load();
  return info;
}

}  // namespace kovalin::share
