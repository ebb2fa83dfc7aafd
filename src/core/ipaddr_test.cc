/*
 * Tests IpAddr from tables: accepted text with its canonical form and a round trip, rejected text,
 * family and zone accessors, equality, unmapping and loopback. must records a failure when text
 * does not parse and returns the invalid address, so the test goes on.
 */
#include "core/ipaddr.h"

#include <gtest/gtest.h>

namespace qorvin {
namespace {

IpAddr must(std::string_view text) {
  auto ip = IpAddr::parse(text);
  EXPECT_TRUE(ip.has_value()) << text;
  return ip.value_or(IpAddr());
}

// Text that parses, and the text form it comes back as.
TEST(IpAddrTest, ParsesAndFormats) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"192.0.2.1", "192.0.2.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8::53", "2001:db8::53"},
      {"2001:0db8:0000:0000:0000:0000:0000:0053", "2001:db8::53"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},    // first of equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},          // longest run wins
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%a%b", "fe80::1%a%b"},  // everything after the first "%" is the zone
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:0102:0304", "::ffff:1.2.3.4"},
      {"0:0:0:0:0:ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:127.0.0.1%lo", "::ffff:127.0.0.1%lo"},
      {"::1.2.3.4", "::102:304"},  // IPv4-compatible stays hexadecimal
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"ABCD:EF01:2345:6789:abcd:ef01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
  };
  for (const Case& c : cases) {
    // A rejected case shows up as "invalid IP" in the next check.
    IpAddr ip = must(c.in);
    EXPECT_EQ(ip.toString(), c.out) << c.in;
    // The text form parses back to the same address.
    EXPECT_EQ(must(ip.toString()), ip) << c.in;
  }
}

TEST(IpAddrTest, RejectsMalformedText) {
  // The rejected texts cover IPv4 fields with leading zeros or out of range, surrounding text, a
  // zone on IPv4, an empty zone, and brackets or prefixes. They also cover a repeated "::", a "::"
  // standing for no group, wrong group counts, five-digit groups and a dotted tail before the last
  // 32 bits.
  const char* cases[] = {
      "",
      "1.2.3",
      "1.2.3.4.5",
      "1.2.3.256",
      "01.2.3.4",
      "1.2.3.00",
      "1..3.4",
      ".1.2.3",
      "1.2.3.4.",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3.4%eth0",
      "1.2.3.4:53",
      "1.2.3.4/24",
      "a.b.c.d",
      "example.com",
      "%eth0",
      "fe80::1%",
      "[::1]",
      "::1/128",
      ":",
      ":::",
      "1:::2",
      ":1::2",
      "1::2:",
      "1::2::3",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7:8::",
      "::1:2:3:4:5:6:7:8",
      "12345::",
      "g::1",
      "::ffff:1.2.3",
      "::ffff:01.2.3.4",
      "1:2:3:4:5:1.2.3.4",    // IPv4 tail in the wrong place
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1.2.3.4:5",
      "::a.2.3.4",
  };
  // The quotes make empty texts and texts with spaces visible in failure output.
  for (const char* c : cases) EXPECT_FALSE(IpAddr::parse(c).has_value()) << '"' << c << '"';
}

TEST(IpAddrTest, FamilyAndZone) {
  IpAddr v4 = must("10.1.2.3");
  EXPECT_TRUE(v4.valid());
  EXPECT_TRUE(v4.is4());
  EXPECT_FALSE(v4.is6());
  // IPv4 bytes are stored after the mapped prefix, and as4 returns the last four of them.
  EXPECT_EQ(v4.as4(), (std::array<uint8_t, 4>{10, 1, 2, 3}));
  EXPECT_EQ(v4, IpAddr::v4(10, 1, 2, 3));

  IpAddr v6 = must("fe80::1%wlan0");
  EXPECT_TRUE(v6.is6());
  EXPECT_EQ(v6.zone(), "wlan0");
  // "fe80::1" starts with byte 0xfe and ends with byte 1 in its sixteen bytes.
  EXPECT_EQ(v6.as16()[0], 0xfe);
  EXPECT_EQ(v6.as16()[15], 1);

  IpAddr invalid;
  EXPECT_FALSE(invalid.valid());
  EXPECT_FALSE(invalid.is4());
  EXPECT_FALSE(invalid.is6());
  EXPECT_EQ(invalid.toString(), "invalid IP");
}

TEST(IpAddrTest, EqualityComparesFamilyBitsAndZone) {
  EXPECT_EQ(must("2001:db8::1"), must("2001:DB8:0::0:1"));
  EXPECT_NE(must("fe80::1%eth0"), must("fe80::1"));
  EXPECT_NE(must("fe80::1%eth0"), must("fe80::1%eth1"));
  // Both addresses hold the same sixteen bytes but differ in family.
  EXPECT_NE(must("::ffff:1.2.3.4"), must("1.2.3.4"));
  EXPECT_NE(must("::1.2.3.4"), must("1.2.3.4"));
  // Family none sets the invalid address apart even from "::", whose bytes are the same zeros.
  EXPECT_NE(IpAddr(), must("0.0.0.0"));
  EXPECT_NE(IpAddr(), must("::"));
  EXPECT_EQ(IpAddr(), IpAddr());
}

TEST(IpAddrTest, Unmap) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::ffff:1.2.3.4%eth0", "1.2.3.4"},  // the zone goes with the IPv6 form
      {"1.2.3.4", "1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"fe80::1%eth0", "fe80::1%eth0"},
  };
  for (const Case& c : cases) EXPECT_EQ(must(c.in).unmap(), must(c.out)) << c.in;
  EXPECT_TRUE(must("::ffff:1.2.3.4").unmap().is4());
  // is4In6 requires IPv6, so the invalid address unmaps to itself.
  EXPECT_EQ(IpAddr().unmap(), IpAddr());
}

TEST(IpAddrTest, Loopback) {
  struct Case {
    const char* in;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},     {"127.0.0.53", true},       {"127.255.255.255", true},
      {"126.255.255.255", false}, {"128.0.0.1", false},    {"::1", true},
      {"::1%lo", true},        {"::ffff:127.0.0.53", true}, {"::ffff:128.0.0.1", false},
      {"::127.0.0.1", false},  {"::", false},              {"::2", false},
      {"1::1", false},         {"0.0.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(must(c.in).isLoopback(), c.loopback) << c.in;
  // The invalid address is neither IPv4 nor IPv6, so it is never loopback.
  EXPECT_FALSE(IpAddr().isLoopback());
}

}  // namespace
}  // namespace qorvin
