// Where a text too large to hold whole is written in pieces.
//
//   class PipeOut final : public qel::protocol::TextOut {
//     bool flush() override { if (buffer().size() < kPiece) return true; ...send, clear...; return ok; }
//   };
//
// The writer appends to buffer() and calls flush() at points where the text
// may be cut (after each element of a list, every so often inside a long
// string); flush() decides whether the buffer holds enough to send. It
// answers false once the text is no longer wanted, and the writer stops.
// What is left in the buffer when the writer ends is the caller's to send.
#pragma once

#include <string>

namespace qel::protocol {

class TextOut {
 public:
  virtual ~TextOut() = default;
  std::string& buffer() { return buffer_; }
  virtual bool flush() = 0;

 protected:
  std::string buffer_;
};

}  // namespace qel::protocol
