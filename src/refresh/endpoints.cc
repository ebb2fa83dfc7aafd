#include "refresh/endpoints.h"

#include <limits>

#include "core/patterns.h"
#include "core/text.h"

namespace qorvin {
namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal integer with an optional sign; nothing when it is malformed or
// does not fit in 64 bits.
std::optional<int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!isDigits(s)) return std::nullopt;
  // Accumulated as a negative number, whose range reaches INT64_MIN.
  int64_t v = 0;
  for (char c : s) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) {
      return std::nullopt;
    }
  }
  if (negative) return v;
  if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -v;
}

bool matches(std::string_view line, const RE2& re, std::string* capture) {
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re, capture);
}

}  // namespace

std::optional<named> namedEndpoint(std::string_view value) {
  // A bracketed IPv6 endpoint is never a host name, and a bare one has more
  // than one colon.
  if (value.empty() || value[0] == '[') return std::nullopt;
  size_t colon = value.find(':');
  if (colon == std::string_view::npos || value.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host = value.substr(0, colon);
  if (host.ends_with('.')) host.remove_suffix(1);
  auto port = parseInt(value.substr(colon + 1));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  if (host.size() > 253) return std::nullopt;
  if (!RE2::PartialMatch(re2::StringPiece(host.data(), host.size()), patterns().hostnameRe)) {
    return std::nullopt;
  }
  // A dotted-decimal IPv4 address is no host name; one with a leading zero
  // in a field is not an address and so counts as a name.
  if (IpAddr::parse(host)) return std::nullopt;
  return named{std::string(host), int(*port)};
}

std::map<std::string, named> namedPeers(std::string_view config) {
  std::map<std::string, named> peers;
  std::string key;
  for (std::string_view line : splitLines(config)) {
    // Every section header ends the key, so a peer without a PublicKey line
    // never takes that of the section before.
    if (trim(line).starts_with('[')) key.clear();
    std::string capture;
    if (matches(line, patterns().publicKeyRe, &capture)) key = capture;
    if (!key.empty() && matches(line, patterns().endpointRe, &capture)) {
      if (auto ep = namedEndpoint(capture)) peers[key] = *ep;
    }
  }
  return peers;
}

DumpPeers dumpPeers(std::string_view dump) {
  DumpPeers out;
  auto lines = splitLines(trim(dump));
  // The first line describes the interface.
  for (size_t i = 1; i < lines.size(); ++i) {
    auto f = fields(lines[i]);
    if (f.size() < 5) continue;
    out.endpoints[std::string(f[0])] = std::string(f[2]);
    int64_t sec = parseInt(f[4]).value_or(0);
    if (sec <= 0) continue;
    Instant hs = Instant::fromUnixSeconds(sec);
    if (out.latest.isZero() || after(hs, out.latest)) out.latest = hs;
  }
  return out;
}

IpAddr endpointAddr(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.empty() || !isDigits(port)) return {};
  auto portValue = parseInt(port);
  if (!portValue || *portValue > 65535) return {};
  bool bracketed = host[0] == '[';
  if (bracketed) {
    if (host.size() < 2 || host.back() != ']') return {};
    host = host.substr(1, host.size() - 2);
  }
  auto ip = IpAddr::parse(host);
  // Brackets go with IPv6 addresses and only with them.
  if (!ip || ip->is6() != bracketed) return {};
  return ip->unmap();
}

}  // namespace qorvin
