// A stand-in for the WinHTTP transport while that one is not in the tree:
// every exchange fails with "error sending request", so that the program
// builds, starts and serves everything that needs no HTTP. The build drops
// this file as soon as http_transport_winhttp.cpp exists.
#include <atomic>

#include <asio/post.hpp>

#include "http_transport.hpp"

namespace qel::host::detail {

namespace {

HttpError builder_error(std::optional<std::string> url, std::string reason) {
  return HttpError{HttpError::Kind::Builder, std::move(url), std::move(reason)};
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> prepare_transport() { return {}; }

std::expected<CheckedUrl, HttpError> check_url(const std::string& text) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!starts_with_nocase(text, scheme)) continue;
    const std::string_view rest = std::string_view(text).substr(scheme.size());
    if (rest.empty() || rest.front() == '/') return std::unexpected(builder_error(text, "URL has no host"));
    return CheckedUrl{text, scheme.size() == 8};
  }
  return std::unexpected(builder_error(std::nullopt, "URL scheme is not allowed"));
}

std::uint64_t start_exchange(asio::io_context& loop, std::shared_ptr<const ClientSettings>, const HttpRequest&,
                             CheckedUrl url, ExchangeDone done) {
  static std::atomic<std::uint64_t> next{1};
  asio::post(loop, [done = std::move(done), url = std::move(url.url)]() mutable {
    done(std::unexpected(HttpError{HttpError::Kind::Send, std::move(url), "no HTTP transport in this build"}));
  });
  return next.fetch_add(1);
}

void abandon_exchange(asio::io_context&, std::uint64_t) {}

void abandon_all(asio::io_context&) {}

}  // namespace qel::host::detail
