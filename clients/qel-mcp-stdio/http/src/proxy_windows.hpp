// Which proxy a request goes through on Windows: the proxy environment
// variables by the rules libcurl follows on Linux, else the per-user
// Internet Settings. The matching is plain C++, apart from reading the
// Internet Settings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_http/http_client.hpp"

namespace qel::http::detail {

// True when `no_proxy` exempts `host` (IPv6 without brackets), as libcurl
// reads the list: "*" alone for every host; else entries split at commas and
// blanks, each a host name that matches itself and its subdomains (with or
// without a leading "."), or an IPv4 or IPv6 address, optionally "/bits".
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

// Whether the text is an IPv6 address (without brackets or zone).
bool is_ipv6_address(std::string_view text);

struct ProxyServer {
  std::string host;  // IPv6 without brackets
  std::uint16_t port = 0;
  // From the proxy URL's user information, decoded; none without it.
  bool has_credentials = false;
  std::string user;
  std::string password;

  // "host:port", IPv6 in brackets: WinHTTP's form of a named proxy.
  std::string server() const;
};

// A proxy URL as the environment gives it: "[http://][user:password@]host[:port]",
// port 1080 when none is given, as libcurl has it. The reason when WinHTTP
// cannot use it (another scheme: HTTPS and SOCKS proxies are not supported).
std::expected<ProxyServer, std::string> proxy_from_url(std::string_view url);

// The per-user Internet Settings, as WinHTTP reads them.
struct InternetProxy {
  // "host:port", or per scheme "http=host:port;https=host:port".
  std::string proxy;
  // Entries split at ";" (or blanks): host patterns with "*", "<local>".
  std::string bypass;
  // Automatic detection or a configuration script is set: not followed.
  bool automatic = false;
};
InternetProxy internet_proxy_for_current_user();

// The server `list` names for the scheme (its "http=" or "https=" entry,
// else an entry for every scheme); none: a direct connection. Port 80 when
// the entry has none, as WinHTTP has it.
std::expected<ProxyServer, std::string> internet_proxy_server(std::string_view list, bool https);

// True when the bypass list exempts the host: "<local>" for names without a
// dot, else a pattern ("*" for any run of characters, case-insensitive) that
// matches the host, or "host:port", optionally after "scheme://".
bool internet_bypass_matches(std::string_view bypass, bool https, std::string_view host, std::uint16_t port);

// The proxy for a request, none for a direct connection: the environment's
// when it names a proxy for any scheme, else the Internet Settings'; the
// environment's no_proxy exempts hosts from either.
std::expected<std::optional<ProxyServer>, std::string> choose_proxy(const ProxySettings& environment,
                                                                    const InternetProxy& internet, bool https,
                                                                    std::string_view host, std::uint16_t port);

}  // namespace qel::http::detail
