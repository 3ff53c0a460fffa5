/*
 * Builds the Caller from an access token. The token is split into header, payload and signature,
 * and the first two parts are Base64url-decoded and read as JSON through the protocol record
 * descriptions. The header is read only so that a malformed one, or one naming no listed
 * algorithm, fails; its values are then dropped. From the payload only sub and identity_id are
 * taken. The scopes always come from the fixed granted set, not from the token.
 */
#include "qel_startup/caller.hpp"

#include <optional>
#include <vector>

#include "qel/protocol/record.hpp"
#include "qel/protocol/uuid.hpp"
#include "qel_startup/base64url.hpp"

namespace qel::startup {

namespace {

// The JOSE header's signing algorithms; nothing of the header is used, but a
// token must name one of these to be read at all.
enum class Algorithm { HS256, HS384, HS512, ES256, ES384, RS256, RS384, RS512, PS256, PS384, PS512, EdDSA };

// Ties each algorithm name to its value. A header whose alg is none of these names fails to read,
// with a JSON error.
constexpr auto describe(std::type_identity<Algorithm>) {
  using protocol::variant;
  using A = Algorithm;
  return protocol::enumeration<A>("Algorithm", variant("HS256", A::HS256), variant("HS384", A::HS384),
                                  variant("HS512", A::HS512), variant("ES256", A::ES256), variant("ES384", A::ES384),
                                  variant("RS256", A::RS256), variant("RS384", A::RS384), variant("RS512", A::RS512),
                                  variant("PS256", A::PS256), variant("PS384", A::PS384), variant("PS512", A::PS512),
                                  variant("EdDSA", A::EdDSA));
}

// A JSON Web Key: an object, not looked into.
struct JwkObject {
  // Keeps the key as parsed JSON, so writing it gives back the same value.
  json::Value value;
};

}  // namespace
}  // namespace qel::startup

namespace qel::protocol {

template <>
struct Codec<startup::JwkObject> {
  static bool read(json::Reader& r, startup::JwkObject& v) {
    // Looks only at the next character: any JSON kind other than an object is refused as an
    // invalid type before anything is read.
    if (r.peek() != '{') return r.fail_invalid_type("struct Jwk");
    return r.read_value(v.value);
  }
  static json::Value to_value(const startup::JwkObject& v) { return v.value; }
  static void write(std::string& out, const startup::JwkObject& v, int, bool) { json::write_compact(out, v.value); }
};

}  // namespace qel::protocol

namespace qel::startup {

namespace {

// The registered header members, each optional and of its registered type.
struct Header {
  Algorithm alg = Algorithm::HS256;
  std::optional<std::string> typ, cty, jku;
  std::optional<JwkObject> jwk;
  std::optional<std::string> kid, x5u;
  std::optional<std::vector<std::string>> x5c;
  std::optional<std::string> x5t, x5t_s256;
  std::optional<std::vector<std::string>> crit;
  std::optional<std::string> enc, zip, url, nonce;
};

constexpr auto describe(std::type_identity<Header>) {
  using R = Header;
  using protocol::field;
  // Maps the header's JSON member names to fields. "x5t#S256" cannot be a C++ name, so it is
  // stored in x5t_s256.
  return protocol::record<R>("Header", field("typ", &R::typ), field("alg", &R::alg), field("cty", &R::cty),
                             field("jku", &R::jku), field("jwk", &R::jwk), field("kid", &R::kid), field("x5u", &R::x5u),
                             field("x5c", &R::x5c), field("x5t", &R::x5t), field("x5t#S256", &R::x5t_s256),
                             field("crit", &R::crit), field("enc", &R::enc), field("zip", &R::zip),
                             field("url", &R::url), field("nonce", &R::nonce));
}

}  // namespace

// Sits in the same namespace as Claims, where lookup through the type_identity argument can find
// it.
constexpr auto describe(std::type_identity<Claims>) {
  using R = Claims;
  return protocol::record<R>("Claims", protocol::field("sub", &R::sub),
                             protocol::field("identity_id", &R::identity_id));
}

namespace {

std::expected<std::string, Error> decode_part(std::string_view part) {
  auto bytes = decode_base64url(part);
  if (!bytes) return std::unexpected(Error("Base64 error: " + bytes.error()));
  return std::move(*bytes);
}

template <class T>
std::expected<T, Error> read_part(std::string_view bytes) {
  auto record = protocol::read_json<T>(bytes);
  if (!record) return std::unexpected(Error("JSON error: " + record.error().text()));
  return std::move(*record);
}

// A sub or identity_id that is not a UUID does not fail the token; it becomes a
// default-constructed Uuid instead.
Uuid uuid_or_nil(std::string_view text) {
  auto u = parse_uuid(text);
  return u ? *u : Uuid{};
}

}  // namespace

// Built once on the first call. The returned reference stays valid for the rest of the process.
const std::set<std::string, std::less<>>& granted_scopes() {
  static const std::set<std::string, std::less<>> scopes{
      "notes:read",   "notes:write",   "boards:read", "boards:write", "tasks:read",  "tasks:write",
      "journal:read", "journal:write", "audio:read",  "audio:write",  "link:manage",
  };
  return scopes;
}

std::expected<core::Caller, Error> caller_from_token(std::string_view token) {
  // HEADER.PAYLOAD.SIGNATURE, split from the right; the signature is never
  // looked at, and a header holding further dots fails as Base64.
  const auto last = token.rfind('.');
  if (last == std::string_view::npos) return std::unexpected(Error("InvalidToken"));
  const std::string_view signed_part = token.substr(0, last);
  const auto middle = signed_part.rfind('.');
  // Example: "a.b" passes the first check, but its signed part "a" has no dot, so it fails here
  // with "InvalidToken".
  if (middle == std::string_view::npos) return std::unexpected(Error("InvalidToken"));

  auto header = decode_part(signed_part.substr(0, middle));
  if (!header) return std::unexpected(std::move(header).error());
  // The decoded header serves only as a check; a successful result is discarded.
  if (auto h = read_part<Header>(*header); !h) return std::unexpected(std::move(h).error());

  auto payload = decode_part(signed_part.substr(middle + 1));
  if (!payload) return std::unexpected(std::move(payload).error());
  auto claims = read_part<Claims>(*payload);
  if (!claims) return std::unexpected(std::move(claims).error());

  // Whatever the payload holds besides sub and identity_id is never looked at, scopes included.
  return core::Caller{uuid_or_nil(claims->sub), uuid_or_nil(claims->identity_id), granted_scopes()};
}

}  // namespace qel::startup
