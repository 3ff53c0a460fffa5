// The input descriptor as the input's loop reads it.
#pragma once

#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

namespace qel::stdio::detail {

class Input {
 public:
  // On POSIX systems through the loop's own reactor where it takes the
  // descriptor (a pipe, a socket, a terminal; a regular file too, whose
  // reads do not wait), else through a thread of its own that blocks in
  // read; on Windows always through the thread. The descriptor's mode is
  // left as it is: it may be shared with the client.
  static std::unique_ptr<Input> open(asio::io_context& loop, int fd);
  virtual ~Input() = default;

  // On the loop: the next bytes, up to `n`; 0 at the end of the input, -1
  // when it can no longer be read or the read was cancelled.
  virtual asio::awaitable<std::ptrdiff_t> read(char* data, std::size_t n) = 0;
  // On the loop: a read in progress ends with -1, and so do later ones.
  virtual void cancel() = 0;
};

// The input read by a thread of its own that blocks in read_some (io.hpp)
// and hands each chunk to the loop: for inputs the loop cannot wait on.
std::unique_ptr<Input> open_thread_input(asio::io_context& loop, int fd);

// The thread that reads for open_thread_input, as the platform can end a
// read it is blocked in: on Windows through a handle on the thread; on
// other systems not at all, and a cancelled read stays blocked until input
// comes or ends (its bytes are then dropped).
class ReadingThread {
 public:
  ReadingThread() = default;
  // The calling thread.
  static ReadingThread current();
  // Ends the read the thread is blocked in, if the platform can.
  void cancel_read() const;
  // Lets the handle go.
  void close();

 private:
  void* handle_ = nullptr;
};

}  // namespace qel::stdio::detail
