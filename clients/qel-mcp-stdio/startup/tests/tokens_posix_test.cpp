/*
 * Tests the token layer used at startup. It covers the form encoding of the refresh request,
 * Unicode trimming of the raw token file, strict reading and pretty writing of the stored tokens
 * record, reading the refresh reply, and acquire_access_token from end to end. The TokenStore
 * fixture puts tokens.json and token in a temporary folder and replaces the HTTP call with a
 * lambda that records each post and returns a preset reply. acquire_access_token uses a stored
 * token that has more than thirty seconds left; otherwise it posts a refresh and rewrites
 * tokens.json. Any failure on that path makes it read the raw token file instead.
 */
#include "qel_http/form.hpp"
#include "qel_startup/tokens.hpp"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "qel_startup/report.hpp"
#include "qel_testing/files.hpp"
#include "qel_testing/temp_dir_test.hpp"

namespace qel::startup {
namespace {

// Only ASCII letters, digits and *-._ pass through unchanged, and a space becomes +. Every other
// byte, each byte of a UTF-8 sequence taken separately, becomes %XX in upper-case hex. Pairs are
// joined with & in the order given.
TEST(FormEncoding, WhatwgSerializer) {
  struct Case {
    const char* value;
    const char* encoded;
  } cases[] = {
      {"", "k="},
      {"azAZ09*-._", "k=azAZ09*-._"},
      {"a b", "k=a+b"},
      {"a+b", "k=a%2Bb"},
      {"x:y/z?&=#%~!'()", "k=x%3Ay%2Fz%3F%26%3D%23%25%7E%21%27%28%29"},
      {"\xc3\xa9\n", "k=%C3%A9%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::form_urlencode({{"k", c.value}}), c.encoded) << c.value;
  }
  EXPECT_EQ(http::form_urlencode({{"grant_type", "refresh_token"}, {"refresh_token", "r 1"}, {"client_id", "c"}}),
            "grant_type=refresh_token&refresh_token=r+1&client_id=c");
}

// White space is removed only at the two ends, and this includes multi-byte UTF-8 white space;
// white space inside the token stays, and a text of nothing but white space trims to empty.
TEST(RawToken, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"tok\n", "tok"},
      {"\t\r\n\v\f tok \r\n", "tok"},
      {"\xc2\xa0tok\xc2\xa0", "tok"},          // no-break space
      {"\xe3\x80\x80tok\xe2\x80\xa8", "tok"},  // ideographic space, line separator
      {"\xc2\x85tok\xe2\x80\x8a", "tok"},      // next line, hair space
      {"a b\xc2\xa0"
       "c",
       "a b\xc2\xa0"
       "c"},                                   // inside stays
      {"\xe2\x80\x8btok", "\xe2\x80\x8btok"},  // zero-width space is no white space
      {" \n\xc2\xa0 ", ""},
      {"", ""},
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
  }
}

// A byte sequence that is not valid UTF-8 counts as non-white-space, so trimming stops at it and
// its bytes are kept. Trimming still goes on from the other end, as the trailing space in the
// fourth case shows.
TEST(RawToken, BytesThatAreNotUtf8StopTheTrimmingAndStay) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"\xc0\xa0tok", "\xc0\xa0tok"},          // an overlong space is no space
      {"tok\xe0\x80\xa0", "tok\xe0\x80\xa0"},  // nor in three bytes
      {"tok \xa0", "tok \xa0"},                // a stray continuation byte is kept
      {"\x80 tok ", "\x80 tok"},
      {" \xed\xa0\x80 ", "\xed\xa0\x80"},  // a surrogate
      {"\t\xf4\x90\x80\x80\t", "\xf4\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
  }
}

// Keys come out in this fixed order with two-space indentation and no final newline. Quotes in
// values are escaped, and expires_at goes through format_rfc3339, so 5'000'000 ns shows as .005.
TEST(StoredTokensFile, PrettyWithTheSixKeysInOrder) {
  const StoredTokens t{"a\"1", "r", UtcInstant{1704067200, 5'000'000}, "cli", "notes:read", "https://n"};
  EXPECT_EQ(write_stored_tokens_pretty(t),
            "{\n"
            "  \"access_token\": \"a\\\"1\",\n"
            "  \"refresh_token\": \"r\",\n"
            "  \"expires_at\": \"2024-01-01T00:00:00.005Z\",\n"
            "  \"client_id\": \"cli\",\n"
            "  \"scope\": \"notes:read\",\n"
            "  \"server_url\": \"https://n\"\n"
            "}");
  // Reading the pretty text back must give the identical record.
  const auto back = read_stored_tokens(write_stored_tokens_pretty(t));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, t);
}

