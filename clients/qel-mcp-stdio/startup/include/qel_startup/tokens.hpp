// The access token: from tokens.json (refreshed first when it is about to
// expire), else from the raw token file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "qel/protocol/error.hpp"
#include "qel/protocol/json.hpp"
#include "qel_http/http_client.hpp"
#include "qel_startup/rfc3339.hpp"

namespace qel::startup {

// tokens.json, members in the order they are written.
struct StoredTokens {
  std::string access_token;
  std::string refresh_token;
  UtcInstant expires_at;
  std::string client_id;
  std::string scope;
  std::string server_url;
  friend bool operator==(const StoredTokens&, const StoredTokens&) = default;
};

// The refresh endpoint's reply.
struct RefreshResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  std::string scope;
};

std::expected<StoredTokens, json::ReadError> read_stored_tokens(std::string_view text);
std::expected<RefreshResponse, json::ReadError> read_refresh_response(std::string_view text);

// Two-space indent, the six keys in order, no final line end.
std::string write_stored_tokens_pretty(const StoredTokens& tokens);

// `text` without leading and trailing Unicode White_Space characters.
std::string_view trim_unicode_whitespace(std::string_view text);

// Sends a form-encoded POST and returns the reply (its status and body are
// read); the error when no whole reply arrives (or the request cannot be
// made at all).
using FormPoster =
    std::function<std::expected<http::HttpResponse, Error>(const std::string& url, const std::string& body)>;

struct TokenFiles {
  std::filesystem::path tokens_json;
  std::filesystem::path raw_token;
};

// The token files in the configuration folder (or the working folder).
TokenFiles default_token_files();

std::expected<StoredTokens, Error> load_tokens(const std::filesystem::path& tokens_json);

// POSTs to SERVER/oauth/token and writes the new record back; a failed
// write is ignored. Returns the new access token.
std::expected<std::string, Error> refresh_access_token(const std::string& server_url, const StoredTokens& stored,
                                                       const std::filesystem::path& tokens_json,
                                                       const FormPoster& post);

// The token of tokens.json, refreshed when it expires within 30 seconds.
std::expected<std::string, Error> stored_access_token(const std::string& server_url, const TokenFiles& files,
                                                      const FormPoster& post);

// The raw token file's content, trimmed; "no token at PATH: run `qel login`
// first" when it cannot be read.
std::expected<std::string, Error> read_raw_token(const std::filesystem::path& raw_token);

// stored_access_token, else (its error dropped) read_raw_token.
std::expected<std::string, Error> acquire_access_token(const std::string& server_url, const TokenFiles& files,
                                                       const FormPoster& post);

}  // namespace qel::startup
