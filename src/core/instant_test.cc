/*
 * Tests Instant with table cases built by at, which sets a wall second and an optional monotonic
 * reading. The tests check which clock since uses and where it saturates, that after ignores
 * monotonic readings, and that add carries nanoseconds into seconds and drops an overflowing
 * monotonic reading.
 */
#include "core/instant.h"

#include <gtest/gtest.h>

namespace qorvin {
namespace {

constexpr int64_t sec = 1'000'000'000;
constexpr int64_t maxD = std::numeric_limits<int64_t>::max();
constexpr int64_t minD = std::numeric_limits<int64_t>::min();

// Because at starts from fromUnixSeconds, wallNsec is always 0.
Instant at(int64_t wallSec, std::optional<int64_t> mono) {
  Instant t = Instant::fromUnixSeconds(wallSec);
  t.mono = mono;
  return t;
}

TEST(InstantTest, ZeroAndReadings) {
  EXPECT_TRUE(Instant().isZero());
  Instant now = Instant::now();
  EXPECT_FALSE(now.isZero());
  EXPECT_TRUE(now.mono.has_value());
  // A wall clock reset to the epoch would fail this check.
  EXPECT_GT(now.wallSec, 1'600'000'000);  // a plausible wall clock

  Instant hs = Instant::fromUnixSeconds(1'700'000'000);
  EXPECT_FALSE(hs.isZero());
  EXPECT_FALSE(hs.mono.has_value());
  EXPECT_EQ(hs.wallNsec, 0);
  // Second 0 is a real instant, unlike the zero instant, whose second is INT64_MIN.
  EXPECT_FALSE(Instant::fromUnixSeconds(0).isZero());

  Instant later = Instant::now();
  EXPECT_GE(since(later, now), 0);
}

// Which clock a difference is taken on, and where it saturates.
TEST(InstantTest, Since) {
  // Each case carries a name, so a failing row is reported by it.
  struct Case {
    const char* what;
    Instant later, earlier;
    int64_t want;
  };
  // In "both monotonic", 500 - 300 = 200 s even though the wall clock puts earlier 4000 s later.
  // When either side lacks a monotonic reading, the wall times give 1000 - 400 = 600 s. Against
  // the zero instant's INT64_MIN second, any real instant saturates.
  const Case cases[] = {
      // Monotonic readings win over a wall clock that was set back.
      {"both monotonic", at(1000, 500 * sec), at(5000, 300 * sec), 200 * sec},
      {"later wall only", at(1000, std::nullopt), at(400, 300 * sec), 600 * sec},
      {"earlier wall only", at(1000, 500 * sec), at(400, std::nullopt), 600 * sec},
      {"both wall only", at(400, std::nullopt), at(1000, std::nullopt), -600 * sec},
      {"equal", at(7, 1), at(7, 1), 0},
      {"now minus zero", at(1'700'000'000, 5 * sec), Instant(), maxD},
      {"zero minus now", Instant(), at(1'700'000'000, 5 * sec), minD},
      {"zero minus zero", Instant(), Instant(), 0},
      {"wall just fits", at(9'223'372'036, std::nullopt), at(0, std::nullopt), 9'223'372'036 * sec},
      {"wall overflows", at(9'223'372'037, std::nullopt), at(0, std::nullopt), maxD},
      {"monotonic overflows", at(0, maxD), at(0, -1), maxD},
      {"monotonic underflows", at(0, minD), at(0, 1), minD},
  };
  // 9223372036 s is 9223372036000000000 ns, below INT64_MAX of 9223372036854775807, while one
  // second more is not. maxD - (-1) would wrap in 64 bits but saturates here.
  for (const Case& c : cases) EXPECT_EQ(since(c.later, c.earlier), c.want) << c.what;
}

TEST(InstantTest, AfterGoesByWallClock) {
  Instant hs = Instant::fromUnixSeconds(2000);
  EXPECT_TRUE(after(hs, Instant::fromUnixSeconds(1999)));
  EXPECT_FALSE(after(hs, Instant::fromUnixSeconds(2000)));
  EXPECT_FALSE(after(hs, Instant::fromUnixSeconds(2001)));
  // Monotonic readings play no part, even when both instants carry one.
  EXPECT_TRUE(after(at(2000, 1), at(1000, 9 * sec)));
  // The zero instant lies before every instant and after none.
  EXPECT_FALSE(after(Instant(), hs));
  EXPECT_TRUE(after(hs, Instant()));
  // A single nanosecond of difference is enough for after to order two instants.
  EXPECT_TRUE(after(Instant::fromUnixSeconds(1).add(1), Instant::fromUnixSeconds(1)));
}

TEST(InstantTest, Add) {
  Instant t = at(100, 50 * sec);
  // 100 s + 180 s + 1 ns gives second 280 and nanosecond 1, and the monotonic 50 s becomes 230 s +
  // 1 ns.
  Instant u = t.add(180 * sec + 1);
  EXPECT_EQ(u.wallSec, 280);
  EXPECT_EQ(u.wallNsec, 1);
  EXPECT_EQ(u.mono, 230 * sec + 1);
  EXPECT_EQ(since(u, t), 180 * sec + 1);

  // Going one nanosecond back borrows a second: 99 s and 999999999 ns.
  Instant back = t.add(-1);
  EXPECT_EQ(back.wallSec, 99);
  EXPECT_EQ(back.wallNsec, 999'999'999);
  EXPECT_EQ(back.mono, 50 * sec - 1);

  // maxD + 1 overflows, so the monotonic reading is dropped rather than wrapped.
  EXPECT_FALSE(at(0, maxD).add(1).mono.has_value());
  // Adding 0 keeps INT64_MIN seconds and no monotonic reading, so the result is still zero.
  EXPECT_TRUE(Instant().add(0).isZero());
}

}  // namespace
}  // namespace qorvin
