// The JSON forms of tokens.json and of the refresh reply.
#include <string>

#include "qel/protocol/record.hpp"
#include "qel_startup/rfc3339.hpp"
#include "qel_startup/tokens.hpp"

namespace qel::protocol {

// `expires_at`: RFC 3339 text, written in UTC.
template <>
struct Codec<startup::UtcInstant> {
  // Any zone offset in the text is folded into the instant, so the offset as written in the file
  // is not kept.
  static bool read(json::Reader& r, startup::UtcInstant& v) {
    std::string text;
    if (!r.read_string(text, "an RFC 3339 date-time")) return false;
    auto t = startup::parse_rfc3339(text);
    if (!t) return r.fail("input is not an RFC 3339 date-time");
    v = *t;
    return true;
  }
  // Both output paths go through format_rfc3339, so a value read with an offset is written back in
  // UTC with a Z suffix.
  static json::Value to_value(const startup::UtcInstant& v) { return json::Value(startup::format_rfc3339(v)); }
  static void write(std::string& out, const startup::UtcInstant& v, int, bool) {
    json::write_string(out, startup::format_rfc3339(v));
  }
};

}  // namespace qel::protocol

namespace qel::startup {

// Pairs each JSON key of tokens.json with the StoredTokens member it fills; expires_at uses the
// UtcInstant codec above.
constexpr auto describe(std::type_identity<StoredTokens>) {
  using R = StoredTokens;
  return protocol::record<R>("StoredTokens", protocol::field("access_token", &R::access_token),
                             protocol::field("refresh_token", &R::refresh_token),
                             protocol::field("expires_at", &R::expires_at), protocol::field("client_id", &R::client_id),
                             protocol::field("scope", &R::scope), protocol::field("server_url", &R::server_url));
}

// The refresh reply carries expires_in as a count of seconds; refresh_access_token turns it into
// an absolute expires_at.
constexpr auto describe(std::type_identity<RefreshResponse>) {
  using R = RefreshResponse;
  return protocol::record<R>("RefreshResponse", protocol::field("access_token", &R::access_token),
                             protocol::field("refresh_token", &R::refresh_token),
                             protocol::field("expires_in", &R::expires_in), protocol::field("scope", &R::scope));
}

std::expected<StoredTokens, json::ReadError> read_stored_tokens(std::string_view text) {
  return protocol::read_json<StoredTokens>(text);
}

std::expected<RefreshResponse, json::ReadError> read_refresh_response(std::string_view text) {
  return protocol::read_json<RefreshResponse>(text);
}

std::string write_stored_tokens_pretty(const StoredTokens& tokens) {
  std::string out;
  protocol::write_json_pretty(out, tokens);
  return out;
}

}  // namespace qel::startup