// Accepted input is an object with the six keys, in which extra keys of any shape are ignored and
// expires_at may carry any offset, or else a six-element array in key order. A byte-order mark, a
// missing key, an unreadable time, a non-string value, a repeated key, a short array or trailing
// text makes the whole record unreadable.
TEST(StoredTokensFile, RecordRules) {
  const std::string good = R"({"access_token":"a","refresh_token":"r","expires_at":"2024-01-01 01:00:00+01:00",)"
                           R"("client_id":"c","scope":"s","server_url":"u","extra":[1,{"x":null}]})";
  const auto t = read_stored_tokens(good);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  // 01:00 at +01:00 is stored as the same UTC instant with 0 ns.
  EXPECT_EQ(t->expires_at, (UtcInstant{1704067200, 0}));
  const auto arr = read_stored_tokens(R"(["a","r","2024-01-01T00:00:00Z","c","s","u"])");
  ASSERT_TRUE(arr.has_value()) << arr.error().text();
  EXPECT_EQ(arr->client_id, "c");

  const char* bad[] = {
      "\xef\xbb\xbf{}",  // byte-order mark
      R"({"access_token":"a","refresh_token":"r","expires_at":"2024-01-01T00:00:00Z","client_id":"c","scope":"s"})",
      R"({"access_token":"a","refresh_token":"r","expires_at":"tomorrow","client_id":"c","scope":"s","server_url":"u"})",
      R"({"access_token":1,"refresh_token":"r","expires_at":"2024-01-01T00:00:00Z","client_id":"c","scope":"s","server_url":"u"})",
      R"({"access_token":"a","access_token":"a","refresh_token":"r","expires_at":"2024-01-01T00:00:00Z","client_id":"c","scope":"s","server_url":"u"})",
      R"(["a","r","2024-01-01T00:00:00Z","c","s"])",
      R"({"access_token":"a","refresh_token":"r","expires_at":"2024-01-01T00:00:00Z","client_id":"c","scope":"s","server_url":"u"} x)",
  };
  for (const char* b : bad) EXPECT_FALSE(read_stored_tokens(b).has_value()) << b;
}

// The reply needs access_token, refresh_token, a string scope, and an expires_in that is a JSON
// integer fitting int64. A negative lifetime is kept as it is; a fraction, an exponent, a string,
// a null scope or 9223372036854775808 (one above INT64_MAX) is refused.
TEST(RefreshReply, RecordRules) {
  const auto ok = read_refresh_response(
      R"({"token_type":"Bearer","access_token":"a","refresh_token":"r","expires_in":-5,"scope":"s"})");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->expires_in, -5);
  const char* bad[] = {
      R"({"access_token":"a","refresh_token":"r","expires_in":3600})",
      R"({"access_token":"a","refresh_token":"r","expires_in":3600,"scope":null})",
      R"({"access_token":"a","refresh_token":"r","expires_in":3600.0,"scope":"s"})",
      R"({"access_token":"a","refresh_token":"r","expires_in":36e2,"scope":"s"})",
      R"({"access_token":"a","refresh_token":"r","expires_in":"3600","scope":"s"})",
      R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775808,"scope":"s"})",
      "",
  };
  for (const char* b : bad) EXPECT_FALSE(read_refresh_response(b).has_value()) << b;
}

// tokens.json and token in a folder of their own, and a refresh endpoint
// that answers as told and remembers what it was sent.
class TokenStore : public testing::TempDirTest {
 public:
  // Both paths point into the fixture's temporary folder; neither file exists until a test writes
  // it.
  TokenFiles files{file("tokens.json"), file("token")};
  // Each call to the poster appends here, so a test can check whether a refresh was sent, and how
  // many times.
  std::vector<std::pair<std::string, std::string>> posts;  // url, body
  // The default empty 200 body is not a readable refresh reply, so a refresh fails unless answer
  // sets a body first.
  std::expected<http::HttpResponse, Error> reply = response(200, "");

