#pragma once
// The runtime: one multi-threaded io_context (threads = logical processors)
// that runs every task, and a separate blocking pool for file-system work.
//
// `BlockingPool` starts a thread only when a job arrives and no idle thread
// can take it, up to `max_threads` (512 by default); threads then stay until
// the pool ends. `run(f)` hops to the pool, runs `f` there and resumes the
// awaiting coroutine on its own executor with f's result. No engine lock may
// be held across the hop (checked in debug builds). `f` should not throw:
// errors are values; an exception that escapes it is rethrown in the
// awaiting coroutine.
//
// `Runtime` owns both. Its destructor stops the io_context, joins its
// threads, ends the pool (queued jobs that never ran are dropped), and then
// destroys the io_context, which destroys every suspended task.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/lock_rank.hpp"

namespace kovalin::engine {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Queues a job; yields false once the pool is shutting down.
  bool post(std::move_only_function<void()> job);
  // Ends the pool: running jobs finish, queued ones are dropped, threads join.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t max_threads() const { return max_threads_; }

  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> run(F f) {
    assert_no_locks_held("a blocking-pool hop");
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
          [this, &f](auto handler) { this->template start<R>(std::move(f), std::move(handler)); },
          boost::asio::use_awaitable);
    } else {
      co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                     void(std::exception_ptr, R)>(
          [this, &f](auto handler) { this->template start<R>(std::move(f), std::move(handler)); },
          boost::asio::use_awaitable);
    }
  }

 private:
  template <class R, class F, class H>
  void start(F f, H handler) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    post([f = std::move(f), handler = std::move(handler), work = std::move(work)]() mutable {
      std::exception_ptr error;
      auto ex = work.get_executor();
      if constexpr (std::is_void_v<R>) {
        try {
          f();
        } catch (...) {
          error = std::current_exception();
        }
        boost::asio::post(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
      } else {
        std::optional<R> result;
        try {
          result.emplace(f());
        } catch (...) {
          error = std::current_exception();
        }
        boost::asio::post(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
          if (result) {
            std::move(handler)(error, std::move(*result));
          } else {
            std::move(handler)(error, R{});
          }
        });
      }
    });
  }

  void worker();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  // `threads` 0 means the number of logical processors.
  explicit Runtime(std::size_t threads = 0, std::size_t blocking_threads = 512);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& io_context() { return io_; }
  BlockingPool& blocking() { return pool_; }
  std::size_t thread_count() const { return threads_.size(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  BlockingPool pool_;
  std::vector<std::thread> threads_;
};

}  // namespace kovalin::engine
