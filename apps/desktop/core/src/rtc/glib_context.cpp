#include "rtc/glib_context.hpp"

#include <glib.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kovalin::rtc {

struct GlibContext::Thread {
  GMainLoop* loop = nullptr;
  std::thread thread;
  ~Thread() { g_main_loop_unref(loop); }
};

GlibContext::GlibContext() : context_(g_main_context_new()), thread_(std::make_shared<Thread>()) {
  thread_->loop = g_main_loop_new(context_, FALSE);
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  thread_->thread = std::thread([t = thread_, ctx = g_main_context_ref(context_), &m, &cv, &running] {
    pthread_setname_np(pthread_self(), "rtc-glib");
    g_main_context_push_thread_default(ctx);
    {
      // Notify under the lock: the waiter owns m and cv and returns as soon as it sees the flag.
      std::lock_guard lock(m);
      running = true;
      cv.notify_one();
    }
    g_main_loop_run(t->loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return running; });
}

GlibContext::~GlibContext() {
  g_main_loop_quit(thread_->loop);
  g_main_context_wakeup(context_);
  if (thread_->thread.get_id() == std::this_thread::get_id()) thread_->thread.detach();
  else thread_->thread.join();
  g_main_context_unref(context_);
}

std::shared_ptr<GlibContext> GlibContext::acquire() {
  static std::mutex mutex;
  static std::weak_ptr<GlibContext> current;
  std::lock_guard lock(mutex);
  if (auto c = current.lock()) return c;
  std::shared_ptr<GlibContext> c(new GlibContext());
  current = c;
  return c;
}

bool GlibContext::on_thread() const { return thread_->thread.get_id() == std::this_thread::get_id(); }

void GlibContext::invoke_sync(const std::function<void()>& fn) {
  if (on_thread()) {
    fn();
    return;
  }
  struct Call {
    const std::function<void()>* fn = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } call;
  {
    // Handed over under our own lock, so the hand-off through GLib's queue is
    // also visible to the thread sanitizer (GLib itself is not instrumented).
    std::lock_guard lock(call.m);
    call.fn = &fn;
  }
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        const std::function<void()>* f = nullptr;
        {
          std::lock_guard lock(c->m);
          f = c->fn;
        }
        (*f)();
        // Notify under the lock: the waiter destroys *c as soon as it sees done.
        std::lock_guard lock(c->m);
        c->done = true;
        c->cv.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.m);
  call.cv.wait(lock, [&] { return call.done; });
}

}  // namespace kovalin::rtc