  // The lambda captures this and returns whatever reply holds when it is called, so a setup may
  // change the answer before acquire runs.
  FormPoster poster() {
    return [this](const std::string& url, const std::string& body) {
      posts.emplace_back(url, body);
      return reply;
    };
  }

  // The refresh token holds a space and the client id a plus sign, so the posted form shows both
  // kinds of escaping. add_seconds is dereferenced without a check, which relies on now plus a
  // small offset staying in range.
  void store(std::int64_t expires_from_now, const std::string& access = "old-access") {
    const StoredTokens t{access,     "old refresh", *add_seconds(utc_now(), expires_from_now),
                         "client+1", "notes:read",  "https://stored.example"};
    testing::write_file(files.tokens_json, write_stored_tokens_pretty(t));
  }
  void answer(int status, const std::string& body) { reply = response(status, body); }
  static http::HttpResponse response(int status, const std::string& body) {
    http::HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
  }
  // Each call builds a fresh poster over this fixture's posts and reply.
  std::expected<std::string, Error> acquire(const std::string& url = "https://n.example") {
    return acquire_access_token(url, files, poster());
  }
};

// 31 seconds left is above the thirty-second margin, so the stored access token is returned and
// nothing is posted.
TEST_F(TokenStore, TokenWithMoreThanThirtySecondsLeftIsUsedAsItIs) {
  store(31);
  const auto got = acquire();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "old-access");
  EXPECT_TRUE(posts.empty());
}

TEST_F(TokenStore, RefreshPostsTheFormAndWritesTheNewRecord) {
  // A token with 30 seconds left counts as due, as do 0 and an hour past, so the margin is strict.
  for (const std::int64_t left : {30, 0, -3600}) {
    posts.clear();
    store(left);
    answer(
        200,
        R"({"access_token":"new-access","refresh_token":"new-refresh","expires_in":3600,"scope":"x","token_type":"Bearer"})");
    const auto before = utc_now();
    const auto got = acquire();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "new-access");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].first, "https://n.example/oauth/token");
    // The form carries the stored refresh token and client id, escaped: the space becomes + and
    // the + becomes %2B.
    EXPECT_EQ(posts[0].second, "grant_type=refresh_token&refresh_token=old+refresh&client_id=client%2B1");

    const std::string text = testing::read_file(files.tokens_json);
    const auto t = read_stored_tokens(text);
    ASSERT_TRUE(t.has_value());
    // The file is rewritten in pretty form. Only the two tokens and the expiry change; scope and
    // server_url keep their stored values even though the reply said scope x.
    EXPECT_EQ(text, write_stored_tokens_pretty(*t));
    EXPECT_EQ(t->access_token, "new-access");
    EXPECT_EQ(t->refresh_token, "new-refresh");
    EXPECT_EQ(t->client_id, "client+1");
    EXPECT_EQ(t->scope, "notes:read");
    EXPECT_EQ(t->server_url, "https://stored.example");
    // The new expiry is now plus expires_in, so it lies at least 3600 s after the time taken
    // before acquire.
    EXPECT_GE(t->expires_at, *add_seconds(before, 3600));
    struct stat st {};
    ASSERT_EQ(::stat(files.tokens_json.c_str(), &st), 0);
    // The replaced file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
  // Nothing but tokens.json is left in the folder.
  std::size_t entries = 0;
  // One entry after three rewrites shows that no temporary or backup file is left beside
  // tokens.json.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// expires_in -60 is added as it is, so the stored expiry lies a minute before the write.
TEST_F(TokenStore, ANegativeLifetimeIsStoredInThePast) {
  store(0);
  answer(200, R"({"access_token":"n","refresh_token":"r","expires_in":-60,"scope":"s"})");
  ASSERT_EQ(acquire().value_or(""), "n");
  const auto t = read_stored_tokens(testing::read_file(files.tokens_json));
  ASSERT_TRUE(t.has_value());
  EXPECT_LT(t->expires_at, utc_now());
}

// /oauth/token is appended without removing the base's trailing slash, which gives a double slash.
// The 500 reply then sends acquisition on to the raw token file.
TEST_F(TokenStore, TheServerUrlIsJoinedAsItIs) {
  store(0);
  answer(500, "");
  testing::write_file(files.raw_token, "raw");
  (void)acquire("http://h/base/");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].first, "http://h/base//oauth/token");
}

