// Proxy choice on Windows. The environment's rules are libcurl's, so that a
// NO_PROXY list means the same on every platform; the Internet Settings'
// are WinHTTP's.
#include "proxy_windows.hpp"
#include "http_transport.hpp"
#include "qel/protocol/ascii.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace qel::http::detail {
namespace {


// ---- Addresses ---------------------------------------------------------------

using Ip4 = std::array<std::uint8_t, 4>;
using Ip6 = std::array<std::uint8_t, 16>;

// Dotted decimal, four parts, no leading zeros: what inet_pton takes.
std::optional<Ip4> parse_ipv4(std::string_view s) {
  Ip4 out{};
  std::size_t i = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && ascii::is_digit(s[i]) && i - start < 3) value = value * 10 + unsigned(s[i++] - '0');
    if (i == start || value > 255 || (i - start > 1 && s[start] == '0')) return std::nullopt;
    out[part] = std::uint8_t(value);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<Ip6> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;  // where "::" stands
  std::size_t i = 0;
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  while (i < s.size()) {
    std::size_t end = s.find(':', i);
    std::string_view piece = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      // An IPv4 address in the last 32 bits.
      auto v4 = parse_ipv4(piece);
      if (!v4 || count > 6) return std::nullopt;
      groups[count++] = std::uint16_t((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = std::uint16_t((*v4)[2] << 8 | (*v4)[3]);
      i = s.size();
      break;
    }
    if (piece.empty() || piece.size() > 4 || count == 8) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      int h = ascii::hex_value(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + unsigned(h);
    }
    groups[count++] = std::uint16_t(value);
    i += piece.size();
    if (i == s.size()) break;
    ++i;  // the ":"
    if (i < s.size() && s[i] == ':') {
      if (gap) return std::nullopt;
      gap = count;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a lone ":" at the end
    }
  }
  if (gap ? count >= 8 : count != 8) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (gap) {
    std::copy(groups.begin(), groups.begin() + long(*gap), full.begin());
    std::copy(groups.begin() + long(*gap), groups.begin() + long(count), full.end() - long(count - *gap));
  } else {
    full = groups;
  }
  Ip6 out{};
  for (std::size_t g = 0; g < 8; ++g) {
    out[2 * g] = std::uint8_t(full[g] >> 8);
    out[2 * g + 1] = std::uint8_t(full[g] & 0xff);
  }
  return out;
}

template <std::size_t N>
bool prefix_equal(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b, unsigned bits) {
  for (std::size_t i = 0; i < N && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const unsigned take = std::min(bits, 8u);
    const std::uint8_t mask = std::uint8_t(0xff << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// An address entry of a no_proxy list against an address host. "/0" and no
// bits both mean the whole address, as libcurl reads them.
template <std::size_t N, class Parse>
bool cidr_matches(std::string_view entry, const std::array<std::uint8_t, N>& host, Parse parse) {
  unsigned bits = N * 8;
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    unsigned n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n > N * 8) return false;
    if (n != 0) bits = n;
    entry = entry.substr(0, slash);
  }
  auto address = parse(entry);
  return address && prefix_equal(*address, host, bits);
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

  auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
  std::size_t i = 0;
  while (i < no_proxy.size()) {
    while (i < no_proxy.size() && separator(no_proxy[i])) ++i;
    std::size_t end = i;
    while (end < no_proxy.size() && !separator(no_proxy[end])) ++end;
    std::string_view entry = no_proxy.substr(i, end - i);
    i = end;
    if (entry.empty()) continue;
    if (v4) {
      if (cidr_matches(entry, *v4, parse_ipv4)) return true;
    } else if (v6) {
      if (cidr_matches(entry, *v6, parse_ipv6)) return true;
    } else {
      if (entry.starts_with('.')) entry.remove_prefix(1);
      if (entry.ends_with('.')) entry.remove_suffix(1);
      if (entry.empty()) continue;
      if (entry.size() == name.size() && ascii::iequal(entry, name)) return true;
      if (entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
          ascii::iequal(entry, name.substr(name.size() - entry.size()))) {
        return true;
      }
    }
  }
  return false;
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
  auto separator = [](char c) { return c == ';' || c == ' ' || c == '\t'; };
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && separator(list[i])) ++i;
    std::size_t end = i;
    while (end < list.size() && !separator(list[end])) ++end;
    std::string_view entry = list.substr(i, end - i);
    i = end;
    if (entry.empty()) continue;
    if (std::size_t eq = entry.find('='); eq != std::string_view::npos) {
      if (ascii::iequal(entry.substr(0, eq), https ? "https" : "http") && !own) own = entry.substr(eq + 1);
    } else if (!any) {
      any = entry;
    }
  }
  std::optional<std::string_view> chosen = own ? own : any;
  if (!chosen || chosen->empty()) return ProxyServer{};
  std::string_view server = *chosen;
  if (std::size_t sep = server.find("://"); sep != std::string_view::npos) {
    if (!ascii::iequal(server.substr(0, sep), "http")) return std::unexpected("unsupported proxy in the Internet Settings");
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
  const std::string with_port = (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
  auto separator = [](char c) { return c == ';' || c == ' ' || c == '\t' || c == ','; };
  std::size_t i = 0;
  while (i < bypass.size()) {
    while (i < bypass.size() && separator(bypass[i])) ++i;
    std::size_t end = i;
    while (end < bypass.size() && !separator(bypass[end])) ++end;
    std::string_view entry = bypass.substr(i, end - i);
    i = end;
    if (entry.empty()) continue;
    if (ascii::iequal(entry, "<local>")) {
      if (!dotted) return true;
      continue;
    }
    if (std::size_t sep = entry.find("://"); sep != std::string_view::npos) {
      if (!ascii::iequal(entry.substr(0, sep), https ? "https" : "http")) continue;
      entry.remove_prefix(sep + 3);
    }
    if (glob_matches(entry, host) || glob_matches(entry, with_port)) return true;
    if (v6 && entry.starts_with('[') && entry.ends_with(']') && glob_matches(entry.substr(1, entry.size() - 2), host)) {
      return true;
    }
  }
  return false;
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
