#pragma once
// A reading of the clock. Instants the service takes itself (Instant::now)
// carry the wall-clock time and a reading of CLOCK_MONOTONIC; instants made
// from Unix seconds (WireGuard handshakes) carry the wall-clock time only.
// The zero instant, the default value, stands for "none".
//
// Durations are int64_t nanoseconds.
#include <cstdint>
#include <limits>
#include <optional>

namespace qorvin {

struct Instant {
  // Wall-clock time as seconds since the Unix epoch plus nanoseconds
  // (0 to 999999999). The zero instant lies at the smallest second, so a
  // difference against it never fits a duration.
  int64_t wallSec = std::numeric_limits<int64_t>::min();
  int32_t wallNsec = 0;
  // CLOCK_MONOTONIC in nanoseconds, when the service read the clock itself.
  std::optional<int64_t> mono;

  // Both clocks, read now.
  static Instant now();
  // The given second of the Unix epoch, wall clock only.
  static Instant fromUnixSeconds(int64_t sec);

  bool isZero() const {
    return wallSec == std::numeric_limits<int64_t>::min() && wallNsec == 0 && !mono;
  }

  // The instant d nanoseconds later (earlier when d is negative), on both
  // readings. A monotonic reading that would overflow is dropped; the wall
  // second saturates at the ends of its range.
  Instant add(int64_t d) const;

  friend bool operator==(const Instant&, const Instant&) = default;
};

// later - earlier in nanoseconds: the difference of the monotonic readings
// when both instants carry one, otherwise of the wall-clock times. A
// difference that does not fit saturates at the largest (or smallest)
// duration.
int64_t since(const Instant& later, const Instant& earlier);

// Whether a lies after b on the wall clock.
bool after(const Instant& a, const Instant& b);

}  // namespace qorvin