// Each setup makes a different step fail: finding the file, parsing it, sending the request, the
// status, the reply's shape, or computing the expiry. Every case must end with the trimmed raw
// token, and where tokens.json existed, with that file unchanged.
TEST_F(TokenStore, EveryFailureFallsBackToTheRawTokenFile) {
  struct Case {
    const char* name;
    std::function<void(TokenStore&)> setup;
  } cases[] = {
      {"no tokens.json", [](TokenStore& s) { std::filesystem::remove(s.files.tokens_json); }},
      {"byte-order mark",
       [](TokenStore& s) {
         s.store(3600);
         testing::write_file(s.files.tokens_json, "\xef\xbb\xbf" + testing::read_file(s.files.tokens_json));
       }},
      {"not a record", [](TokenStore& s) { testing::write_file(s.files.tokens_json, "{}"); }},
      {"no reply",
       [](TokenStore& s) {
         s.store(0);
         s.reply = std::unexpected(Error("error sending request"));
       }},
      {"401",
       [](TokenStore& s) {
         s.store(0);
         // A status outside success fails the refresh even when the body would have been readable.
         s.answer(401, R"({"access_token":"n","refresh_token":"r","expires_in":1,"scope":"s"})");
       }},
      {"599",
       [](TokenStore& s) {
         s.store(0);
         s.answer(599, "");
       }},
      {"no scope",
       [](TokenStore& s) {
         s.store(0);
         s.answer(200, R"({"access_token":"n","refresh_token":"r","expires_in":1})");
       }},
      {"fraction",
       [](TokenStore& s) {
         s.store(0);
         s.answer(200, R"({"access_token":"n","refresh_token":"r","expires_in":3600.0,"scope":"s"})");
       }},
      {"too far",
       [](TokenStore& s) {
         s.store(0);
         // Now plus INT64_MAX seconds cannot be represented, so the expiry fails and the new
         // tokens are discarded.
         s.answer(200, R"({"access_token":"n","refresh_token":"r","expires_in":9223372036854775807,"scope":"s"})");
       }},
      {"html",
       [](TokenStore& s) {
         s.store(0);
         s.answer(200, "<html></html>");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(files.raw_token, "  raw-token\r\n");
    c.setup(*this);
    // The file is read before acquire, so the later comparison shows that the failure path wrote
    // nothing.
    const std::string before = std::filesystem::exists(files.tokens_json) ? testing::read_file(files.tokens_json) : "";
    const auto got = acquire();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "raw-token");
    if (!before.empty()) {
      EXPECT_EQ(testing::read_file(files.tokens_json), before);
    }
    // The file is removed so the next case starts without tokens.json unless its own setup writes
    // one.
    std::filesystem::remove(files.tokens_json);
  }
}

// When the new record cannot be written, the refreshed access token is still returned and the old
// file keeps its contents.
TEST_F(TokenStore, AReadOnlyTokensJsonIsLeftAloneAndTheNewTokenUsed) {
  store(0);
  std::filesystem::permissions(files.tokens_json, std::filesystem::perms::owner_read);
  const std::string before = testing::read_file(files.tokens_json);
  answer(200, R"({"access_token":"new","refresh_token":"r","expires_in":3600,"scope":"s"})");
  EXPECT_EQ(acquire().value_or(""), "new");
  EXPECT_EQ(testing::read_file(files.tokens_json), before);
}

// With the refresh failing and no raw token file, the error names only the raw token file, with
// the OS error as its cause; the refresh failure itself does not appear in the report.
TEST_F(TokenStore, AMissingRawTokenFileIsTheOnlyMessage) {
  store(0);
  answer(401, "");
  const auto got = acquire();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(error_report(got.error()),
            "Error: no token at " + files.raw_token.string() +
                ": run `qel login` first\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// The raw file is trimmed, and white space alone gives an empty token rather than an error.
TEST_F(TokenStore, ARawTokenOfWhiteSpaceIsTheEmptyToken) {
  testing::write_file(files.raw_token, " \n\xc2\xa0");
  EXPECT_EQ(acquire().value_or("?"), "");
}

}  // namespace
}  // namespace qel::startup
