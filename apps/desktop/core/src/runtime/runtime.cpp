/*
 * Runs blocking jobs on threads started on demand, and coroutines on a fixed set of threads that
 * all drive one io_context. Posting, the workers and shutdown share the job queue, idle count and
 * stop flag under one mutex. Shutdown raises the flag first, so no thread can be added while the
 * old ones are joined.
 */
#include "runtime/runtime.hpp"

namespace kovalin::engine {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads < 1 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::post(std::move_only_function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  // Every idle thread will take one queued job; start a thread for the rest.
  if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { worker(); });
  } else {
    wake_.notify_one();
  }
  return true;
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // Tested before a job is taken, so jobs still queued at shutdown never start.
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before waiting again
    lock.lock();
  }
}

void BlockingPool::shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    // Swapped out so dropped jobs are destroyed outside the lock; a second call finds both lists
    // empty.
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads)
    : keep_running_(io_.get_executor()), pool_(blocking_threads) {
  // hardware_concurrency may return 0 when the count is unknown.
  if (threads == 0) threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  keep_running_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  pool_.shutdown();
}

}  // namespace kovalin::engine
