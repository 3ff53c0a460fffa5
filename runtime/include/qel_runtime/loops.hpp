// The event loops that requests run on: each a single-threaded io_context
// run by a thread of its own, so that a request is read, handled, sent,
// completed and answered without leaving its loop, and what a request
// allocates is freed by the thread that allocated it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "qel/protocol/error.hpp"

namespace qel::runtime {

// True for an io_context that is one of a Loops' (run by one thread).
bool is_loop(asio::io_context& io);

class Loops {
 public:
  // About half the hardware threads, from two to four: a loop drives many
  // requests at once, and one host on loopback gains nothing past four.
  static std::size_t default_count();

  // Starts `count` loops (at least one); the system's error when a thread
  // cannot be started.
  static std::expected<std::unique_ptr<Loops>, Error> start(std::size_t count = default_count());

  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;
  // Stops the loops and joins their threads; must not run on one of them.
  ~Loops();

  std::size_t size() const { return loops_.size(); }
  asio::io_context& operator[](std::size_t i) { return *loops_[i]->io; }

  // The index of the loop that runs on the calling thread, if any.
  std::optional<std::size_t> current() const;

 private:
  struct Loop {
    std::unique_ptr<asio::io_context> io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
  };
  Loops() = default;
  void stop_and_join();

  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace qel::runtime
