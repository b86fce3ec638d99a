#include "rtc/glib_context.hpp"

#include <glib.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kovalin::rtc {

// Built before the thread starts and kept by it while its loop runs, so the
// thread may read it without further hand-off.
struct GlibContext::Thread {
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::mutex posted_mutex;
  std::deque<std::function<void()>> posted;  // under posted_mutex
  ~Thread() { g_main_loop_unref(loop); }

  // One idle source per posted task; each runs the oldest task.
  static gboolean run_one(gpointer data) {
    auto* self = static_cast<Thread*>(data);
    std::function<void()> task;
    {
      std::lock_guard lock(self->posted_mutex);
      if (self->posted.empty()) return G_SOURCE_REMOVE;
      task = std::move(self->posted.front());
      self->posted.pop_front();
    }
    task();
    return G_SOURCE_REMOVE;
  }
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

void GlibContext::post(std::function<void()> fn) {
  {
    std::lock_guard lock(thread_->posted_mutex);
    thread_->posted.push_back(std::move(fn));
  }
  // An idle source is always queued, never run inline (g_main_context_invoke
  // would run it at once on the context thread).
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &Thread::run_one, thread_.get(), nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void GlibContext::invoke_sync(const std::function<void()>& fn) {
  if (on_thread()) {
    fn();
    return;
  }
  // The call's state lives on this stack; the thread reaches it only through
  // the posted task, which our queue's lock hands over.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post([&] {
    fn();
    // Notify under the lock: this frame is gone as soon as the waiter sees done.
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

}  // namespace kovalin::rtc
