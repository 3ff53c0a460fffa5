// Proxy choice on Windows. The environment's rules are libcurl's, so that a
// NO_PROXY list means the same on every platform; the Internet Settings'
// are WinHTTP's.
#include "proxy_windows.hpp"

// Asio first: it brings winsock2.h before windows.h.
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/ip/network_v4.hpp>
#include <asio/ip/network_v6.hpp>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "http_transport.hpp"
#include "qel/protocol/ascii.hpp"

namespace qel::http::detail {
namespace {

// ---- Addresses ---------------------------------------------------------------

// Addresses are taken in the forms inet_pton takes, as on Linux. Windows's
// parser, which Asio calls there, takes more: shorthand ("127.1"), octal and
// hex parts, leading zeros, ports, brackets and zones. What it reads is
// checked against the text to keep those out.

std::string dotted_quad(const std::uint8_t* b) { return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]); }

// Dotted decimal, four parts, no leading zeros: the one form an address is
// written back in.
std::optional<asio::ip::address_v4> parse_ipv4(std::string_view s) {
  asio::error_code ec;
  const auto address = asio::ip::make_address_v4(std::string(s), ec);
  if (ec || dotted_quad(address.to_bytes().data()) != s) return std::nullopt;
  return address;
}

// Hexadecimal groups and colons, the last 32 bits optionally in dotted
// decimal as parse_ipv4 takes it.
std::optional<asio::ip::address_v6> parse_ipv6(std::string_view s) {
  if (s.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
  asio::error_code ec;
  const auto address = asio::ip::make_address_v6(std::string(s), ec);
  if (ec) return std::nullopt;
  const bool dotted_tail = s.find('.') != std::string_view::npos;
  if (dotted_tail && dotted_quad(address.to_bytes().data() + 12) != s.substr(s.rfind(':') + 1)) return std::nullopt;
  return address;
}

// The prefix length never exceeds the address's: the networks' constructors
// would throw.
bool same_network(const asio::ip::address_v4& a, const asio::ip::address_v4& b, unsigned short bits) {
  return asio::ip::network_v4(a, bits).network() == asio::ip::network_v4(b, bits).network();
}
bool same_network(const asio::ip::address_v6& a, const asio::ip::address_v6& b, unsigned short bits) {
  return asio::ip::network_v6(a, bits).network() == asio::ip::network_v6(b, bits).network();
}

// An address entry of a no_proxy list against an address host. "/0" and no
// bits both mean the whole address, as libcurl reads them.
template <class Address, class Parse>
bool cidr_matches(std::string_view entry, const Address& host, Parse parse) {
  constexpr unsigned kWhole = std::tuple_size_v<typename Address::bytes_type> * 8;
  unsigned bits = kWhole;
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    unsigned n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n > kWhole) return false;
    if (n != 0) bits = n;
    entry = entry.substr(0, slash);
  }
  auto address = parse(entry);
  return address && same_network(*address, host, static_cast<unsigned short>(bits));
}

// Calls `visit` with each entry of `list`, split at any of `separators` (empty
// entries skipped), until it returns true; whether one did.
template <class Visit>
bool any_entry(std::string_view list, std::string_view separators, Visit visit) {
  std::size_t i = 0;
  while ((i = list.find_first_not_of(separators, i)) != std::string_view::npos) {
    const std::size_t end = std::min(list.find_first_of(separators, i), list.size());
    if (visit(list.substr(i, end - i))) return true;
    i = end;
  }
  return false;
}

// "*" for any run of characters, case-insensitive.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && ascii::lower(pattern[p]) == ascii::lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string narrow(const wchar_t* w) {
  if (w == nullptr || *w == 0) return {};
  const int wide = int(std::wcslen(w));
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, wide, nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, wide, out.data(), n, nullptr, nullptr);
  return out;
}

// "host[:port]" with IPv6 in brackets; the port when given.
std::expected<std::pair<std::string, std::optional<std::uint16_t>>, std::string> split_host_port(
    std::string_view hostport) {
  std::string_view host = hostport, port;
  bool has_port = false;
  if (hostport.starts_with("[")) {
    std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::unexpected("bad IPv6 address in the proxy");
    host = hostport.substr(1, close - 1);
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::unexpected("bad proxy address");
      port = rest.substr(1);
      has_port = true;
    }
  } else if (std::size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) return std::unexpected("no proxy host");
  std::optional<std::uint16_t> number;
  if (has_port && !port.empty()) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || end != port.data() + port.size() || n > 65535) {
      return std::unexpected("bad proxy port");
    }
    number = std::uint16_t(n);
  }
  return std::pair{std::string(host), number};
}

}  // namespace

