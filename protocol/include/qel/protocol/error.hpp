// A chain of error messages: each step wraps the failure below it with what
// it was doing ("read PATH", "parse PATH", ...).
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qel {

struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Error inner)
      : message(std::move(msg)), cause(std::make_shared<const Error>(std::move(inner))) {}

  // Wraps this error as the cause of a new one with `context` as its message.
  Error context(std::string ctx) const& { return Error(std::move(ctx), *this); }
  Error context(std::string ctx) && { return Error(std::move(ctx), std::move(*this)); }
};

}  // namespace qel
