/*
 * This test starts three loops and checks that each one is marked, runs posted work on a thread
 * other than the test's, runs on a thread distinct from the others, and reports its own index
 * through current(). The test thread and an unmarked io_context count as no loop.
 */
#include "qel_runtime/loops.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace qel::runtime {
namespace {

TEST(Loops, EachLoopRunsOnAThreadOfItsOwnAndKnowsIt) {
  auto started = Loops::start(3);
  ASSERT_TRUE(started.has_value());
  Loops& loops = **started;
  ASSERT_EQ(loops.size(), 3u);
  std::set<std::thread::id> threads;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    EXPECT_TRUE(is_loop(loops[i]));
    std::promise<std::pair<std::thread::id, std::optional<std::size_t>>> ran;
    // The thread id and current() are read inside the loop and handed back through the promise.
    asio::post(loops[i], [&] { ran.set_value({std::this_thread::get_id(), loops.current()}); });
    auto [thread, current] = ran.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(current, i);
    threads.insert(thread);
  }
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(loops.current(), std::nullopt);
  asio::io_context other;
  EXPECT_FALSE(is_loop(other));
}

}  // namespace
}  // namespace qel::runtime
