/*
 * Tests parseDump on dumps built from a fixed interface line plus peer lines, and stats through a
 * fake wg script. Each table case gives the dump and the expected rx, tx and handshake sums, the
 * handshake in milliseconds. The stats tests check the arguments passed to wg, and that a failed
 * run gives only the error with zero counters.
 */
#include "tunnel/stats.h"

#include <gtest/gtest.h>

#include <limits>

#include "testutil/fake_tools.h"

namespace qorvin {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

// The interface's own line, which parseDump skips whatever it holds.
const std::string kHead = "PRIV\tPUB\t51820\toff\n";

// A peer line: columns 1-4 fixed, then handshake, received and sent.
std::string peer(const std::string& handshake, const std::string& rx, const std::string& tx) {
  // Eight tab-separated columns; handshake, received and sent are columns 5 to 7, and "off" is an
  // extra eighth column.
  return "KEY=\t(none)\t192.0.2.1:51820\t10.0.0.2/32\t" + handshake + "\t" + rx + "\t" + tx + "\toff\n";
}

TEST(ParseDump, Table) {
  struct Case {
    std::string name;
    std::string dump;
    uint64_t rx;
    uint64_t tx;
    int64_t handshake;
  };
  // Worked case "two peers": rx 100 + 50 = 150, tx 7 + 3 = 10, and handshake max(5, 0) s = 5000
  // ms. In "trailing garbage", "1 2" splits into two fields, so tx reads "1". Handshake
  // 9223372036854775 is INT64_MAX / 1000 and still fits as ms; one more caps at INT64_MAX.
  const Case cases[] = {
      {"empty text", "", 0, 0, 0},
      {"blank text", " \n\t\n", 0, 0, 0},
      {"no peers", kHead, 0, 0, 0},
      {"first line is never a peer", peer("5", "100", "7"), 0, 0, 0},
      {"two peers", kHead + peer("5", "100", "7") + peer("0", "50", "3"), 150, 10, 5000},
      {"all handshakes zero", kHead + peer("0", "1", "2") + peer("0", "3", "4"), 4, 6, 0},
      {"greatest handshake wins", kHead + peer("1700000000", "0", "0") + peer("1700000123", "0", "0") +
                                      peer("1600000000", "0", "0"),
       0, 0, 1700000123000},
      {"negative handshake never counts", kHead + peer("-5", "0", "0"), 0, 0, 0},
      {"signed handshake with plus", kHead + peer("+7", "0", "0"), 0, 0, 7000},
      {"six columns are skipped whole", kHead + "K (none) 1.2.3.4:5 0.0.0.0/0 9 100\n" + peer("1", "1", "1"), 1, 1,
       1000},
      {"columns after the seventh are ignored", kHead + "K e a b 3 10 20 x y z\n", 10, 20, 3000},
      {"letters in column 6 add 0; the rest counts", kHead + peer("4", "abc", "9"), 0, 9, 4000},
      {"sign on a counter is not a number", kHead + peer("1", "+10", "-10"), 0, 0, 1000},
      {"bare sign is not a number", kHead + peer("-", "1", "1") + peer("+", "1", "1"), 2, 2, 0},
      {"trailing garbage is not a number", kHead + peer("12x", "99999999999999999999x", "1 2"), 0, 1, 0},
      {"counter beyond range saturates", kHead + peer("0", "18446744073709551616", "99999999999999999999999"), kMaxU64,
       kMaxU64, 0},
      {"largest counter exactly", kHead + peer("0", "18446744073709551615", "0"), kMaxU64, 0, 0},
      {"sums wrap modulo 2^64", kHead + peer("0", "18446744073709551615", "1") + peer("0", "2", "1"), 1, 2, 0},
      {"handshake beyond range saturates, then ms overflow caps", kHead + peer("99999999999999999999", "0", "0"), 0, 0,
       kMaxI64},
      {"large negative handshake saturates low, never counts", kHead + peer("-99999999999999999999", "0", "0"), 0, 0,
       0},
      {"largest handshake whose ms fit", kHead + peer("9223372036854775", "0", "0"), 0, 0, 9223372036854775000},
      {"smallest handshake whose ms overflow", kHead + peer("9223372036854776", "0", "0"), 0, 0, kMaxI64},
      {"CRLF and surrounding blanks", "\n  " + kHead + "K e a b 2 5 6\r\n\n", 5, 6, 2000},
      {"blank lines between peers skip", kHead + "\n" + peer("1", "1", "1") + "   \n" + peer("2", "2", "2"), 3, 3,
       2000},
  };
  for (const Case& c : cases) {
    Traffic t = parseDump(c.dump);
    EXPECT_EQ(t.rx, c.rx) << c.name;
    EXPECT_EQ(t.tx, c.tx) << c.name;
    EXPECT_EQ(t.handshake, c.handshake) << c.name;
  }
}

TEST(Stats, ReadsTheDumpOfTheNamedInterface) {
  testutil::FakePath fake;
  // Exits 1 unless called as "show wg0 dump". The doubled backslash reaches printf as \n, giving
  // two peer lines with sums 150 and 10.
  ASSERT_TRUE(fake.add("wg", "[ \"$1 $2 $3\" = 'show wg0 dump' ] || exit 1\nprintf '" + kHead +
                                 "K e a b 5 100 7 off\\nK e a b 0 50 3 off\\n'"));
  TrafficResult r = stats("wg0");
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.traffic.rx, 150u);
  EXPECT_EQ(r.traffic.tx, 10u);
  EXPECT_EQ(r.traffic.handshake, 5000);
}

TEST(Stats, FailedRunIsNotUp) {
  testutil::FakePath fake;
  // Output on failure is dropped, whatever it looks like.
  ASSERT_TRUE(fake.add("wg", "printf '" + kHead + "K e a b 5 100 7\\n'\necho 'Unable to access interface' >&2\nexit 1"));
  TrafficResult r = stats("wg0");
  EXPECT_EQ(r.error, "tunnel is not up");
  EXPECT_EQ(r.traffic.rx, 0u);
  EXPECT_EQ(r.traffic.tx, 0u);
  EXPECT_EQ(r.traffic.handshake, 0);

  // With wg absent the run fails too and gives the same error.
  fake.isolate();  // wg missing
  EXPECT_EQ(stats("wg0").error, "tunnel is not up");
}

}  // namespace
}  // namespace qorvin
