/*
 * Formats byte counts in binary units and handshake ages in words for the stats output.
 */
#include "ctl/units.h"

#include <cstdio>
#include <iterator>

namespace qorvin::ctl {
namespace {

std::string count(uint64_t n, const char* unit) {
  std::string s = std::to_string(n) + " " + unit;
  if (n != 1) s += "s";
  return s;
}

}  // namespace

std::string humanBytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  // Rounding may carry into the next unit (1023.99 KiB prints as 1.00 MiB).
  if (v >= 999.5 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  // Keeps three significant digits: 9.995 would round to 10.00 with two decimals, so it moves to
  // one.
  const char* format = v < 9.995 ? "%.2f %s" : v < 99.95 ? "%.1f %s" : "%.0f %s";
  std::snprintf(buf, sizeof buf, format, v, units[u]);
  return buf;
}

std::string handshakeAge(int64_t handshakeMs, int64_t nowMs) {
  if (handshakeMs == 0) return "never";
  if (nowMs <= handshakeMs) return "just now";
  // Both values become unsigned before the subtraction, because here nowMs > handshakeMs and the
  // difference can exceed int64_t's range, e.g. for a handshake of INT64_MIN.
  uint64_t secs = (static_cast<uint64_t>(nowMs) - static_cast<uint64_t>(handshakeMs)) / 1000;
  if (secs == 0) return "just now";
  struct Unit {
    uint64_t seconds;
    const char* name;
  };
  static const Unit units[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  for (size_t i = 0; i < std::size(units); ++i) {
    if (secs < units[i].seconds) continue;
    std::string s = count(secs / units[i].seconds, units[i].name);
    if (i + 1 < std::size(units)) {
      // Only the next smaller unit is added, so 86700 seconds prints "1 day ago": the hour part is
      // zero and the 5 minutes are dropped.
      uint64_t rest = secs % units[i].seconds / units[i + 1].seconds;
      if (rest != 0) s += ", " + count(rest, units[i + 1].name);
    }
    return s + " ago";
  }
  return "just now";
}

}  // namespace qorvin::ctl
