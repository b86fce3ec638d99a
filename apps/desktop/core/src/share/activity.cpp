/*
 * Pairs one increment of `active` on construction with one decrement on destruction, each followed
 * by a change notice while the host still exists, and makes tokens by encoding 16 random bytes.
 */
#include "share/activity.hpp"

#include <array>

#include "common/encoding.hpp"
#include "common/random.hpp"

namespace kovalin::share {

ShareActivity::ShareActivity(std::shared_ptr<ShareState> share) : share_(std::move(share)) {
  share_->active.fetch_add(1);
  if (auto h = share_->host.lock()) h->mark_changed();
}

ShareActivity::~ShareActivity() {
  share_->active.fetch_sub(1);
  share_->touch();
  if (auto h = share_->host.lock()) h->mark_changed();
}

std::string make_share_token() {
  std::array<std::uint8_t, 16> bytes;
  random_bytes(bytes);
  return base64url_encode(bytes);
}

}  // namespace kovalin::share
