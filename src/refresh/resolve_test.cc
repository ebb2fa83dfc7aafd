#include "refresh/resolve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>

#include "core/constants.h"
#include "core/runner.h"
#include "testutil/netns.h"

// resolveOutside against real dnsmasq servers. Each test builds, in a host of
// its own (testutil::runIsolated), an uplink "up0" (10.77.0.1, fd77::1,
// fe80::1, interface index 42) joined by a veth pair to a namespace "peer"
// whose p0 holds the servers' addresses.

namespace qorvin {
namespace {

using Strings = std::vector<std::string>;
using testutil::dnsmasqLine;

bool haveTools(std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root for namespaces";
    return false;
  }
  for (const char* tool : {"ip", "nft", "dnsmasq"}) {
    if (!lookPath(tool)) {
      *why = std::string("needs ") + tool;
      return false;
    }
  }
  return true;
}

#define SKIP_WITHOUT_TOOLS()                   \
  do {                                         \
    std::string why;                           \
    if (!haveTools(&why)) GTEST_SKIP() << why; \
  } while (0)

const char* const uplinkSetup =
    "ip netns add peer\n"
    "ip -n peer link set lo up\n"
    "ip link add up0 index 42 type veth peer name p0 netns peer\n"
    "ip addr add 10.77.0.1/24 dev up0\n"
    "ip addr add fd77::1/64 dev up0 nodad\n"
    "ip addr add fe80::1/64 dev up0 nodad\n"
    "ip link set up0 up\n"
    "for a in 10.77.0.2/24 10.77.0.3/24 10.77.0.4/24 10.77.0.5/24; do\n"
    "  ip -n peer addr add $a dev p0\n"
    "done\n"
    "ip -n peer addr add fd77::2/64 dev p0 nodad\n"
    "ip -n peer addr add fe80::2/64 dev p0 nodad\n"
    "ip -n peer link set p0 up\n";

std::vector<IpAddr> addrs(const Strings& texts) {
  std::vector<IpAddr> out;
  for (const std::string& t : texts) out.push_back(IpAddr::parse(t).value());
  return out;
}

// One address per line.
std::string lines(const std::vector<IpAddr>& ips) {
  std::string out;
  for (const IpAddr& ip : ips) out += ip.toString() + "\n";
  return out;
}

std::string joined(const Strings& texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\n";
  return out;
}

TEST(ResolveOutsideTest, Answers) {
  SKIP_WITHOUT_TOOLS();
  const std::string setup =
      std::string(uplinkSetup) +
      // The first server: both families, on IPv4, ULA and link-local.
      dnsmasqLine("peer", "10.77.0.2,fd77::2,fe80::2",
                  {"--local=/test/", "--host-record=v4.test,10.1.1.1", "--host-record=v6.test,2001:db8::7",
                   "--host-record=dual.test,10.1.1.2,2001:db8::2",
                   "--host-record=mapped.test,::ffff:10.1.1.9", "--txt-record=txt.test,no address"}) +
      // The second server knows what the first does not.
      dnsmasqLine("peer", "10.77.0.3",
                  {"--local=/test/", "--host-record=v4.test,10.2.2.1", "--host-record=only2.test,10.2.2.2",
                   "--host-record=txt.test,10.2.2.3"});
  // 10.77.0.4 has no server: its port 53 answers with ICMP errors, after
  // which the client gives up on it within about 2 seconds.

  struct Case {
    const char* what;
    const char* host;
    const char* device;
    Strings resolvers;
    Strings want;
  };
  // clang-format off
  const Case cases[] = {
      {"A records only", "v4.test", "up0", {"10.77.0.2"}, {"10.1.1.1"}},
      {"AAAA records only", "v6.test", "up0", {"10.77.0.2"}, {"2001:db8::7"}},
      {"both families, A first", "dual.test", "up0", {"10.77.0.2"}, {"10.1.1.2", "2001:db8::2"}},
      {"mapped AAAA unmapped", "mapped.test", "up0", {"10.77.0.2"}, {"10.1.1.9"}},
      {"IPv6 resolver", "dual.test", "up0", {"fd77::2"}, {"10.1.1.2", "2001:db8::2"}},
      {"link-local resolver, zone by name", "dual.test", "up0", {"fe80::2%up0"}, {"10.1.1.2", "2001:db8::2"}},
      {"link-local resolver, zone by index", "dual.test", "up0", {"fe80::2%42"}, {"10.1.1.2", "2001:db8::2"}},
      {"link-local resolver, no zone: the device is the scope", "dual.test", "up0", {"fe80::2"},
       {"10.1.1.2", "2001:db8::2"}},
      {"zone of no interface passes the turn", "v4.test", "up0", {"fe80::2%nosuch0", "10.77.0.3"},
       {"10.2.2.1"}},
      {"mapped resolver", "v4.test", "up0", {"::ffff:10.77.0.2"}, {"10.1.1.1"}},
      {"NXDOMAIN passes the turn", "only2.test", "up0", {"10.77.0.2", "10.77.0.3"}, {"10.2.2.2"}},
      {"no address passes the turn", "txt.test", "up0", {"10.77.0.2", "10.77.0.3"}, {"10.2.2.3"}},
      {"refused connection passes the turn", "v4.test", "up0", {"10.77.0.4", "10.77.0.3"}, {"10.2.2.1"}},
      {"the first answer ends the search", "v4.test", "up0", {"10.77.0.2", "10.77.0.3"}, {"10.1.1.1"}},
      {"nobody knows the name", "nowhere.test", "up0", {"10.77.0.2", "10.77.0.3"}, {}},
      {"no resolvers", "v4.test", "up0", {}, {}},
      {"device that does not exist", "v4.test", "nosuch0", {"10.77.0.2", "fd77::2"}, {}},
  };
  // clang-format on

  testutil::Isolated got = testutil::runIsolated(setup, [&] {
    std::string out;
    for (const Case& c : cases) {
      out += std::string("# ") + c.what + "\n" + lines(resolveOutside(c.host, c.device, addrs(c.resolvers)));
    }
    return out;
  });
  ASSERT_TRUE(got.ok) << got.output;

  std::string want;
  for (const Case& c : cases) want += std::string("# ") + c.what + "\n" + joined(c.want);
  EXPECT_EQ(got.output, want);
}

// A server that never answers costs its attempt's 5 seconds, no more, and
// then the next one is asked.
TEST(ResolveOutsideTest, SilentResolverCostsItsDeadlineAndPassesTheTurn) {
  SKIP_WITHOUT_TOOLS();
  const std::string setup =
      std::string(uplinkSetup) +
      dnsmasqLine("peer", "10.77.0.2,10.77.0.5", {"--local=/test/", "--host-record=v4.test,10.1.1.1"}) +
      // Whatever reaches 10.77.0.5 vanishes.
      "ip netns exec peer nft -f - <<'EOF'\n"
      "table ip blackhole {\n"
      "  chain in {\n"
      "    type filter hook input priority 0; policy accept;\n"
      "    ip daddr 10.77.0.5 drop\n"
      "  }\n"
      "}\n"
      "EOF\n";

  testutil::Isolated got = testutil::runIsolated(setup, [] {
    const auto start = std::chrono::steady_clock::now();
    std::vector<IpAddr> r = resolveOutside("v4.test", "up0", addrs({"10.77.0.5", "10.77.0.2"}));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return lines(r) + std::to_string(ms.count());
  });
  ASSERT_TRUE(got.ok) << got.output;

  const size_t nl = got.output.rfind('\n');
  ASSERT_NE(nl, std::string::npos) << got.output;
  EXPECT_EQ(got.output.substr(0, nl + 1), "10.1.1.1\n");
  const long ms = std::stol(got.output.substr(nl + 1));
  EXPECT_GE(ms, 4900);
  EXPECT_LE(ms, 6500);
}

// The packets counted by an nftables counter, or -1.
long counted(const std::string& name) {
  const std::string out = testutil::capture("nft list counter inet probe " + name);
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(packets (\d+))"))) return -1;
  return std::stol(m[1]);
}

// Every query, UDP and TCP, carries dnsMark and leaves through the given
// device to the resolver, and nothing else is sent to any port 53. The
// resolver 10.88.0.2 sits behind up0, but the only route to it goes through
// another interface: only a socket bound to up0 reaches it. The output chain
// counts what is right and drops everything else, so a query without the mark
// or through the other route would also go unanswered.
TEST(ResolveOutsideTest, QueriesCarryTheMarkAndLeaveThroughTheDevice) {
  SKIP_WITHOUT_TOOLS();
  Strings big{"--local=/test/"};
  Strings bigWant;
  // Forty A records do not fit a 512-byte UDP answer: the truncated reply
  // sends the client to TCP.
  for (int i = 1; i <= 40; ++i) {
    big.push_back("--host-record=big.test,10.3.0." + std::to_string(i));
    bigWant.push_back("10.3.0." + std::to_string(i));
  }
  big.push_back("--host-record=dual.test,10.1.1.2,2001:db8::2");

  char mark[16];
  std::snprintf(mark, sizeof mark, "0x%08x", dnsMark);
  const std::string right = std::string("meta mark ") + mark + " oifname \"up0\" ip daddr 10.88.0.2 ";
  const std::string probe =
      "table inet probe {\n"
      "  counter marked_udp {}\n"
      "  counter marked_tcp {}\n"
      "  counter wrong {}\n"
      "  chain out {\n"
      "    type filter hook output priority 0; policy accept;\n"
      "    " + right + "udp dport 53 counter name marked_udp accept\n"
      "    " + right + "tcp dport 53 counter name marked_tcp accept\n"
      "    meta l4proto { udp, tcp } th dport 53 counter name wrong drop\n"
      "  }\n"
      "}\n";
  const std::string setup = std::string(uplinkSetup) +
                            "ip -n peer addr add 10.88.0.2/32 dev p0\n" +
                            dnsmasqLine("peer", "10.88.0.2", big) +
                            "ip netns add decoy\n"
                            "ip link add other0 type veth peer name d0 netns decoy\n"
                            "ip addr add 10.99.0.1/24 dev other0\n"
                            "ip link set other0 up\n"
                            "ip route add 10.88.0.0/24 via 10.99.0.2 dev other0\n"
                            "nft -f - <<'EOF'\n" + probe + "EOF\n";

  testutil::Isolated got = testutil::runIsolated(setup, [] {
    const std::vector<IpAddr> resolver = addrs({"10.88.0.2"});
    std::ostringstream out;
    out << lines(resolveOutside("dual.test", "up0", resolver));
    const long udpAfterDual = counted("marked_udp");
    const long tcpAfterDual = counted("marked_tcp");
    // The server rotates the records of a name; their order is not the point.
    std::vector<IpAddr> many = resolveOutside("big.test", "up0", resolver);
    std::sort(many.begin(), many.end());
    out << lines(many);
    out << "udp after dual " << (udpAfterDual > 0 ? "some" : "none") << "\n"
        << "tcp after dual " << tcpAfterDual << "\n"
        << "tcp after big " << (counted("marked_tcp") > 0 ? "some" : "none") << "\n"
        << "wrong " << counted("wrong") << "\n";
    return out.str();
  });
  ASSERT_TRUE(got.ok) << got.output;

  Strings want{"10.1.1.2", "2001:db8::2"};
  want.insert(want.end(), bigWant.begin(), bigWant.end());
  want.insert(want.end(), {"udp after dual some", "tcp after dual 0", "tcp after big some", "wrong 0"});
  EXPECT_EQ(got.output, joined(want));
}

}  // namespace
}  // namespace qorvin
