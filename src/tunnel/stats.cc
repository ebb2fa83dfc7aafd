#include "tunnel/stats.h"

#include <limits>
#include <optional>
#include <vector>

#include "core/runner.h"
#include "core/text.h"

namespace qorvin {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();

// The magnitude of a run of ASCII digits, saturated at 2^64 - 1; nothing when
// the text is empty or holds anything but digits.
std::optional<uint64_t> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  bool saturated = false;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = unsigned(c - '0');
    if (n > (kMaxU64 - d) / 10) saturated = true;
    if (!saturated) n = n * 10 + d;
  }
  return saturated ? kMaxU64 : n;
}

// Unsigned decimal without sign: 0 when not such a number.
uint64_t readUnsigned(std::string_view s) { return digits(s).value_or(0); }

// Signed decimal with an optional "+" or "-": 0 when not such a number.
int64_t readSigned(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::optional<uint64_t> m = digits(s);
  if (!m) return 0;
  if (negative) {
    // |INT64_MIN| is one more than INT64_MAX.
    return *m > uint64_t(kMaxI64) ? kMinI64 : -int64_t(*m);
  }
  return *m > uint64_t(kMaxI64) ? kMaxI64 : int64_t(*m);
}

}  // namespace

Traffic parseDump(std::string_view dump) {
  Traffic t;
  int64_t latest = 0;  // seconds; zero and negative values never count
  std::vector<std::string_view> lines = splitLines(trim(dump));
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> cols = fields(lines[i]);
    if (cols.size() < 7) continue;
    int64_t handshake = readSigned(cols[4]);
    if (handshake > latest) latest = handshake;
    t.rx += readUnsigned(cols[5]);  // unsigned arithmetic wraps: sums mod 2^64
    t.tx += readUnsigned(cols[6]);
  }
  // Seconds to milliseconds; a value too large for that gives the largest
  // signed 64-bit number instead of wrapping.
  t.handshake = latest > kMaxI64 / 1000 ? kMaxI64 : latest * 1000;
  return t;
}

TrafficResult stats(const std::string& name) {
  CommandResult r = run("wg", {"show", name, "dump"});
  if (!r.ok()) return {{}, "tunnel is not up"};
  return {parseDump(r.output), std::nullopt};
}

}  // namespace qorvin
