#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
  for (int i = 0; i < 5000; ++i) {
    want.push_back(std::to_string(i));
    pieces.push_back(want.back() + "\n");
  }
  want.push_back(std::string(3u << 20, 'y'));
  pieces.push_back(want.back().substr(0, 1000));
  pieces.push_back(want.back().substr(1000) + "\r\n");
  EXPECT_EQ(frame(pieces), want);
}

// The lines of `input` as a LineBuffer frames them when each read takes at
// most `read_size` bytes.
std::vector<std::string> frame_in_reads(std::string_view input, std::size_t read_size) {
  LineBuffer buffer;
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    const std::ptrdiff_t got = buffer.fill([&](char* data, std::size_t n) -> std::ptrdiff_t {
      const std::size_t take = std::min({n, read_size, input.size()});
      std::memcpy(data, input.data(), take);
      input.remove_prefix(take);
      return static_cast<std::ptrdiff_t>(take);
    });
    while (buffer.next(line)) lines.push_back(line);
    if (got <= 0) break;
  }
  while (buffer.finish(line)) lines.push_back(line);
  return lines;
}

TEST(LineBuffer, LongLinesAreFramedLikeShortOnesWhereverTheirPiecesEnd) {
  const std::size_t piece = LineBuffer::kPiece;
  const std::string long_a(3 * piece + 12345, 'a');
  // The first piece holds what the buffer had when the line grew long
  // (kLongLine and more), so where the later ones end depends on the reads:
  // lengths around every multiple of a piece put the line's end on both
  // sides of a piece's edge.
  std::vector<std::string> near_edges;
  for (std::size_t k = 1; k <= 3; ++k)
    for (std::size_t d : {std::size_t{0}, std::size_t{1}, std::size_t{2}})
      near_edges.push_back(std::string(k * piece - d, 'e'));
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {"a long line between short ones", "x\n" + long_a + "\ny\n", {"x", long_a, "y"}},
      {"CR LF after a long line", long_a + "\r\nz\n", {long_a, "z"}},
      {"two long lines back to back", long_a + "\n" + long_a + "\n", {long_a, long_a}},
      {"a long blank line is skipped", std::string(2 * piece, ' ') + "\nw\n", {"w"}},
      {"the input ends inside a long line", "v\n" + long_a, {"v", long_a}},
      {"the input ends after a long line and a CR", long_a + "\r", {long_a}},
  };
  for (const std::string& e : near_edges) {
    cases.push_back({"a line ending near a piece's edge", e + "\r\n" + e + "\n", {e, e}});
  }
  for (const std::size_t read_size : {std::size_t{65536}, (std::size_t{1} << 20) + 7, piece + 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read_size));
      const auto got = frame_in_reads(c.input, read_size);
      ASSERT_EQ(got.size(), c.lines.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.lines[i]) << "line " << i;
    }
  }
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
  EXPECT_TRUE(got == want);
}

TEST(WriteAll, BytesPassUnchanged) {
  // No line-end translation either way, and 0x1A is a byte like any other.
  const std::string bytes("a\r\nb\n\x1a\x00\xff\r", 9);
  std::optional<std::string> error;
  EXPECT_EQ(through_pipe([&](int fd) { error = write_all(fd, bytes); }), bytes);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(frame({bytes, "\x1a\r\n"}), (std::vector<std::string>{"a", "b", std::string("\x1a\x00\xff\r\x1a", 5)}));
}

}  // namespace
}  // namespace qel::stdio::detail
