// Holds coroutines until a test opens it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace qel::testing {

// Coroutines that wait() stay suspended until open().
class Gate {
 public:
  asio::awaitable<void> wait() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          // The handler resumes the coroutine, so it is always posted to its own executor rather
          // than called here.
          auto ex = asio::get_associated_executor(handler);
          std::unique_lock lock(mutex_);
          // Counted before the open check and never decreased, so waiting() counts every wait()
          // call, including those after open().
          ++waiting_;
          if (open_) {
            // The lock is released before posting, so the mutex is not held while the handler is
            // handed to its executor.
            lock.unlock();
            asio::post(ex, std::move(handler));
            return;
          }
          waiters_.emplace_back([h = std::move(handler), ex]() mutable { asio::post(ex, std::move(h)); });
        },
        asio::use_awaitable);
  }
  void open() {
    std::vector<std::move_only_function<void()>> waiters;
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      // Swapping moves the stored waiters out under the lock; they are posted after it is
      // released.
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w();
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // Polls until `n` coroutines have reached wait(); false after 20 s.
  bool await_waiting(int n) const {
    // 20000 polls of at least 1 ms each give the 20 s limit.
    for (int i = 0; i < 20000; ++i) {
      if (waiting() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  // Nothing resets this, so the gate stays open once open() is called.
  bool open_ = false;
  int waiting_ = 0;
  std::vector<std::move_only_function<void()>> waiters_;
};

}  // namespace qel::testing
