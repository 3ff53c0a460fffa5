// Runs an awaitable to its end from a test that is no coroutine.
#pragma once

#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

namespace qel::testing {

// On a pool of its own with two threads, so that an operation that resumes
// on another thread finds one; waits for the value.
template <class T>
T run_on_pool(asio::awaitable<T> op) {
  asio::thread_pool pool(2);
  auto done = asio::co_spawn(pool, std::move(op), asio::use_future);
  T value = done.get();
  pool.join();
  return value;
}

}  // namespace qel::testing
