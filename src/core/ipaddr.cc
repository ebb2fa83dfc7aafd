#include "core/ipaddr.h"

namespace qorvin {
namespace {

constexpr std::array<uint8_t, 12> mappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Four decimal fields of 0 to 255 joined by "."; a field is never empty and
// never has a leading zero.
std::optional<std::array<uint8_t, 4>> parse4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t pos = 0;
  int val = 0, digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (digits == 1 && val == 0) return std::nullopt;  // leading zero
      val = val * 10 + (c - '0');
      if (val > 255) return std::nullopt;
      ++digits;
    } else if (c == '.') {
      if (digits == 0 || pos == 3) return std::nullopt;
      out[pos++] = uint8_t(val);
      val = 0;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (pos != 3 || digits == 0) return std::nullopt;
  out[3] = uint8_t(val);
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of one to four hex digits joined by ":", at most one "::" standing
// for one or more zero groups, and optionally a dotted IPv4 address in place
// of the last two groups. Then "%" and a non-empty zone, if any.
std::optional<IpAddr> parse6(std::string_view s) {
  std::string zone;
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    zone = std::string(s.substr(pct + 1));
    if (zone.empty()) return std::nullopt;
    s = s.substr(0, pct);
  }

  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;  // byte index where "::" stands
  size_t i = 0;       // bytes filled so far
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return IpAddr::v6(ip, zone);
  }

  while (i < 16) {
    size_t off = 0;
    unsigned acc = 0;
    for (; off < s.size(); ++off) {
      int v = hexValue(s[off]);
      if (v < 0) break;
      if (off > 3) return std::nullopt;  // more than four digits
      acc = (acc << 4) | unsigned(v);
    }
    if (off == 0) return std::nullopt;

    if (off < s.size() && s[off] == '.') {
      // The rest is an IPv4 address, which must end the text and fill the
      // last four bytes unless a "::" makes room before it.
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      auto v4 = parse4(s);
      if (!v4) return std::nullopt;
      for (size_t k = 0; k < 4; ++k) ip[i + k] = (*v4)[k];
      i += 4;
      s = {};
      break;
    }

    ip[i] = uint8_t(acc >> 8);
    ip[i + 1] = uint8_t(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;  // a second "::"
      ellipsis = int(i);
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;

  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;  // too few groups
    size_t n = 16 - i;
    for (int j = int(i) - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (size_t j = ellipsis; j < ellipsis + n; ++j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one zero group
  }
  return IpAddr::v6(ip, zone);
}

void appendDotted(std::string& out, const std::array<uint8_t, 4>& b) {
  for (size_t k = 0; k < 4; ++k) {
    if (k > 0) out += '.';
    out += std::to_string(b[k]);
  }
}

}  // namespace

IpAddr IpAddr::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return v4({a, b, c, d}); }

IpAddr IpAddr::v4(const std::array<uint8_t, 4>& bytes) {
  IpAddr ip;
  ip.family_ = Family::v4;
  for (size_t k = 0; k < 12; ++k) ip.bytes_[k] = mappedPrefix[k];
  for (size_t k = 0; k < 4; ++k) ip.bytes_[12 + k] = bytes[k];
  return ip;
}

IpAddr IpAddr::v6(const std::array<uint8_t, 16>& bytes, std::string zone) {
  IpAddr ip;
  ip.family_ = Family::v6;
  ip.bytes_ = bytes;
  ip.zone_ = std::move(zone);
  return ip;
}

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  // The first "." or ":" tells the family; a "%" before either is no address.
  for (char c : text) {
    if (c == '.') {
      auto b = parse4(text);
      if (!b) return std::nullopt;
      return v4(*b);
    }
    if (c == ':') return parse6(text);
    if (c == '%') return std::nullopt;
  }
  return std::nullopt;
}

bool IpAddr::is4In6() const {
  if (!is6()) return false;
  for (size_t k = 0; k < 12; ++k) {
    if (bytes_[k] != mappedPrefix[k]) return false;
  }
  return true;
}

std::array<uint8_t, 4> IpAddr::as4() const {
  return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

IpAddr IpAddr::unmap() const { return is4In6() ? v4(as4()) : *this; }

bool IpAddr::isLoopback() const {
  IpAddr ip = unmap();
  if (ip.is4()) return ip.bytes_[12] == 127;
  if (!ip.is6()) return false;
  for (size_t k = 0; k < 15; ++k) {
    if (ip.bytes_[k] != 0) return false;
  }
  return ip.bytes_[15] == 1;
}

std::string IpAddr::toString() const {
  std::string out;
  if (is4()) {
    appendDotted(out, as4());
    return out;
  }
  if (!is6()) return "invalid IP";
  if (is4In6()) {
    out = "::ffff:";
    appendDotted(out, as4());
  } else {
    auto group = [&](size_t g) { return unsigned(bytes_[2 * g]) << 8 | bytes_[2 * g + 1]; };
    // The first of the longest runs of two or more zero groups becomes "::".
    size_t zeroStart = 8, zeroEnd = 8;
    for (size_t g = 0; g < 8; ++g) {
      size_t e = g;
      while (e < 8 && group(e) == 0) ++e;
      if (e - g >= 2 && e - g > zeroEnd - zeroStart) {
        zeroStart = g;
        zeroEnd = e;
      }
    }
    static constexpr char hex[] = "0123456789abcdef";
    for (size_t g = 0; g < 8; ++g) {
      if (g == zeroStart) {
        out += "::";
        g = zeroEnd - 1;
        continue;
      }
      if (g > 0 && g != zeroEnd) out += ':';
      unsigned v = group(g);
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned d = (v >> shift) & 0xf;
        if (d != 0 || started || shift == 0) {
          out += hex[d];
          started = true;
        }
      }
    }
  }
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

}  // namespace qorvin
