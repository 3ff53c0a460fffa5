/*
 * Tests read_message, which sorts one JSON-RPC line into a request, notification or response, or
 * else into an error answer carrying the JSON-RPC code and the id text to echo. It also tests the
 * answer writers result_line, result_head, reply_parts and error_line, which must build the same
 * bytes and lines that parse back, and describe, which prints a message in compact form cut at 512
 * bytes on a character boundary. Each table loop uses SCOPED_TRACE so a failure names its case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "mcp_rpc/message.hpp"
#include "qel/protocol/json.hpp"

namespace qel::rpc {
namespace {

using Kind = Message::Kind;

std::string compact(const std::optional<json::Value>& v) { return v ? json::to_compact(*v) : "<none>"; }

TEST(ReadMessage, UsableMessages) {
  struct Case {
    const char* name;
    std::string line;
    Kind kind;
    std::string id_text;  // as the answer echoes it
    std::string id;       // the id's value, compact
    std::string method;
    std::string params;  // compact, or <none>
  };
  // Compact output sorts object members, so params {"b":[1,2],"a":null} read back as
  // {"a":null,"b":[1,2]}. Null params count as absent. A response keeps its id only as id_text
  // while id stays null, and a notification has an empty id_text.
  const Case cases[] = {
      {"request", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"b":[1,2],"a":null}})", Kind::Request, "1",
       "1", "tools/list", R"({"a":null,"b":[1,2]})"},
      {"members in any order, spaces between", R"( { "method" : "m" , "id" : "x" , "jsonrpc" : "2.0" } )",
       Kind::Request, R"("x")", R"("x")", "m", "<none>"},
      {"params of any kind", R"({"jsonrpc":"2.0","id":1,"method":"m","params":3})", Kind::Request, "1", "1", "m", "3"},
      {"null params are none", R"({"jsonrpc":"2.0","id":1,"method":"m","params":null})", Kind::Request, "1", "1", "m",
       "<none>"},
      {"an empty method is a method", R"({"jsonrpc":"2.0","id":1,"method":"","params":[]})", Kind::Request, "1", "1",
       "", "[]"},
      {"a method makes it a request, whatever else it holds",
       R"({"jsonrpc":"2.0","id":1,"method":"m","result":1,"error":{}})", Kind::Request, "1", "1", "m", "<none>"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
       Kind::Notification, "", "null", "notifications/cancelled", R"({"requestId":1})"},
      {"response with a result", R"({"jsonrpc":"2.0","id":"srv-1","result":{}})", Kind::Response, R"("srv-1")", "null",
       "", "<none>"},
      {"response with an error", R"({"jsonrpc":"2.0","id":4,"error":{"code":1,"message":"x"}})", Kind::Response, "4",
       "null", "", "<none>"},
      {"response to nothing readable", R"({"jsonrpc":"2.0","id":null,"result":1})", Kind::Response, "null", "null", "",
       "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_message(c.line);
    ASSERT_TRUE(m.has_value()) << m.error().error.message;
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->id_text, c.id_text);
    // id holds the parsed value, distinct from id_text, which keeps the client's bytes.
    EXPECT_EQ(json::to_compact(m->id), c.id);
    EXPECT_EQ(m->method, c.method);
    EXPECT_EQ(compact(m->params), c.params);
  }
}

// The answer carries the client's own text of the id, so that a number
// that is no integer (or too large for one) comes back as it was written;
// a string comes back as the same string, written as strings are written.
TEST(ReadMessage, TheIdIsEchoedAsTheClientWroteIt) {
  struct Case {
    std::string id;
    std::string echoed;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-42", "-42"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      // Beyond 64 bits: read as doubles, which would not write them back.
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1.50", "1.50"},
      {"7.0", "7.0"},
      {"-0.0", "-0.0"},
      {"1e3", "1e3"},
      {"2.5E-1", "2.5E-1"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {R"("1.50")", R"("1.50")"},
      {R"("")", R"("")"},
      {R"("a\"b\\c")", R"("a\"b\\c")"},
      {R"("\u00e9\ud83d\ude00\/")", "\"\xc3\xa9\xf0\x9f\x98\x80/\""},
      {R"("nul\u0000 tab\t")", R"("nul\u0000 tab\t")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The id text is spliced in raw, so each case is exactly what the client would have sent.
    const std::string request = R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"m"})";
    auto m = read_message(request);
    ASSERT_TRUE(m.has_value()) << m.error().error.message;
    EXPECT_EQ(m->id_text, c.echoed);
    // An unusable request keeps the id the same way.
    const std::string wrong_version = R"({"jsonrpc":"1.0","id":)" + c.id + R"(,"method":"m"})";
    // A wrong version makes the message unusable, yet its error still carries the id text
    // unchanged.
    auto u = read_message(wrong_version);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().id_text, c.echoed);
  }
}

TEST(ReadMessage, UnusableLinesAndTheAnswersTheyGet) {
  struct Case {
    const char* name;
    std::string line;
    std::string id_text;
    int code;
  };
  // A line that does not parse always answers with id null, since no id could be read. An object
  // that parses but breaks a rule keeps its id when it is a string or number. A null, boolean,
  // array or object id answers as null. With a repeated member, the last one counts, so a later
  // "1.0" overrides "2.0". Batches, even empty ones, are refused as Invalid Request, not read
  // member by member.
  const Case cases[] = {
      {"not JSON", "not json", "null", kParseError},
      {"empty", "", "null", kParseError},
      {"cut short", R"({"jsonrpc":"2.0","id":1,"method":"m")", "null", kParseError},
      {"text after the value", R"({"jsonrpc":"2.0","id":1,"method":"m"} x)", "null", kParseError},
      {"a number JSON does not allow", R"({"jsonrpc":"2.0","id":01,"method":"m"})", "null", kParseError},
      {"a number out of range", R"({"jsonrpc":"2.0","id":1E400,"method":"m"})", "null", kParseError},
      {"bytes that are no UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"m\"}", "null", kParseError},
      {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", "null", kInvalidRequest},
      {"an empty batch", "[]", "null", kInvalidRequest},
      {"a string", R"("m")", "null", kInvalidRequest},
      {"a number", "42", "null", kInvalidRequest},
      {"no version", R"({"id":5,"method":"m"})", "5", kInvalidRequest},
      {"version 1.0", R"({"jsonrpc":"1.0","id":5,"method":"m"})", "5", kInvalidRequest},
      {"version as a number", R"({"jsonrpc":2.0,"id":5,"method":"m"})", "5", kInvalidRequest},
      {"the last version wins", R"({"jsonrpc":"2.0","id":5,"method":"m","jsonrpc":"1.0"})", "5", kInvalidRequest},
      {"neither method nor result", R"({"jsonrpc":"2.0","id":5})", "5", kInvalidRequest},
      {"a result without an id", R"({"jsonrpc":"2.0","result":1})", "null", kInvalidRequest},
      {"a method that is no string", R"({"jsonrpc":"2.0","id":6,"method":7})", "6", kInvalidRequest},
      {"a null method", R"({"jsonrpc":"2.0","id":1e5,"method":null})", "1e5", kInvalidRequest},
      {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"m"})", "null", kInvalidRequest},
      {"a boolean id", R"({"jsonrpc":"2.0","id":true,"method":"m"})", "null", kInvalidRequest},
      {"an array id", R"({"jsonrpc":"2.0","id":[1],"method":"m"})", "null", kInvalidRequest},
      {"an object id", R"({"jsonrpc":"2.0","id":{"a":1},"method":"m"})", "null", kInvalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_message(c.line);
    ASSERT_FALSE(m.has_value()) << describe(*m);
    EXPECT_EQ(m.error().id_text, c.id_text);
    EXPECT_EQ(m.error().error.code, c.code);
    // A parse error must name what went wrong after the prefix. Every other refusal has the one
    // fixed message.
    if (c.code == kParseError) {
      EXPECT_TRUE(m.error().error.message.starts_with("Parse error: ")) << m.error().error.message;
      EXPECT_GT(m.error().error.message.size(), std::string_view("Parse error: ").size());
    } else {
      EXPECT_EQ(m.error().error.message, "Invalid Request");
    }
  }
}

// The three ways of writing a result make the same line, and every answer
// line reads back as the JSON-RPC answer it stands for.
TEST(AnswerLines, ResultsWrittenWholeInPartsOrFromTheHeadAgree) {
  struct Case {
    std::string id_text;
    std::string result;
    std::string line;
  };
  // The id text and the result text go into the line verbatim: 1.50 and the 30-digit id stay as
  // written, and the result's members keep their order ({"b":1,"a":2}), unlike compact output.
  const Case cases[] = {
      {"1", "{}", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
      {"1.50", "[1,\"a\"]", "{\"jsonrpc\":\"2.0\",\"id\":1.50,\"result\":[1,\"a\"]}\n"},
      {R"("x\"y")", "null", "{\"jsonrpc\":\"2.0\",\"id\":\"x\\\"y\",\"result\":null}\n"},
      {"123456789012345678901234567890", R"({"b":1,"a":2})",
       "{\"jsonrpc\":\"2.0\",\"id\":123456789012345678901234567890,\"result\":{\"b\":1,\"a\":2}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(result_line(c.id_text, RawJson{c.result}), c.line);
    // result_head is the line up to the result value, so the closing brace and newline are all
    // that follow the result.
    EXPECT_EQ(result_head(c.id_text) + c.result + "}\n", c.line);
    const LineParts parts = reply_parts(c.id_text, Reply(RawJson{c.result}));
    EXPECT_EQ(parts.head + parts.body, c.line);
    // size() counts the bytes of head and body together, the length the whole line will take.
    EXPECT_EQ(parts.size(), c.line.size());
    // The result's text is the body, the envelope the head.
    EXPECT_TRUE(parts.body.starts_with(c.result));
    // The trailing newline is dropped before parsing. The three members read back are jsonrpc, id
    // and result.
    auto back = json::parse(std::string_view(c.line).substr(0, c.line.size() - 1));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as_object().size(), 3u);
  }
}

TEST(AnswerLines, ErrorsCarryCodeAndMessageEscaped) {
  struct Case {
    std::string id_text;
    RpcError error;
    std::string line;
  };
  const Case cases[] = {
      {"null",
       {kParseError, "Parse error: EOF"},
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error: EOF\"}}\n"},
      {"7",
       {kInvalidParams, "a \"q\"\n\x01 \xc3\xa9"},
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32602,\"message\":\"a \\\"q\\\"\\n\\u0001 \xc3\xa9\"}}\n"},
      {"2.50", {1, ""}, "{\"jsonrpc\":\"2.0\",\"id\":2.50,\"error\":{\"code\":1,\"message\":\"\"}}\n"},
      {R"("s")",
       {-32000, "server"},
       "{\"jsonrpc\":\"2.0\",\"id\":\"s\",\"error\":{\"code\":-32000,\"message\":\"server\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(error_line(c.id_text, c.error), c.line);
    // An error answer is all head.
    const LineParts parts = reply_parts(c.id_text, Reply(std::unexpected(c.error)));
    EXPECT_EQ(parts.head, c.line);
    EXPECT_EQ(parts.body, "");
    auto back = json::parse(std::string_view(c.line).substr(0, c.line.size() - 1));
    ASSERT_TRUE(back.has_value());
    // Reading the message back and comparing it with the original shows the escaping is undone
    // exactly.
    const json::Value* message = back->as_object().find("error")->as_object().find("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->as_string(), c.error.message);
  }
}

TEST(Describe, AMessageInShortCompactForm) {
  auto m = read_message(R"({"method":"tools/list","id":1.50,"jsonrpc":"2.0","params":{"b":1,"a":2}})");
  ASSERT_TRUE(m.has_value());
  // describe prints the parsed id, so 1.50 shows as 1.5, and it sorts members. The notification
  // below has no id member at all.
  EXPECT_EQ(describe(*m), R"({"id":1.5,"jsonrpc":"2.0","method":"tools/list","params":{"a":2,"b":1}})");
  auto n = read_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(describe(*n), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  // A long one is cut at 512 bytes or just before, never inside a letter.
  for (std::size_t pad = 0; pad < 4; ++pad) {
    SCOPED_TRACE(pad);
    std::string letters;
    for (int i = 0; i < 400; ++i) letters += "\xe2\x9c\x93";  // three bytes each
    const std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(pad, 'm') + R"(","params":")" + letters + "\"}";
    auto big = read_message(line);
    ASSERT_TRUE(big.has_value());
    const std::string text = describe(*big);
    ASSERT_TRUE(text.ends_with("...")) << text;
    const std::string kept = text.substr(0, text.size() - 3);
    EXPECT_LE(kept.size(), 512u);
    // A cut never drops more than the two bytes of a part letter, so the kept text is 510 to 512
    // bytes.
    EXPECT_GT(kept.size(), 509u);
    const std::string full = R"({"id":1,"jsonrpc":"2.0","method":")" + std::string(pad, 'm') + R"(","params":")";
    ASSERT_TRUE(kept.starts_with(full));
    // The prefix is ASCII, so whole letters leave a multiple of 3 bytes after it.
    EXPECT_EQ((kept.size() - full.size()) % 3, 0u) << "a letter cut in two";
  }
}

}  // namespace
}  // namespace qel::rpc
