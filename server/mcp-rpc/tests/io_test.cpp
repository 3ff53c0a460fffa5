/*
 * Checks that LineReader splits a byte stream into the same lines however the writes that carried
 * it were broken up, and that write_all reports a closed pipe as an error text instead of letting
 * SIGPIPE end the process. The frame helper writes from a second thread while the test thread
 * reads, so the reader meets the pieces as separate reads.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "../src/io.hpp"

namespace qel::rpc::detail {
namespace {

// Feeds `pieces` through a pipe, one write each, and frames what arrives.
std::vector<std::string> frame(const std::vector<std::string>& pieces) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  // The writer has a thread of its own because one thread writing more than the pipe holds would
  // block before the reader ran, as the 3 MiB line below would.
  std::thread writer([&] {
    for (const std::string& piece : pieces) {
      std::string_view rest = piece;
      // write may take only part of the piece, so the rest is written until none is left or the
      // write fails.
      while (!rest.empty()) {
        ssize_t n = ::write(p[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Lets the reader drain between pieces so they tend to arrive as separate reads, though the
      // pipe may still join them.
      std::this_thread::yield();
    }
    ::close(p[1]);
  });
  // next stops returning Line once the writer has closed its end and every byte is framed.
  LineReader reader(p[0]);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line) == LineReader::Status::Line) lines.push_back(line);
  // Joined only after reading ends: before that the writer may still be blocked on a full pipe.
  writer.join();
  ::close(p[0]);
  return lines;
}

TEST(LineReader, FramesLinesWhateverTheReadsBreakThemInto) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"plain", {"a\nb\n"}, {"a", "b"}},
      {"split inside a line", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {"CR and LF in different reads", {"a\r", "\nb\r\n"}, {"a", "b"}},
      {"blank lines", {"\n\r\n \t\n", "x\n\n"}, {"x"}},
      {"a CR inside a line stays", {"a\rb\n"}, {"a\rb"}},
      {"only the last CR goes", {"a\r\r\n"}, {"a\r"}},
      {"last line without LF", {"a\nb"}, {"a", "b"}},
      {"last line is a lone CR", {"a\n\r"}, {"a"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame(c.pieces), c.lines);
  }
}

TEST(LineReader, ManyLinesAndOneLongOne) {
  std::vector<std::string> pieces;
  std::vector<std::string> want;
  for (int i = 0; i < 5000; ++i) {
    want.push_back(std::to_string(i));
    pieces.push_back(want.back() + "\n");
  }
  // 3u << 20 is 3145728 bytes, split after the first 1000 and ended by CR LF, whose CR is dropped
  // as the cases above require.
  want.push_back(std::string(3u << 20, 'y'));
  pieces.push_back(want.back().substr(0, 1000));
  pieces.push_back(want.back().substr(1000) + "\r\n");
  EXPECT_EQ(frame(pieces), want);
}

TEST(WriteAll, AClosedOutputIsAnErrorNotASignal) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child tries the write, so a death by SIGPIPE ends only the child and the parent can see
  // it.
  if (child == 0) {
    // The default action is restored so that the test fails if write_all lets the signal through.
    std::signal(SIGPIPE, SIG_DFL);
    int p[2];
    if (::pipe(p) != 0) _exit(3);
    ::close(p[0]);
    auto err = write_all(p[1], "line\n");
    // Exit 0 only for exactly this error text; 3 and 4 tell a failed pipe from a wrong or missing
    // error.
    _exit(err && *err == "Broken pipe (os error 32)" ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal fails here with its signal number.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qel::rpc::detail
