#pragma once
// The process-wide GLib main-context thread that every libnice agent runs on.
// Shared by reference count: the thread starts with the first user and ends
// when the last reference goes (detached when that happens on itself).
#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace kovalin::rtc {

class GlibContext {
 public:
  static std::shared_ptr<GlibContext> acquire();
  ~GlibContext();

  GMainContext* context() const { return context_; }
  bool on_thread() const;
  // Runs fn on the context thread and waits for it (inline when already there).
  void invoke_sync(const std::function<void()>& fn);

 private:
  GlibContext();
  struct Thread;
  GMainContext* context_;
  std::shared_ptr<Thread> thread_;
};

}  // namespace kovalin::rtc
