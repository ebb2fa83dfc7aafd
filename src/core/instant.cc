/*
 * Implements Instant: reading both clocks, shifting an instant by a duration, and taking
 * differences and order. Wall times become one nanosecond count in 128 bits, because seconds times
 * 10^9 overflow 64 bits. Results are clamped back to int64_t.
 */
#include "core/instant.h"

#include <time.h>

namespace qorvin {
namespace {

constexpr int64_t nsPerSec = 1'000'000'000;
constexpr int64_t maxDuration = std::numeric_limits<int64_t>::max();
constexpr int64_t minDuration = std::numeric_limits<int64_t>::min();

// For example, the zero instant's INT64_MIN seconds times 10^9 falls far below the int64_t range,
// so the result pins to minDuration.
int64_t saturate(__int128 v) {
  if (v > maxDuration) return maxDuration;
  if (v < minDuration) return minDuration;
  return int64_t(v);
}

// Even about 9.2e18 seconds times 10^9 gives about 9.2e27, far inside the range of __int128.
__int128 wallNanos(const Instant& t) { return __int128(t.wallSec) * nsPerSec + t.wallNsec; }

}  // namespace

Instant Instant::now() {
  timespec wall{}, mono{};
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  Instant t;
  t.wallSec = wall.tv_sec;
  t.wallNsec = int32_t(wall.tv_nsec);
  t.mono = int64_t(mono.tv_sec) * nsPerSec + mono.tv_nsec;
  return t;
}

Instant Instant::fromUnixSeconds(int64_t sec) {
  Instant t;
  t.wallSec = sec;
  return t;
}

Instant Instant::add(int64_t d) const {
  Instant t = *this;
  __int128 wall = wallNanos(*this) + d;
  // Floor division, so that the nanoseconds stay in 0..999999999.
  __int128 sec = wall / nsPerSec;
  __int128 nsec = wall % nsPerSec;
  if (nsec < 0) {
    nsec += nsPerSec;
    sec -= 1;
  }
  // Only an instant already near either end of the range gets here. It pins to the last or first
  // nanosecond that can be held.
  if (sec > std::numeric_limits<int64_t>::max()) {
    t.wallSec = std::numeric_limits<int64_t>::max();
    t.wallNsec = int32_t(nsPerSec - 1);
  } else if (sec < std::numeric_limits<int64_t>::min()) {
    t.wallSec = std::numeric_limits<int64_t>::min();
    t.wallNsec = 0;
  } else {
    t.wallSec = int64_t(sec);
    t.wallNsec = int32_t(nsec);
  }
  // An instant without a monotonic reading still has none afterwards.
  if (mono) {
    int64_t m;
    if (__builtin_add_overflow(*mono, d, &m)) {
      t.mono.reset();
    } else {
      t.mono = m;
    }
  }
  return t;
}

int64_t since(const Instant& later, const Instant& earlier) {
  // Subtracting in 128 bits lets readings at opposite ends saturate instead of wrapping.
  if (later.mono && earlier.mono) return saturate(__int128(*later.mono) - *earlier.mono);
  return saturate(wallNanos(later) - wallNanos(earlier));
}

// A zero instant, at the smallest second, lies before every other instant.
bool after(const Instant& a, const Instant& b) { return wallNanos(a) > wallNanos(b); }

}  // namespace qorvin
