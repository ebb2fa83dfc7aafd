/*
 * Table tests for the endpoint text functions. They cover namedEndpoint's host-name and port
 * rules, namedPeers' tracking of the current PublicKey within each section, dumpPeers' reading of
 * dump lines and the latest handshake, and endpointAddr's address extraction. Every entry pairs an
 * input with the exact expected result, and a failure prints the input or a case label.
 */
#include "refresh/endpoints.h"

#include <gtest/gtest.h>

namespace qorvin {
namespace {

TEST(NamedEndpointTest, Table) {
  // A 63-byte label is the longest accepted, and a 64-byte one is rejected.
  const std::string l63(63, 'a'), l64(64, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
  const std::string h253 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'd');
  // h254 is one byte over the limit, while h253 with a trailing dot is accepted because the dot is
  // stripped before the length check.
  const std::string h254 = l63 + "." + l63 + "." + l63 + "." + std::string(62, 'd');
  struct Case {
    std::string value;
    // Empty when the value is not a host-name endpoint. Otherwise the host has one trailing dot
    // removed and the port is the number, so "00080" and "+80" both give 80, while "-80" parses to
    // -80 and fails the range check.
    std::optional<named> want;
  };
  const Case cases[] = {
      {"vpn.example.com:51820", named{"vpn.example.com", 51820}},
      {"VPN.Example.com:51820", named{"VPN.Example.com", 51820}},
      {"localhost:1", named{"localhost", 1}},
      {"vpn.example.com.:51820", named{"vpn.example.com", 51820}},
      {"vpn.example.com..:51820", std::nullopt},
      {".:51820", std::nullopt},
      {":51820", std::nullopt},
      {"", std::nullopt},
      {"vpn.example.com", std::nullopt},
      // Addresses are no host names.
      {"192.0.2.1:51820", std::nullopt},
      {"01.2.3.4:51820", named{"01.2.3.4", 51820}},
      {"1.2.3.256:51820", named{"1.2.3.256", 51820}},
      {"[2001:db8::1]:51820", std::nullopt},
      {"[vpn.example.com]:51820", std::nullopt},
      {"2001:db8::1:51820", std::nullopt},
      {"vpn.example.com:51820:1", std::nullopt},
      // Ports.
      {"h.example:0", std::nullopt},
      {"h.example:65535", named{"h.example", 65535}},
      {"h.example:65536", std::nullopt},
      {"h.example:00080", named{"h.example", 80}},
      {"h.example:+80", named{"h.example", 80}},
      {"h.example:-80", std::nullopt},
      {"h.example:", std::nullopt},
      {"h.example:80a", std::nullopt},
      {"h.example:99999999999999999999999", std::nullopt},
      // Lengths and characters.
      {h253 + ":1", named{h253, 1}},
      {h253 + ".:1", named{h253, 1}},
      {h254 + ":1", std::nullopt},
      {l63 + ".example:1", named{l63 + ".example", 1}},
      {l64 + ".example:1", std::nullopt},
      {"my_host.example:1", std::nullopt},
      {"-h.example:1", std::nullopt},
      {"h-.example:1", std::nullopt},
      {"a-b.example:1", named{"a-b.example", 1}},
      {"h..example:1", std::nullopt},
  };
  // Comparing the optionals checks both presence and the host and port.
  for (const Case& c : cases) EXPECT_EQ(namedEndpoint(c.value), c.want) << c.value;
}

TEST(NamedPeersTest, Table) {
  using Peers = std::map<std::string, named>;
  struct Case {
    const char* what;
    const char* config;
    Peers want;
  };
  // Any section header, indented or [Interface], clears the current key. Only an Endpoint line
  // that gives a host name writes an entry, so a later address leaves the earlier one. The same
  // key in a later section replaces the entry, and a trailing comment on the value leaves the map
  // empty.
  const Case cases[] = {
      {"two peers, one by address",
       "[Interface]\nPrivateKey = k\n\n[Peer]\nPublicKey = AAA=\nEndpoint = vpn.example.com:51820\n"
       "\n[Peer]\nPublicKey = BBB=\nEndpoint = 192.0.2.1:51820\n",
       {{"AAA=", {"vpn.example.com", 51820}}}},
      {"endpoint before the key", "[Peer]\nEndpoint = a.example:1\nPublicKey = AAA=\n", {}},
      {"section without a key does not inherit",
       "[Peer]\nPublicKey = AAA=\n[Peer]\nEndpoint = b.example:2\n", {}},
      {"interface header ends the key too",
       "[Peer]\nPublicKey = AAA=\n[Interface]\nEndpoint = b.example:2\n", {}},
      {"indented header", "[Peer]\nPublicKey = AAA=\n  \t[Peer]\nEndpoint = b.example:2\n", {}},
      {"comment after the value", "[Peer]\nPublicKey = AAA=\nEndpoint = a.example:1 # home\n", {}},
      {"any letter case and spacing",
       "[peer]\n  publickey=AAA=\r\nENDPOINT\t=  a.example.:7  \r\n",
       {{"AAA=", {"a.example", 7}}}},
      {"key taken as written", "[Peer]\nPublicKey = not-base64!\nEndpoint = a.example:1\n",
       {{"not-base64!", {"a.example", 1}}}},
      {"later host name replaces",
       "[Peer]\nPublicKey = AAA=\nEndpoint = a.example:1\nEndpoint = b.example:2\n",
       {{"AAA=", {"b.example", 2}}}},
      {"later non-host value leaves the entry",
       "[Peer]\nPublicKey = AAA=\nEndpoint = a.example:1\nEndpoint = 192.0.2.1:2\n",
       {{"AAA=", {"a.example", 1}}}},
      {"same key in two sections",
       "[Peer]\nPublicKey = AAA=\nEndpoint = a.example:1\n[Peer]\nPublicKey = AAA=\nEndpoint = b.example:2\n",
       {{"AAA=", {"b.example", 2}}}},
      {"two keys in one section: the later one",
       "[Peer]\nPublicKey = AAA=\nPublicKey = BBB=\nEndpoint = a.example:1\n",
       {{"BBB=", {"a.example", 1}}}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(namedPeers(c.config), c.want) << c.what;
}

TEST(DumpPeersTest, Table) {
  using Endpoints = std::map<std::string, std::string>;
  // Four fields, skipped in any case as the first line of the dump.
  const char* iface = "PRIV=\tPUB=\t51820\toff\n";
  struct Case {
    const char* what;
    std::string dump;
    Endpoints endpoints;
    int64_t latest;  // Unix seconds; 0: the zero instant
  };
  // Lines with fewer than five fields are dropped entirely. A handshake that is not a number, is
  // zero or below, or overflows keeps the endpoint but is not counted, while "+1700000000" parses.
  // The dump is trimmed first, so the first non-blank line is the one skipped, and spaces separate
  // fields as tabs do.
  const Case cases[] = {
      {"empty", "", {}, 0},
      {"interface line only", iface, {}, 0},
      {"no handshakes",
       std::string(iface) + "AAA=\t(none)\t192.0.2.1:51820\t10.0.0.0/24\t0\t0\t0\toff\n"
                            "BBB=\t(none)\t(none)\t10.0.1.0/24\t0\t0\t0\toff\n",
       {{"AAA=", "192.0.2.1:51820"}, {"BBB=", "(none)"}}, 0},
      {"latest of all peers",
       std::string(iface) + "AAA=\t(none)\t192.0.2.1:51820\t10.0.0.0/24\t1700000100\t1\t2\toff\n"
                            "BBB=\t(none)\t[2001:db8::1]:51820\t10.0.1.0/24\t1700000200\t1\t2\t25\n"
                            "CCC=\t(none)\t(none)\t10.0.2.0/24\t1700000050\t1\t2\toff\n",
       {{"AAA=", "192.0.2.1:51820"}, {"BBB=", "[2001:db8::1]:51820"}, {"CCC=", "(none)"}},
       1700000200},
      {"short lines and odd handshakes ignored",
       std::string(iface) + "AAA=\t(none)\t192.0.2.1:1\t10.0.0.0/24\n"
                            "BBB=\t(none)\t192.0.2.2:2\t10.0.0.0/24\tsoon\n"
                            "CCC=\t(none)\t192.0.2.3:3\t10.0.0.0/24\t-5\n"
                            "DDD=\t(none)\t192.0.2.4:4\t10.0.0.0/24\t99999999999999999999\n"
                            "EEE=\t(none)\t192.0.2.5:5\t10.0.0.0/24\t+1700000000\n",
       {{"BBB=", "192.0.2.2:2"}, {"CCC=", "192.0.2.3:3"}, {"DDD=", "192.0.2.4:4"},
        {"EEE=", "192.0.2.5:5"}},
       1700000000},
      {"later line with the same key replaces",
       std::string(iface) + "AAA=\t(none)\t192.0.2.1:1\tx\t0\nAAA=\t(none)\t192.0.2.9:9\tx\t0\n",
       {{"AAA=", "192.0.2.9:9"}}, 0},
      {"blank lines around, first line skipped whatever it holds",
       "\n\n  AAA= (none) 192.0.2.1:1 x 1700000000\nBBB= (none) 192.0.2.2:2 x 5\n\n",
       {{"BBB=", "192.0.2.2:2"}}, 5},
  };
  for (const Case& c : cases) {
    DumpPeers d = dumpPeers(c.dump);
    EXPECT_EQ(d.endpoints, c.endpoints) << c.what;
    if (c.latest == 0) {
      EXPECT_TRUE(d.latest.isZero()) << c.what;
    } else {
      EXPECT_EQ(d.latest, Instant::fromUnixSeconds(c.latest)) << c.what;
    }
    // Instants built from Unix seconds carry no monotonic reading.
    EXPECT_FALSE(d.latest.mono.has_value()) << c.what;
  }
}

TEST(EndpointAddrTest, Table) {
  struct Case {
    const char* text;
    // The default IpAddr is the invalid address.
    const char* want;  // nullptr: the invalid address
  };
  // Port 0 passes here, since only values over 65535 are refused, but a sign or a trailing space
  // does not. The split is at the last colon: "[::1]" gives host "[:" and port "1]", so it is
  // invalid. "2001:db8::1:51820" gives an unbracketed IPv6 host, which is refused. Mapped
  // addresses are unmapped and lose their zone.
  const Case cases[] = {
      {"192.0.2.1:51820", "192.0.2.1"},
      {"192.0.2.1:0", "192.0.2.1"},
      {"192.0.2.1:00051820", "192.0.2.1"},
      {"[2001:db8::1]:51820", "2001:db8::1"},
      {"[fe80::1%eth0]:51820", "fe80::1%eth0"},
      {"[::ffff:192.0.2.1]:51820", "192.0.2.1"},
      {"[::ffff:192.0.2.1%eth0]:51820", "192.0.2.1"},
      {"", nullptr},
      {"(none)", nullptr},
      {"vpn.example.com:51820", nullptr},
      {"2001:db8::1:51820", nullptr},
      {"[192.0.2.1]:51820", nullptr},
      {"192.0.2.1", nullptr},
      {"192.0.2.1:", nullptr},
      {"192.0.2.1:65536", nullptr},
      {"192.0.2.1:+1", nullptr},
      {"192.0.2.1:1 ", nullptr},
      {"[::1]", nullptr},
      {"[::1:5", nullptr},
      {"[]:5", nullptr},
      {":5", nullptr},
  };
  for (const Case& c : cases) {
    IpAddr want = c.want ? IpAddr::parse(c.want).value() : IpAddr();
    IpAddr got = endpointAddr(c.text);
    EXPECT_EQ(got, want) << c.text;
  }
  // Unmapping changes the family to IPv4, not only the printed text.
  EXPECT_TRUE(endpointAddr("[::ffff:192.0.2.1]:51820").is4());
}

}  // namespace
}  // namespace qorvin
