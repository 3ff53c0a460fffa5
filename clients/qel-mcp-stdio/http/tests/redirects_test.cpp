// Where a redirect goes, and whether it stays at the first request's origin:
// the two answers that decide whether the bearer token goes along.
#include "qel_http/http_client.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qel::http {
namespace {

struct Resolution {
  const char* reference;
  const char* expected;
};

void expect_resolutions(const char* base, const Resolution* begin, const Resolution* end) {
  for (const Resolution* c = begin; c != end; ++c) {
    EXPECT_EQ(resolve_reference(base, c->reference), c->expected) << "\"" << c->reference << "\" against " << base;
  }
}

// The examples of RFC 3986 (section 5.4), against its base. A redirect's
// fragment stays with the client, so where the RFC's result ends in a
// fragment the expected value is that result without it.
constexpr const char* kRfcBase = "http://a/b/c/d;p?q";

TEST(ResolveReference, NormalExamples) {
  const Resolution cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},   // the RFC: "http://a/b/c/d;p?q#s"
      {"g#s", "http://a/b/c/g"},      // the RFC: "http://a/b/c/g#s"
      {"g?y#s", "http://a/b/c/g?y"},  // the RFC: "http://a/b/c/g?y#s"
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},  // the RFC: "http://a/b/c/g;x?y#s"
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  expect_resolutions(kRfcBase, std::begin(cases), std::end(cases));
}

TEST(ResolveReference, AbnormalExamples) {
  const Resolution cases[] = {
      // More ".." than the base has segments: they stop at the root.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      // Dot segments of an absolute path go too.
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      // Dots that are part of a segment stay.
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      // Needless or nonsensical dot segments.
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      // Dots in a query or a fragment are no segments.
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},   // the RFC: "http://a/b/c/g#s/./x"
      {"g#s/../x", "http://a/b/c/g"},  // the RFC: "http://a/b/c/g#s/../x"
      // A scheme of its own makes the reference absolute (the strict reading).
      {"http:g", "http:g"},
  };
  expect_resolutions(kRfcBase, std::begin(cases), std::end(cases));
}

TEST(ResolveReference, RedirectLocationsAgainstARequestUrl) {
  const Resolution cases[] = {
      // A fragment of the request's own goes whatever the reference.
      {"", "https://h.example:8443/notes/x?q=1"},
      {"?r=2", "https://h.example:8443/notes/x?r=2"},
      {"y", "https://h.example:8443/notes/y"},
      {"/boards?", "https://h.example:8443/boards?"},
      // Another host, keeping the scheme; another scheme entirely.
      {"//127.0.0.1:9/x", "https://127.0.0.1:9/x"},
      {"http://Other.Example/a/../b#f", "http://Other.Example/b"},
      // Dot segments of an absolute reference are removed, its query kept.
      {"https://h.example:8443/a/./b/../c?d/../e", "https://h.example:8443/a/c?d/../e"},
      // Not a scheme ("1x" starts with a digit): a relative path.
      {"1x:y", "https://h.example:8443/notes/1x:y"},
  };
  expect_resolutions("https://h.example:8443/notes/x?q=1#top", std::begin(cases), std::end(cases));

  // A base with an authority and an empty path: a relative path goes under
  // the root.
  EXPECT_EQ(resolve_reference("http://h.example", "g"), "http://h.example/g");
  EXPECT_EQ(resolve_reference("http://h.example?q", "../g"), "http://h.example/g");
}

TEST(OriginOf, SchemeHostAndPortInLowerCaseWithTheDefaultPort) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://h.example/a", "http://h.example:80"},
      {"https://h.example/a", "https://h.example:443"},
      {"HTTPS://H.Example/Path?Q", "https://h.example:443"},
      {"hTtP://127.0.0.1:8080", "http://127.0.0.1:8080"},
      // An explicit default port, or an empty one, is the scheme's own.
      {"http://h.example:80/a", "http://h.example:80"},
      {"https://h.example:443", "https://h.example:443"},
      {"http://h.example:/a", "http://h.example:80"},
      // A default port of the other scheme is just a port.
      {"http://h.example:443", "http://h.example:443"},
      {"https://h.example:80", "https://h.example:80"},
      // User information is not part of the origin, even with an "@" or
      // ":" of its own.
      {"http://alice:s3cret@h.example/a", "http://h.example:80"},
      {"https://alice@h.example:8443", "https://h.example:8443"},
      {"http://a%40b:c:d@h.example:81", "http://h.example:81"},
      // IPv6 literals keep their brackets; their colons are no port.
      {"http://[::1]/a", "http://[::1]:80"},
      {"https://[::1]:8443/a", "https://[::1]:8443"},
      {"http://[FE80::A]:80", "http://[fe80::a]:80"},
      {"http://u:p@[::1]:9", "http://[::1]:9"},
      // What ends the authority.
      {"http://h.example?q=a:b@c", "http://h.example:80"},
      {"http://h.example#x:1", "http://h.example:80"},
      // No authority, no origin.
      {"mailto:someone@h.example", ""},
      {"http:/h.example/a", ""},
      {"http:h.example", ""},
      {"//h.example/a", ""},
      {"/a/b", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(OriginOf, DiffersWhereTheCredentialMustNotFollow) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://h.example/a?x", "http://h.example/b#y", true},
      {"http://h.example/a", "HTTP://H.EXAMPLE:80/b", true},
      {"https://h.example/a", "https://user:pw@h.example:443/b", true},
      {"http://[::1]/a", "http://[::1]:80/b", true},
      {"http://h.example/a", "https://h.example/a", false},
      {"http://h.example:8080/a", "http://h.example:8081/a", false},
      {"http://h.example/a", "http://h.example:8080/a", false},
      {"http://127.0.0.1:8080/a", "http://localhost:8080/a", false},
      {"http://h.example/a", "http://g.example/a", false},
      {"http://h.example/a", "http://h.example.evil/a", false},
      {"http://h.example/a", "http://x.h.example/a", false},
      {"http://[::1]:80/a", "http://[::2]:80/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_of(c.a) == origin_of(c.b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace qel::http
