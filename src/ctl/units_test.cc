/*
 * Checks humanBytes and handshakeAge against tables of inputs and their exact expected text, and
 * printing each failing input.
 */
#include "ctl/units.h"

#include <gtest/gtest.h>

namespace qorvin::ctl {
namespace {

// Below 1024 the count is shown exactly. From there it keeps three significant digits in binary
// units: 1536 / 1024 = 1.5 gives "1.50 KiB", and 10239 / 1024 ≈ 9.999 rounds up to "10.0 KiB".
TEST(HumanBytes, Table) {
  struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {10 * 1024 - 1, "10.0 KiB"},
      {100 * 1024, "100 KiB"},
      {1024 * 1024 - 1, "1.00 MiB"},   // rounding carries into the next unit
      {1000 * 1024, "0.98 MiB"},
      {5ull << 30, "5.00 GiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.text) << c.n;
}

TEST(HandshakeAge, Table) {
  // Times are in milliseconds against a fixed now. Zero means no handshake, a later time reads as
  // "just now", and at most the two largest units appear.
  const int64_t now = 1'800'000'000'000;
  struct {
    int64_t handshake;
    const char* text;
  } cases[] = {
      {0, "never"},
      {now, "just now"},
      {now + 5000, "just now"},  // a peer clock ahead of ours
      {now - 999, "just now"},
      {now - 1000, "1 second ago"},
      {now - 42'000, "42 seconds ago"},
      {now - 60'000, "1 minute ago"},
      {now - 65'000, "1 minute, 5 seconds ago"},
      {now - 2 * 3600'000 - 60'000 - 7000, "2 hours, 1 minute ago"},
      {now - 86400'000, "1 day ago"},
      {now - 3 * 86400'000 - 4 * 3600'000, "3 days, 4 hours ago"},
      {1, "20833 days, 7 hours ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(handshakeAge(c.handshake, now), c.text) << c.handshake;
}

TEST(HandshakeAge, ExtremeValuesDoNotOverflow) {
  // INT64_MAX minus INT64_MIN does not fit in 64 bits, yet the full age is expected; the reversed
  // pair is a time in the future.
  EXPECT_EQ(handshakeAge(INT64_MIN, INT64_MAX), "213503982334 days, 14 hours ago");
  EXPECT_EQ(handshakeAge(INT64_MAX, INT64_MIN), "just now");
}

}  // namespace
}  // namespace qorvin::ctl
