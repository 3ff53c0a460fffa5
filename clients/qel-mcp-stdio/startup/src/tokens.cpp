/*
 * Obtains the access token used at startup. acquire_access_token first tries tokens.json: it loads
 * the stored tokens and returns the access token if it expires more than 30 seconds from now.
 * Otherwise it posts a refresh_token grant to the server's /oauth/token through the supplied
 * FormPoster, saves the new tokens, and returns the new access token. If any step fails, it reads
 * the raw token file instead and trims Unicode white space from both ends.
 */
#include "qel_startup/tokens.hpp"

#include <fmt/format.h>

#include "qel/protocol/utf8.hpp"
#include "qel_http/form.hpp"
#include "qel_http/http_client.hpp"
#include "qel_platform/platform.hpp"

namespace qel::startup {

namespace {

// A token that expires this close to now is refreshed first.
constexpr std::int64_t kExpiryMarginSeconds = 30;

// Tests one decoded code point against a fixed set; trimming stops at the first code point outside
// it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Only well-formed characters count as white space: bytes that are not
// UTF-8 stop the trimming and stay.
std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Step c = utf8::decode(text.substr(begin));
    // A zero length means the bytes did not decode, which ends the forward scan.
    if (c.length == 0 || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last character starts at the last byte that is no continuation.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const utf8::Step c = utf8::decode(text.substr(start, end - start));
    // The decode must use every byte from `start` up to `end`. A stray continuation byte or a
    // cut-off sequence makes the lengths differ, which stops the trim.
    if (c.length != end - start || !is_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

TokenFiles default_token_files() { return {platform::tokens_file_path(), platform::token_file_path()}; }

std::expected<StoredTokens, Error> load_tokens(const std::filesystem::path& tokens_json) {
  auto text = platform::read_text_file(tokens_json);
  if (!text) return std::unexpected(std::move(text).error().context("read " + platform::display_path(tokens_json)));
  auto tokens = read_stored_tokens(*text);
  if (!tokens) return std::unexpected(Error(tokens.error().text()).context("parse tokens.json"));
  return std::move(*tokens);
}

std::expected<std::string, Error> refresh_access_token(const std::string& server_url, const StoredTokens& stored,
                                                       const std::filesystem::path& tokens_json,
                                                       const FormPoster& post) {
  const std::string url = server_url + "/oauth/token";
  const std::string body = http::form_urlencode(
      {{"grant_type", "refresh_token"}, {"refresh_token", stored.refresh_token}, {"client_id", stored.client_id}});
  auto reply = post(url, body);
  if (!reply) return std::unexpected(std::move(reply).error().context("refresh request"));
  // Only 4xx and 5xx statuses count as failure here; any other status goes on to body parsing.
  if (reply->status >= 400 && reply->status <= 599) {
    return std::unexpected(Error(fmt::format("status {}", reply->status)).context("refresh response"));
  }
  auto fresh = read_refresh_response(reply->body);
  if (!fresh) {
    return std::unexpected(Error(fresh.error().text()).context("parse refresh response"));
  }
  // The expiry is counted from the local clock after the reply arrives.
  const auto expires_at = add_seconds(utc_now(), fresh->expires_in);
  // Fails when now plus expires_in would fall outside years 1 to 9999.
  if (!expires_at) return std::unexpected(Error("expiry out of range"));

  // client_id, scope and server_url are copied from the old record, not from the server_url
  // argument.
  StoredTokens next{fresh->access_token, fresh->refresh_token, *expires_at,
                    stored.client_id,    stored.scope,         stored.server_url};
  // The new token works whether or not it could be stored.
  (void)platform::replace_private_file(tokens_json, write_stored_tokens_pretty(next));
  return std::move(fresh->access_token);
}

std::expected<std::string, Error> stored_access_token(const std::string& server_url, const TokenFiles& files,
                                                      const FormPoster& post) {
  auto stored = load_tokens(files.tokens_json);
  if (!stored) return std::unexpected(std::move(stored).error());
  // If now plus the margin cannot be computed, the token is refreshed. Because the test is strict,
  // a token expiring exactly at the limit is also refreshed.
  const auto limit = add_seconds(utc_now(), kExpiryMarginSeconds);
  if (limit && stored->expires_at > *limit) return std::move(stored->access_token);
  return refresh_access_token(server_url, *stored, files.tokens_json, post);
}

std::expected<std::string, Error> read_raw_token(const std::filesystem::path& raw_token) {
  auto text = platform::read_text_file(raw_token);
  if (!text) {
    return std::unexpected(std::move(text).error().context(
        fmt::format("no token at {}: run `qel login` first", platform::display_path(raw_token))));
  }
  // A file holding only white space yields an empty string, not an error.
  return std::string(trim_unicode_whitespace(*text));
}

std::expected<std::string, Error> acquire_access_token(const std::string& server_url, const TokenFiles& files,
                                                       const FormPoster& post) {
  // Whatever went wrong with tokens.json or the refresh, the raw token file
  // is the fall-back, without a word.
  if (auto token = stored_access_token(server_url, files, post)) return token;
  return read_raw_token(files.raw_token);
}

}  // namespace qel::startup
