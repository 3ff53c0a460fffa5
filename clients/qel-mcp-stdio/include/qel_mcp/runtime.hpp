// The asynchronous runtime: one Asio thread pool whose worker threads are
// started here, so that a failure to start one is reported instead of
// leaving the threads already started behind.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>

#include "qel/protocol/error.hpp"

namespace qel::host {

class Runtime {
 public:
  // A quarter of the hardware threads, from two to four.
  static std::size_t default_threads();

  // Fails with the system's error when a worker thread cannot be started.
  static std::expected<std::unique_ptr<Runtime>, Error> create(std::size_t threads = default_threads());

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the pool and joins the workers.
  ~Runtime();

  asio::thread_pool& pool() { return pool_; }
  std::size_t threads() const { return workers_.size(); }

 private:
  Runtime() : pool_(0) {}
  void stop_and_join();

  asio::thread_pool pool_;
  std::vector<std::thread> workers_;
};

}  // namespace qel::host
