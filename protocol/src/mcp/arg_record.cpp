/*
 * Reads one JSON value into a UUID, string or unsigned 64-bit member, and builds the missing-field
 * message. Each overload returns an empty ReadFailure on success and a message on failure. A wrong
 * JSON kind is reported through invalid_type, so that wording comes from json::describe_found.
 */
#include "qel/protocol/mcp/arg_record.hpp"

#include <utility>

#include <fmt/format.h>

namespace qel::protocol::mcp::detail {
namespace {

// The one word the messages use for an unsigned 64-bit integer.
constexpr std::string_view kUnsignedExpected = "u64";

std::string invalid_type(const json::Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe_found(found), expected);
}

}  // namespace

ReadFailure read_member(Uuid& out, const json::Value& v) {
  if (!v.is_string()) return invalid_type(v, "a formatted UUID string");
  auto id = parse_uuid(v.as_string());
  if (!id) return fmt::format("UUID parsing failed: {}", id.error());
  out = *id;
  return std::nullopt;
}

ReadFailure read_member(std::string& out, json::Value& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  // The text is moved out of v, so the caller must not rely on v's string afterwards.
  out = std::move(v.as_string());
  return std::nullopt;
}

ReadFailure read_member(std::uint64_t& out, const json::Value& v) {
  if (v.is_uint()) {
    out = v.as_uint();
    return std::nullopt;
  }
  if (v.is_int()) {
    // A non-negative signed integer converts without loss, so int 3 gives 3. A negative one such
    // as -1 is an invalid value, not an invalid type.
    if (v.as_int() < 0) {
      return fmt::format("invalid value: {}, expected {}", json::describe_found(v), kUnsignedExpected);
    }
    out = static_cast<std::uint64_t>(v.as_int());
    return std::nullopt;
  }
  return invalid_type(v, kUnsignedExpected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

}  // namespace qel::protocol::mcp::detail
