// The input on Windows: always a reader thread (input_thread.cpp) that
// blocks in ReadFile. Asio's stream handles cannot take an anonymous pipe
// (they need one opened for overlapped I/O), and a host gives its child
// exactly that.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include <memory>

#include "input.hpp"

namespace qel::stdio::detail {

// A handle of its own on the thread, for CancelSynchronousIo: the thread's
// pseudo-handle means whichever thread uses it.
ReadingThread ReadingThread::current() {
  HANDLE self = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  ReadingThread thread;
  thread.handle_ = self;
  return thread;
}

void ReadingThread::cancel_read() const {
  if (handle_ != nullptr) ::CancelSynchronousIo(static_cast<HANDLE>(handle_));
}

void ReadingThread::close() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

std::unique_ptr<Input> Input::open(asio::io_context& loop, int fd) { return open_thread_input(loop, fd); }

}  // namespace qel::stdio::detail
