// The standard descriptors as POSIX systems treat them.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "../src/io.hpp"

namespace qel::stdio::detail {
namespace {

TEST(WriteAll, AClosedOutputIsAnErrorNotASignal) {
  // The write runs in a forked child: were SIGPIPE delivered, only the child would die, and the
  // parent sees that as a signal exit.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action ends the process, so only write_all's own blocking of the signal keeps
    // the child alive.
    std::signal(SIGPIPE, SIG_DFL);
    int p[2];
    if (::pipe(p) != 0) _exit(3);
    ::close(p[0]);
    auto err = write_all(p[1], "line\n");
    _exit(err && *err == "Broken pipe (os error 32)" ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qel::stdio::detail
