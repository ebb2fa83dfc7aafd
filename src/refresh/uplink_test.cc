/*
 * Tests the three parsers on tables of sample tool output, then runs snapshotResolvers and
 * physicalLink against fake wg, ip and resolvectl scripts on an isolated PATH. The fixture gives
 * each test its own tunnels directory, resolv.conf and TrackingState. Tests preset or read
 * savedResolvers directly to see which source physicalLink took its servers from.
 */
#include "refresh/uplink.h"

#include <gtest/gtest.h>

#include "testutil/fake_tools.h"

namespace qorvin {
namespace {

using Strings = std::vector<std::string>;

// Comparing as text makes a failing case print readable addresses.
Strings strings(const std::vector<IpAddr>& ips) {
  Strings out;
  for (const IpAddr& ip : ips) out.push_back(ip.toString());
  return out;
}

// Builds expected lists; every text given here is meant to parse.
std::vector<IpAddr> addrs(std::initializer_list<const char*> texts) {
  std::vector<IpAddr> out;
  for (const char* t : texts) out.push_back(IpAddr::parse(t).value());
  return out;
}

TEST(ParseResolvConfTest, Table) {
  struct Case {
    const char* what;
    const char* text;
    Strings want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"plain", "nameserver 192.0.2.1\n", {"192.0.2.1"}},
      {"order and duplicates", "nameserver 192.0.2.2\nnameserver 2001:db8::1\nnameserver 192.0.2.2",
       {"192.0.2.2", "2001:db8::1", "192.0.2.2"}},
      {"local stub only", "# generated\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n", {}},
      {"loopback forms", "nameserver ::1\nnameserver ::1%lo\nnameserver ::ffff:127.0.0.1\n", {}},
      {"comment after the address", "nameserver 192.0.2.1 # the router\n", {"192.0.2.1"}},
      {"commented out", "#nameserver 192.0.2.1\n# nameserver 192.0.2.2\n;nameserver 192.0.2.3\n", {}},
      {"key in other case", "Nameserver 192.0.2.1\nNAMESERVER 192.0.2.2\n", {}},
      {"no address", "nameserver\nnameserver   \n", {}},
      {"address that does not parse", "nameserver 192.0.2.1:53\nnameserver dns.example\n", {}},
      {"zone kept", "nameserver fe80::1%eth0\n", {"fe80::1%eth0"}},
      {"mapped form kept", "nameserver ::ffff:192.0.2.1\n", {"::ffff:192.0.2.1"}},
      {"white space around", "  \tnameserver\t192.0.2.1  \r\n", {"192.0.2.1"}},
  };
  // Streaming the case name labels which row failed.
  for (const Case& c : cases) EXPECT_EQ(strings(parseResolvConf(c.text)), c.want) << c.what;
}

TEST(DefaultDevTest, Table) {
  struct Case {
    const char* what;
    const char* out;
    const char* want;
  };
  const Case cases[] = {
      {"one route", "default via 192.0.2.1 dev eth0 proto dhcp src 192.0.2.10 metric 100 \n", "eth0"},
      {"first of several",
       "default via 192.0.2.1 dev eth0 metric 100\ndefault via 198.51.100.1 dev wlan0 metric 600\n",
       "eth0"},
      {"no route", "", ""},
      {"error text", "Error: ipv4: FIB table does not exist.\nDump terminated\n", ""},
      {"dev is the last word", "default via 192.0.2.1 dev\n", ""},
      {"device on the next line", "default dev\nwg0\n", "wg0"},
      {"words are compared whole", "default devx eth0 dev eth1\n", "eth1"},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultDev(c.out), c.want) << c.what;
}

TEST(LinkResolversTest, Table) {
  // Only lines the pattern accepts count. The indented eth1 line and the one with no space after
  // the colon both match, so eth1 gathers servers from two lines. The doubled space, the
  // non-numeric index and the missing colon leave eth2, eth3 and eth4 with nothing.
  const char* out =
      "Global: 9.9.9.9\n"
      "Link 2 (eth0): 192.0.2.53 fe80::1%eth0\n"
      "Link 3 (wg0): 10.0.0.1\n"
      "Link 4 (wlan0):\n"
      "  Link 5 (eth1): 127.0.0.53 bogus ::1 198.51.100.1  \n"
      "Link 5 (eth1):198.51.100.2\n"
      "Link  6 (eth2): 192.0.2.7\n"
      "Link x (eth3): 192.0.2.8\n"
      "Link 7 (eth4) 192.0.2.9\n";
  struct Case {
    const char* device;
    Strings want;
  };
  // For eth1 the loopback servers and the word that does not parse are dropped and the rest kept
  // in order; for eth0 the zone is cut off.
  const Case cases[] = {
      {"eth0", {"192.0.2.53", "fe80::1"}},
      {"ETH0", {}},  // names are compared exactly
      {"wg0", {"10.0.0.1"}},
      {"wlan0", {}},
      {"eth1", {"198.51.100.1", "198.51.100.2"}},
      {"eth2", {}},
      {"eth3", {}},
      {"eth4", {}},
      {"Global", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(strings(linkResolvers(out, c.device)), c.want) << c.device;
}

// Fake wg, ip and resolvectl on an isolated PATH, a tunnels directory and a
// resolv.conf of the test's own.
class UplinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With PATH holding only the fakes, any tool a test does not add is missing, which the tests
    // use for ip and resolvectl.
    fakes.isolate();
    ASSERT_TRUE(files.write("resolv.conf", "nameserver 192.0.2.1\nnameserver fe80::53%eth0\n"));
  }

  void wgInterfaces(const std::string& names) {
    // Any other arguments make the fake fail, so the code must call it with exactly these.
    ASSERT_TRUE(fakes.add("wg", "[ \"$*\" = 'show interfaces' ] || exit 1\necho " + names));
  }
  void ipPrints(const std::string& out, int exitCode = 0) {
    // out goes to printf as its format, so callers write a doubled backslash before n for a
    // newline and %% for a percent sign; exit 9 marks unexpected arguments.
    ASSERT_TRUE(fakes.add("ip", "[ \"$*\" = '-4 route show table main default' ] || exit 9\nprintf '" +
                                    out + "'\nexit " + std::to_string(exitCode)));
  }
  void resolvectlPrints(const std::string& out, int exitCode = 0) {
    ASSERT_TRUE(fakes.add("resolvectl", "[ \"$*\" = dns ] || exit 9\nprintf '" + out + "'\nexit " +
                                            std::to_string(exitCode)));
  }
  void snapshot() { snapshotResolvers(state, tunnels.path(), files.path() + "/resolv.conf"); }

  testutil::FakePath fakes;
  testutil::TempDir tunnels;
  testutil::TempDir files;
  TrackingState state;
};

TEST_F(UplinkTest, SnapshotWhileNoTunnelIsUp) {
  wgInterfaces("wg0");  // up, but not managed: no stored file
  snapshot();
  // The snapshot keeps the zone of the link-local server.
  EXPECT_EQ(state.savedResolvers, addrs({"192.0.2.1", "fe80::53%eth0"}));
}

TEST_F(UplinkTest, SnapshotKeepsEarlierList) {
  // Each step below must leave this preset list: a managed tunnel up, a loopback-only file, an
  // empty file and a missing file.
  state.savedResolvers = addrs({"198.51.100.1"});
  const auto earlier = state.savedResolvers;

  // A managed tunnel is up: the file is not read.
  wgInterfaces("wg0");
  // The stored file is what makes the listed wg0 a managed tunnel, unlike in the test above.
  ASSERT_TRUE(tunnels.write("wg0.conf", "[Interface]\n"));
  snapshot();
  EXPECT_EQ(state.savedResolvers, earlier);

  // No tunnels are up from here on, so only the file's content decides.
  wgInterfaces("");
  ASSERT_TRUE(files.write("resolv.conf", "nameserver 127.0.0.53\n"));
  snapshot();
  EXPECT_EQ(state.savedResolvers, earlier);

  ASSERT_TRUE(files.write("resolv.conf", ""));
  snapshot();
  EXPECT_EQ(state.savedResolvers, earlier);

  ::unlink((files.path() + "/resolv.conf").c_str());
  snapshot();
  EXPECT_EQ(state.savedResolvers, earlier);
}

TEST_F(UplinkTest, LoopbackOnlySnapshotLeavesEmptyList) {
  wgInterfaces("");
  ASSERT_TRUE(files.write("resolv.conf", "nameserver 127.0.0.53\n"));
  snapshot();
  // Starting from empty, a file with nothing usable leaves the list empty rather than storing
  // loopback servers.
  EXPECT_TRUE(state.savedResolvers.empty());
}

TEST_F(UplinkTest, LinkServersOfTheUplink) {
  state.savedResolvers = addrs({"198.51.100.1"});
  ipPrints("default via 192.0.2.1 dev eth0 proto dhcp metric 100\\n");
  resolvectlPrints("Global: 9.9.9.9\\nLink 2 (eth0): 192.0.2.53 fe80::1%%eth0\\n");
  // wg0 is running but the route uses eth0, so eth0 is the uplink; resolvectl's servers win over
  // the preset snapshot, with the zone dropped.
  Uplink up = physicalLink(state, {"wg0"});
  EXPECT_EQ(up.device, "eth0");
  EXPECT_EQ(up.resolvers, addrs({"192.0.2.53", "fe80::1"}));
}

TEST_F(UplinkTest, SnapshotServesWhenResolverHasNone) {
  state.savedResolvers = addrs({"198.51.100.1", "2001:db8::53"});
  ipPrints("default via 192.0.2.1 dev eth0\\n");
  const auto saved = state.savedResolvers;

  // resolvectl missing
  EXPECT_EQ(physicalLink(state, {}).resolvers, saved);
  // resolvectl failing, though it printed a line for the device
  resolvectlPrints("Link 2 (eth0): 192.0.2.53\\n", 1);
  EXPECT_EQ(physicalLink(state, {}).resolvers, saved);
  // resolvectl naming nothing usable for the device
  resolvectlPrints("Global: 9.9.9.9\\nLink 2 (eth0):\\nLink 3 (ETH0): 192.0.2.53\\nLink 2 (eth0): 127.0.0.53\\n");
  // Lines without servers, another letter case of the name and a loopback-only line all leave
  // nothing usable for eth0.
  Uplink up = physicalLink(state, {});
  EXPECT_EQ(up.device, "eth0");
  EXPECT_EQ(up.resolvers, saved);

  // The list handed out is the caller's own.
  state.savedResolvers = addrs({"192.0.2.99"});
  EXPECT_EQ(up.resolvers, saved);
}

TEST_F(UplinkTest, DeviceWithoutAnyServer) {
  ipPrints("default via 192.0.2.1 dev eth0\\n");
  // Nothing on PATH answers for resolvectl and the snapshot is empty, so the device comes back
  // with no servers.
  Uplink up = physicalLink(state, {});
  EXPECT_EQ(up.device, "eth0");
  EXPECT_TRUE(up.resolvers.empty());
}

TEST_F(UplinkTest, NoUplink) {
  state.savedResolvers = addrs({"198.51.100.1"});
  resolvectlPrints("Link 2 (eth0): 192.0.2.53\\n");

  // ip missing
  Uplink up = physicalLink(state, {});
  EXPECT_EQ(up.device, "");
  EXPECT_TRUE(up.resolvers.empty());

  // no default route
  ipPrints("");
  up = physicalLink(state, {});
  EXPECT_EQ(up.device, "");
  EXPECT_TRUE(up.resolvers.empty());

  // the first default route runs through a managed tunnel that is up
  ipPrints("default dev wg0 scope link\\ndefault via 192.0.2.1 dev eth0\\n");
  // Only the first default route is looked at, so the eth0 route after it is never used.
  up = physicalLink(state, {"wg1", "wg0"});
  EXPECT_EQ(up.device, "");
  EXPECT_TRUE(up.resolvers.empty());
}

TEST_F(UplinkTest, RouteOutputScannedEvenWhenIpFails) {
  ipPrints("default via 192.0.2.1 dev eth0\\n", 2);
  // The non-zero exit does not stop the printed route from being used.
  EXPECT_EQ(physicalLink(state, {}).device, "eth0");
}

TEST_F(UplinkTest, UnmanagedWireGuardInterfaceIsTheUplink) {
  ipPrints("default dev wg9 scope link\\n");
  resolvectlPrints("Link 7 (wg9): 10.9.0.1\\n");
  // wg9 is not among the running managed tunnels, so a WireGuard-like name alone does not rule it
  // out.
  Uplink up = physicalLink(state, {"wg0"});
  EXPECT_EQ(up.device, "wg9");
  EXPECT_EQ(up.resolvers, addrs({"10.9.0.1"}));
}

}  // namespace
}  // namespace qorvin
