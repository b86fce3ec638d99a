#pragma once
// Desktop notifications. `Notifier::show` talks to the notification server
// and may block on D-Bus, so callers run it on the blocking pool, one at a
// time. `LibnotifyNotifier` escapes the body when the server reads markup
// in it, so names in it stay text. Failures are values; none is fatal.
#include <mutex>
#include <string>

#include "common/error.hpp"

namespace kovalin::notify {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status show(const std::string& title, const std::string& body) = 0;
};

class LibnotifyNotifier final : public Notifier {
 public:
  // `app_name` labels the notifications; `icon` is an icon name or path.
  LibnotifyNotifier(std::string app_name, std::string icon);
  Status show(const std::string& title, const std::string& body) override;

 private:
  std::mutex mutex_;
  std::string app_name_;
  std::string icon_;
};

// The body as a markup-reading server must get it to show `text` as is.
std::string body_for_server(const std::string& text, bool server_reads_markup);

}  // namespace kovalin::notify
