/*
 * Checks LineReader's line framing, and the writes write_all and write_gather, against a real pipe
 * with a thread on its other end, so that neither side blocks the other. frame writes each piece
 * on its own, yielding between pieces so that reads are likely to meet them apart. It collects
 * lines until next returns anything but Line. through_pipe collects everything a writer function
 * puts in the pipe until the read end reports its end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/io.hpp"
#include "qel_testing/pipe_session.hpp"

namespace qel::stdio::detail {
namespace {

// Feeds `pieces` through a pipe, one write each, and frames what arrives.
std::vector<std::string> frame(const std::vector<std::string>& pieces) {
  const testing::Pipe p = testing::make_pipe();
  std::thread writer([&] {
    for (const std::string& piece : pieces) {
      std::string_view rest = piece;
      while (!rest.empty()) {
        const long n = testing::write_fd(p.write, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      std::this_thread::yield();
    }
    // Closing the write end is what makes next stop returning lines, so the reading loop can end.
    testing::close_fd(p.write);
  });
  LineReader reader(p.read);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line) == LineReader::Status::Line) lines.push_back(line);
  writer.join();
  testing::close_fd(p.read);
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
  // 5000 short lines, then a 3 MiB line sent in two parts: its first 1000 bytes, then the rest
  // with CRLF. The reader must keep a partial line across reads and still drop the CR.
  for (int i = 0; i < 5000; ++i) {
    want.push_back(std::to_string(i));
    pieces.push_back(want.back() + "\n");
  }
  want.push_back(std::string(3u << 20, 'y'));
  pieces.push_back(want.back().substr(0, 1000));
  pieces.push_back(want.back().substr(1000) + "\r\n");
  EXPECT_EQ(frame(pieces), want);
}

// Everything `write` writes to a pipe, as a reader on the other end gets it.
std::string through_pipe(const std::function<void(int)>& write) {
  const testing::Pipe p = testing::make_pipe();
  std::string got;
  std::thread reader([&] {
    char chunk[65536];
    for (;;) {
      const long n = testing::read_fd(p.read, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  });
  write(p.write);
  testing::close_fd(p.write);
  reader.join();
  testing::close_fd(p.read);
  return got;
}

// On Windows the small pieces are staged and written when the next one would pass 256 KiB, and the
// 1 MiB piece is written alone. The 40000-byte pieces fill the staging buffer six at a time
// (240000 bytes), since a seventh would reach 280000.
TEST(WriteGather, PiecesArriveWholeAndInOrderWhateverTheirSizes) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 3000; ++i) pieces.push_back(std::to_string(i) + ",");
  pieces.push_back(std::string(1u << 20, 'b'));  // written on its own
  pieces.push_back("");
  for (int i = 0; i < 100; ++i) pieces.push_back(std::string(40000, static_cast<char>('c' + i % 20)));
  std::string want;
  for (const std::string& piece : pieces) want += piece;
  const std::vector<std::string_view> views(pieces.begin(), pieces.end());
  std::optional<std::string> error;
  const std::string got = through_pipe([&](int fd) { error = write_gather(fd, views); });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(got.size(), want.size());
  // EXPECT_TRUE prints no dump of the two multi-megabyte strings when it fails.
  EXPECT_TRUE(got == want);
}

TEST(WriteAll, BytesPassUnchanged) {
  // No line-end translation either way, and 0x1A is a byte like any other.
  const std::string bytes("a\r\nb\n\x1a\x00\xff\r", 9);
  std::optional<std::string> error;
  EXPECT_EQ(through_pipe([&](int fd) { error = write_all(fd, bytes); }), bytes);
  EXPECT_EQ(error, std::nullopt);
  // The second piece's 0x1A joins the unfinished last line, so the CR before it stays inside the
  // line and only the final CRLF is stripped.
  EXPECT_EQ(frame({bytes, "\x1a\r\n"}), (std::vector<std::string>{"a", "b", std::string("\x1a\x00\xff\r\x1a", 5)}));
}

}  // namespace
}  // namespace qel::stdio::detail
