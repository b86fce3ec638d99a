#pragma once
// One running program per user: an exclusive `flock` on "instance.lock" and
// a Unix-domain socket "instance.sock" beside it, in
// `$XDG_RUNTIME_DIR/kovalin/` (else "instance" in the data folder). The
// folder must be ours and private (0700); the lock is taken before the
// socket is bound, so whoever holds it owns the socket path.
//
// A second start finds the lock taken, connects, sends the one line
// "show\n" and waits for "ok\n" (its start then ends with status 0). The
// running instance answers only peers of its own user (`SO_PEERCRED`) and
// only one short line per connection; anything else closes it.
//
// `claim` blocks for at most a few seconds (a first instance that holds the
// lock but has not bound its socket yet is retried). `InstanceServer` is
// used on the GLib main context given to `serve`, and destroyed there.
#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "common/error.hpp"

namespace kovalin::platform {

std::filesystem::path instance_dir(const std::filesystem::path& data_dir);

// The other instance took the "show" request.
struct HandedOver {};

class InstanceServer {
 public:
  using Claim = std::variant<std::unique_ptr<InstanceServer>, HandedOver>;
  static Result<Claim> claim(const std::filesystem::path& dir);

  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  ~InstanceServer();

  // Starts answering on `context` (null: the default one). `on_show` runs
  // there for every "show" request, before "ok" is sent.
  void serve(GMainContext* context, std::function<void()> on_show);

 private:
  struct Connection;
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket);
  static gboolean on_accept(gint fd, GIOCondition, gpointer self);
  void drop(Connection* c);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_;
  GMainContext* context_ = nullptr;
  GSource* accept_source_ = nullptr;
  std::function<void()> on_show_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace kovalin::platform
