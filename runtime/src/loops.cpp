/*
 * This file starts the loops and answers which loop a caller is on. Each loop is a one-thread
 * io_context, marked by a LoopMark service, kept running by a work guard, and run by a thread of
 * its own. is_loop looks for the mark, and current finds the loop whose executor runs on the
 * calling thread.
 */
#include "qel_runtime/loops.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace qel::runtime {

namespace {

// Marks an io_context as a loop: run by exactly one thread.
struct LoopMark final : asio::execution_context::service {
  // The service has no state; being registered on an io_context is the whole mark.
  static asio::execution_context::id id;
  explicit LoopMark(asio::execution_context& context) : asio::execution_context::service(context) {}
  void shutdown() override {}
};
asio::execution_context::id LoopMark::id;

}  // namespace

bool is_loop(asio::io_context& io) { return asio::has_service<LoopMark>(io); }

std::size_t Loops::default_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4); }

std::expected<std::unique_ptr<Loops>, Error> Loops::start(std::size_t count) {
  std::unique_ptr<Loops> loops(new Loops());
  try {
    // A count of zero still starts one loop.
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
      auto loop = std::make_unique<Loop>();
      // Run by one thread, which Asio's scheduler takes into account.
      loop->io = std::make_unique<asio::io_context>(1);
      asio::make_service<LoopMark>(*loop->io);
      // Without the work guard, run() would return as soon as its queue emptied.
      loop->work.emplace(loop->io->get_executor());
      loop->thread = std::thread([io = loop->io.get()] { io->run(); });
      loops->loops_.push_back(std::move(loop));
    }
  } catch (const std::system_error& e) {
    // A failure partway stops and joins the loops already started, so no joinable thread is left
    // when loops is destroyed.
    loops->stop_and_join();
    int code = e.code().value();
    return std::unexpected(Error(std::system_category().message(code) + " (os error " + std::to_string(code) + ")"));
  } catch (const std::exception& e) {
    loops->stop_and_join();
    return std::unexpected(Error(e.what()));
  }
  return loops;
}

Loops::~Loops() { stop_and_join(); }

void Loops::stop_and_join() {
  // Every guard is released and every context stopped before any thread is joined, so the threads
  // wind down together rather than one after another.
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io->stop();
  }
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  loops_.clear();
}

std::optional<std::size_t> Loops::current() const {
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    if (loops_[i]->io->get_executor().running_in_this_thread()) return i;
  }
  return std::nullopt;
}

}  // namespace qel::runtime
