#pragma once
// The bookkeeping every share request shares: the scope object of one
// request in progress and the share token. No locks; nothing fails.
#include <memory>
#include <string>

#include "share/state.hpp"

namespace kovalin::share {

// Marks one request in progress: `active` up and the UI told on creation;
// `active` down, `last_activity` now and the UI told when dropped.
class ShareActivity {
 public:
  explicit ShareActivity(std::shared_ptr<ShareState> share);
  ~ShareActivity();
  ShareActivity(const ShareActivity&) = delete;
  ShareActivity& operator=(const ShareActivity&) = delete;

 private:
  std::shared_ptr<ShareState> share_;
};

// 22 characters of URL-safe Base64 over 16 random bytes.
std::string make_share_token();

}  // namespace kovalin::share
