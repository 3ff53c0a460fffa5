/*
 * Tests caller_from_token, which takes the caller's subject, identity and scopes from a JWT
 * without checking its signature or expiry. The first table shows that unparsable subjects and
 * identities fall back to the all-zero UUID, and that the scope list is the same in every case
 * whatever the token claims. The second table pins the exact text of each failure: too few parts,
 * base64 faults, and JSON faults in the header or claims. It also checks that no failure carries a
 * cause.
 */
#include "qel_startup/caller.hpp"

#include <gtest/gtest.h>

#include "qel_testing/jwt.hpp"

namespace qel::startup {
namespace {

using testing::base64url;
using testing::jwt;

const std::string kHs256 = R"({"alg":"HS256"})";

// The braced upper-case and bare lower-case hex subjects both give kSubject, and a urn:uuid:
// identity gives kIdentity. Text that is not a UUID, or is empty, gives the all-zero UUID. A
// two-element claims array is read as sub then identity_id, and a header with another algorithm
// and extra fields is accepted.
TEST(CallerFromToken, ClaimsGiveTheSubjectAndIdentity) {
  struct Case {
    std::string token;
    std::string subject;
    std::string identity;
  } cases[] = {
      {testing::good_token(), testing::kSubject, testing::kIdentity},
      // Expired, unsigned, other claims and a scope claim change nothing.
      {jwt(kHs256,
           R"({"exp":1,"scope":"notes:read","sub":"{7D444840-9DC0-11D1-B245-5FFDCE74FAD2}","identity_id":"urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427"})",
           ""),
       testing::kSubject, testing::kIdentity},
      {jwt(kHs256, R"({"sub":"7d4448409dc011d1b2455ffdce74fad2","identity_id":"x"})", "garbage!"), testing::kSubject,
       "00000000-0000-0000-0000-000000000000"},
      {jwt(kHs256, R"({"sub":"not a uuid","identity_id":""})"), "00000000-0000-0000-0000-000000000000",
       "00000000-0000-0000-0000-000000000000"},
      {jwt(kHs256, R"(["a","b"])"), "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {jwt(R"({"typ":"JWT","alg":"EdDSA","kid":"k","x5c":["a"],"jwk":{"kty":"OKP"},"crit":[],"other":{"deep":[1]}})",
           R"({"sub":"a","identity_id":"b"})"),
       "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const auto caller = caller_from_token(c.token);
    // ASSERT ends the case on an error, so the checks below never read an empty result.
    ASSERT_TRUE(caller.has_value()) << caller.error().message;
    EXPECT_EQ(caller->subject.to_string(), c.subject);
    EXPECT_EQ(caller->identity_id.to_string(), c.identity);
    // The scopes are copied into a vector for an ordered comparison; the expected list is the same
    // for every case.
    const std::vector<std::string> scopes(caller->scopes.begin(), caller->scopes.end());
    EXPECT_EQ(scopes, (std::vector<std::string>{"audio:read", "audio:write", "boards:read", "boards:write",
                                                "journal:read", "journal:write", "link:manage", "notes:read",
                                                "notes:write", "tasks:read", "tasks:write"}));
  }
}

// Fewer than two dots give InvalidToken. Base64 faults use decode_base64url's messages behind
// "Base64 error: ", and JSON faults give a line and column within the decoded segment. In the
// four-part case, everything before the last two dots is taken as the header, so its own dot fails
// at offset 1.
TEST(CallerFromToken, FailureMessages) {
  const std::string claims = base64url(R"({"sub":"a","identity_id":"b"})");
  const std::string header = base64url(kHs256);
  struct Case {
    std::string token;
    std::string message;
  } cases[] = {
      {"", "InvalidToken"},
      {"abc", "InvalidToken"},
      {"abc.def", "InvalidToken"},
      {" " + header + "." + claims + ".s", "Base64 error: Invalid symbol 32, offset 0."},
      {header + ".e30=.s", "Base64 error: Invalid padding"},
      {"a." + header + "." + claims + ".s", "Base64 error: Invalid symbol 46, offset 1."},
      {header + ".Zh.s", "Base64 error: Invalid last symbol 104, offset 1."},
      {header + ".abcde.s", "Base64 error: Invalid input length: 5"},
      // The header is judged before the payload is decoded.
      {base64url(R"({"alg":"none"})") + ".!!.s",
       "JSON error: unknown variant `none`, expected one of `HS256`, `HS384`, `HS512`, `ES256`, "
       "`ES384`, `RS256`, `RS384`, `RS512`, `PS256`, `PS384`, `PS512`, `EdDSA` at line 1 column 13"},
      {base64url(R"({"typ":"JWT"})") + "." + claims + ".s", "JSON error: missing field `alg` at line 1 column 13"},
      {base64url(R"({"alg":"HS256","kid":5})") + "." + claims + ".s",
       "JSON error: invalid type: integer `5`, expected a string at line 1 column 22"},
      {base64url(R"({"alg":"HS256","alg":"HS256"})") + "." + claims + ".s",
       "JSON error: duplicate field `alg` at line 1 column 20"},
      {jwt(kHs256, R"({"sub":"a"})"), "JSON error: missing field `identity_id` at line 1 column 11"},
      {jwt(kHs256, R"({"sub":5,"identity_id":"b"})"),
       "JSON error: invalid type: integer `5`, expected a string at line 1 column 8"},
      {jwt(kHs256, R"({"sub":"a","sub":"a","identity_id":"b"})"),
       "JSON error: duplicate field `sub` at line 1 column 16"},
      {jwt(kHs256, R"("text")"),
       "JSON error: invalid type: string \"text\", expected struct Claims at line 1 column 6"},
      {jwt(kHs256, R"(7)"), "JSON error: invalid type: integer `7`, expected struct Claims at line 1 column 1"},
      {jwt(kHs256, R"(["a"])"),
       "JSON error: invalid length 1, expected struct Claims with 2 elements at line 1 column 5"},
      {jwt(kHs256, R"({"sub":"a","identity_id":"b"} x)"), "JSON error: trailing characters at line 1 column 31"},
  };
  for (const auto& c : cases) {
    const auto caller = caller_from_token(c.token);
    ASSERT_FALSE(caller.has_value()) << c.token;
    EXPECT_EQ(caller.error().message, c.message) << c.token;
    // Every failure is a single error with no cause chain.
    EXPECT_EQ(caller.error().cause, nullptr);
  }
}

}  // namespace
}  // namespace qel::startup
