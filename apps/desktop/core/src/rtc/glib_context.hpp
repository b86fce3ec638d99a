#pragma once
// The process-wide GLib main-context thread that every libnice agent runs on.
// Shared by reference count: the thread starts with the first user and ends
// when the last reference goes (detached when that happens on itself).
//
// Work handed to the thread passes through a queue of ours under our own
// lock (GLib's locks are invisible to the thread sanitizer), so the
// sanitizer sees every hand-off. The thread itself never waits for another
// thread of rtc, so waiting for it from the connections' loops is safe.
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
  // Queues fn to run on the context thread and returns at once (also when
  // called there). Tasks run in the order they were posted.
  void post(std::function<void()> fn);

 private:
  GlibContext();
  struct Thread;
  GMainContext* context_;
  std::shared_ptr<Thread> thread_;
};

}  // namespace kovalin::rtc