bool is_ipv6_address(std::string_view text) { return parse_ipv6(text).has_value(); }

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  const auto v6 = host.find(':') != std::string_view::npos ? parse_ipv6(host) : std::nullopt;
  const auto v4 = v6 ? std::nullopt : parse_ipv4(host);
  std::string_view name = host;
  if (!v4 && !v6 && name.ends_with('.')) name.remove_suffix(1);

  return any_entry(no_proxy, ", \t", [&](std::string_view entry) {
    if (v4) return cidr_matches(entry, *v4, parse_ipv4);
    if (v6) return cidr_matches(entry, *v6, parse_ipv6);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.empty()) return false;
    if (entry.size() == name.size() && ascii::iequal(entry, name)) return true;
    return entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
           ascii::iequal(entry, name.substr(name.size() - entry.size()));
  });
}

std::string ProxyServer::server() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::expected<ProxyServer, std::string> proxy_from_url(std::string_view url) {
  std::string_view rest = url;
  if (std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, sep);
    if (!ascii::iequal(scheme, "http")) {
      return std::unexpected("unsupported proxy scheme \"" + std::string(scheme) + "\" (WinHTTP takes http proxies)");
    }
    rest.remove_prefix(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxyServer out;
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    std::size_t colon = info.find(':');
    out.has_credentials = true;
    out.user = percent_decoded(info.substr(0, colon));
    if (colon != std::string_view::npos) out.password = percent_decoded(info.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  auto hostport = split_host_port(rest);
  if (!hostport) return std::unexpected(hostport.error());
  out.host = std::move(hostport->first);
  out.port = hostport->second.value_or(1080);
  return out;
}

InternetProxy internet_proxy_for_current_user() {
  InternetProxy out;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return out;
  out.proxy = narrow(config.lpszProxy);
  out.bypass = narrow(config.lpszProxyBypass);
  out.automatic = config.fAutoDetect || (config.lpszAutoConfigUrl && *config.lpszAutoConfigUrl);
  for (wchar_t* s : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl}) {
    if (s) GlobalFree(s);
  }
  return out;
}

std::expected<ProxyServer, std::string> internet_proxy_server(std::string_view list, bool https) {
  std::optional<std::string_view> own, any;
  any_entry(list, "; \t", [&](std::string_view entry) {
    if (std::size_t eq = entry.find('='); eq != std::string_view::npos) {
      if (ascii::iequal(entry.substr(0, eq), https ? "https" : "http") && !own) own = entry.substr(eq + 1);
    } else if (!any) {
      any = entry;
    }
    return false;
  });
  std::optional<std::string_view> chosen = own ? own : any;
  if (!chosen || chosen->empty()) return ProxyServer{};
  std::string_view server = *chosen;
  if (std::size_t sep = server.find("://"); sep != std::string_view::npos) {
    if (!ascii::iequal(server.substr(0, sep), "http"))
      return std::unexpected("unsupported proxy in the Internet Settings");
    server.remove_prefix(sep + 3);
  }
  server = server.substr(0, server.find('/'));
  auto hostport = split_host_port(server);
  if (!hostport) return std::unexpected(hostport.error());
  ProxyServer out;
  out.host = std::move(hostport->first);
  out.port = hostport->second.value_or(80);
  return out;
}

bool internet_bypass_matches(std::string_view bypass, bool https, std::string_view host, std::uint16_t port) {
  const bool dotted = host.find('.') != std::string_view::npos || host.find(':') != std::string_view::npos;
  const bool v6 = host.find(':') != std::string_view::npos;
  std::string with_port;
  if (v6)
    with_port.append("[").append(host).append("]");
  else
    with_port.append(host);
  with_port.append(":").append(std::to_string(port));
  return any_entry(bypass, "; \t,", [&](std::string_view entry) {
    if (ascii::iequal(entry, "<local>")) return !dotted;
    if (std::size_t sep = entry.find("://"); sep != std::string_view::npos) {
      if (!ascii::iequal(entry.substr(0, sep), https ? "https" : "http")) return false;
      entry.remove_prefix(sep + 3);
    }
    if (glob_matches(entry, host) || glob_matches(entry, with_port)) return true;
    return v6 && entry.starts_with('[') && entry.ends_with(']') &&
           glob_matches(entry.substr(1, entry.size() - 2), host);
  });
}

std::expected<std::optional<ProxyServer>, std::string> choose_proxy(const ProxySettings& environment,
                                                                    const InternetProxy& internet, bool https,
                                                                    std::string_view host, std::uint16_t port) {
  if (no_proxy_matches(environment.no_proxy, host)) return std::nullopt;
  if (!environment.http.empty() || !environment.https.empty()) {
    const std::string& url = https ? environment.https : environment.http;
    if (url.empty()) return std::nullopt;
    auto proxy = proxy_from_url(url);
    if (!proxy) return std::unexpected(proxy.error());
    return std::optional<ProxyServer>(std::move(*proxy));
  }
  if (internet.proxy.empty() || internet_bypass_matches(internet.bypass, https, host, port)) return std::nullopt;
  auto proxy = internet_proxy_server(internet.proxy, https);
  if (!proxy) return std::unexpected(proxy.error());
  if (proxy->host.empty()) return std::nullopt;
  return std::optional<ProxyServer>(std::move(*proxy));
}

}  // namespace qel::http::detail
