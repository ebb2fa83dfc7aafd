/*
 * Tests for the refresh pass. The first group checks the pure pieces: the time boundaries of due,
 * the address choice of choose and the text of endpointText. RefreshOnceTest runs refreshOnce
 * against fake `wg` and `ip` tools that read files the fixture writes and log every call, with a
 * scripted resolver that records each question. The last test gives the pass the real
 * resolveOutside and a dnsmasq server in its own network namespace; it is skipped without root or
 * dnsmasq.
 */
#include "refresh/loop.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "refresh/resolve.h"
#include "refresh/state.h"
#include "testutil/fake_tools.h"
#include "testutil/netns.h"
#include "tunnel/store.h"

namespace qorvin {
namespace {

// One second in the nanosecond unit that Instant::add and the refresh constants use.
constexpr int64_t sec = 1'000'000'000;

IpAddr ip(const char* text) { return *IpAddr::parse(text); }

// Each case sits on one side of a limit: more than 180 s since the reference, at least 60 s since
// the stamp.
TEST(RefreshDueTest, Boundaries) {
  const Instant now = Instant::now();
  const Instant zero;
  struct Case {
    const char* what;
    Instant handshake, upSince, last;
    bool want;
  };
  // The handshake cases use Instant::fromUnixSeconds on the wall part of now, so they carry only
  // whole wall-clock seconds.
  const Instant wallNow = Instant::fromUnixSeconds(now.wallSec);
  const Case cases[] = {
      {"up exactly 180 s ago", zero, now.add(-180 * sec), zero, false},
      {"up 180 s and 1 ns ago", zero, now.add(-180 * sec - 1), zero, true},
      {"last stamp 59 s ago", zero, now.add(-600 * sec), now.add(-59 * sec), false},
      {"last stamp 60 s ago", zero, now.add(-600 * sec), now.add(-60 * sec), true},
      {"fresh handshake after up", wallNow.add(-10 * sec), now.add(-600 * sec), zero, false},
      {"stale handshake after up", wallNow.add(-181 * sec), now.add(-600 * sec), zero, true},
      {"handshake before up counts from up", wallNow.add(-900 * sec), now.add(-100 * sec), zero, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(due(c.handshake, c.upSince, c.last, now), c.want) << c.what;
  }
}

// Only 10 s pass on the monotonic clock while the wall part jumps an hour; due must count the 10 s
// and return false.
TEST(RefreshDueTest, MonotonicDifferencesIgnoreWallClockJumps) {
  Instant up = Instant::now();
  Instant later = up.add(10 * sec);
  later.wallSec += 3600;  // the wall clock was set forward meanwhile
  EXPECT_FALSE(due(Instant{}, up, Instant{}, later));
}

// In the zone case, fe80::1%a does not equal fe80::1%b, and no candidate is IPv4, so the first
// candidate is chosen.
TEST(RefreshChooseTest, Cases) {
  struct Case {
    const char* what;
    IpAddr current;
    std::vector<IpAddr> candidates;
    std::optional<IpAddr> want;
  };
  const Case cases[] = {
      {"no answers", ip("192.0.2.1"), {}, std::nullopt},
      {"current among answers", ip("192.0.2.9"), {ip("192.0.2.1"), ip("192.0.2.9")}, ip("192.0.2.9")},
      {"IPv4 preferred", ip("192.0.2.9"), {ip("2001:db8::1"), ip("192.0.2.1")}, ip("192.0.2.1")},
      {"only IPv6", IpAddr(), {ip("2001:db8::1"), ip("2001:db8::2")}, ip("2001:db8::1")},
      {"zone must match too", ip("fe80::1%a"), {ip("fe80::1%b")}, ip("fe80::1%b")},
  };
  for (const Case& c : cases) EXPECT_EQ(choose(c.current, c.candidates), c.want) << c.what;
  EXPECT_EQ(endpointText(ip("192.0.2.1"), 51820), "192.0.2.1:51820");
  EXPECT_EQ(endpointText(ip("fe80::1%eth0"), 1), "[fe80::1%eth0]:1");
}

// A pass against fake wg and ip: the tunnels and their dump come from files
// the test writes; every `wg set` is logged. Resolution is scripted.
class RefreshOnceTest : public ::testing::Test {
 protected:
  // The fake wg appends each call to the log. It prints the ifaces file for `show interfaces` and
  // the dump-<name> file for `show <name> ...`; the fake ip prints the route file.
  void SetUp() override {
    const std::string d = tools_.dir();
    tools_.isolate();
    tools_.add("wg",
               "echo \"wg $*\" >> " + d + "/log\n"
               "case \"$1 $2\" in 'show interfaces') cat " + d + "/ifaces;; "
               "'show '*) cat " + d + "/dump-$2;; esac");
    tools_.add("ip", "cat " + d + "/route 2>/dev/null");
    write("route", "default via 10.0.0.1 dev eth0 proto static\n");
    write("ifaces", "wg0\n");
    std::lock_guard lock(state_.stateMu);
    state_.savedResolvers = {ip("10.0.0.53")};
  }
  void write(const std::string& name, const std::string& text) {
    ASSERT_FALSE(replaceFile(tools_.dir() + "/" + name, text));
  }
  void storeTunnel(const std::string& config) {
    ASSERT_FALSE(replaceFile(confPath(store_.path(), "wg0"), config));
  }
  void dump(const std::string& peerLines) {
    // A dump has an interface line first, then one tab-separated line per peer.
    write("dump-wg0", "priv\tpub\t51820\toff\n" + peerLines);
  }
  std::string log() {
    std::string text;
    readFile(tools_.dir() + "/log", text);
    return text;
  }
  void passWithRealResolver(const Instant& now) { refreshOnce(store_.path(), state_, now, resolveOutside); }
  // Each question is recorded as host@device@first-resolver, so tests can check which uplink and
  // resolver the pass used.
  void pass(const Instant& now) {
    refreshOnce(store_.path(), state_, now, [&](const std::string& host, const std::string& device,
                                                 const std::vector<IpAddr>& resolvers) {
      asked_.push_back(host + "@" + device + "@" + resolvers.at(0).toString());
      auto it = answers_.find(host);
      return it == answers_.end() ? std::vector<IpAddr>{} : it->second;
    });
  }
  // Up 200 s before now with no stamp, so the first pass at now finds the tunnel due.
  void staleSince(const Instant& now) {
    std::lock_guard lock(state_.stateMu);
    state_.upSince["wg0"] = now.add(-200 * sec);
  }

  testutil::FakePath tools_;
  testutil::TempDir store_;
  TrackingState state_;
  std::map<std::string, std::vector<IpAddr>> answers_;
  std::vector<std::string> asked_;
};

const char* const twoPeers =
    "[Interface]\nPrivateKey = k\n"
    "[Peer]\nPublicKey = AAA=\nEndpoint = vpn.example.net:51820\n"
    "[Peer]\nPublicKey = BBB=\nEndpoint = other.example.net.:4500\n";

// The only peer has a literal address, so the tunnel is skipped before the dump and before the
// lock; the tunnel gets no upSince entry.
TEST_F(RefreshOnceTest, TunnelWithoutHostNamePeersIsLeftAlone) {
  storeTunnel("[Interface]\n[Peer]\nPublicKey = AAA=\nEndpoint = 192.0.2.1:51820\n");
  pass(Instant::now());
  EXPECT_EQ(log(), "wg show interfaces\n");
  EXPECT_TRUE(state_.upSince.empty());
}

// The first pass sets upSince to its own instant. At +180 s the 180 s are not exceeded; at +181 s
// both host names are asked.
TEST_F(RefreshOnceTest, RestoredTunnelStartsItsClockAtThePass) {
  storeTunnel(twoPeers);
  dump("AAA=\t(none)\t192.0.2.1:51820\t10.0.0.2/32\t1000\t0\t0\toff\n");
  Instant now = Instant::now();
  pass(now);
  EXPECT_EQ(state_.upSince.at("wg0"), now);
  EXPECT_TRUE(asked_.empty());
  pass(now.add(180 * sec));
  EXPECT_TRUE(asked_.empty());
  pass(now.add(181 * sec));
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(RefreshOnceTest, StalePeersAreMovedOnlyWhenTheirAddressChanged) {
  storeTunnel(twoPeers);
  // AAA= sits on an address still among the answers (not the first IPv4
  // one); BBB= is not in the dump at all.
  dump("AAA=\t(none)\t192.0.2.7:9999\t10.0.0.2/32\t0\t0\t0\toff\n");
  answers_["vpn.example.net"] = {ip("192.0.2.1"), ip("192.0.2.7")};
  answers_["other.example.net"] = {ip("2001:db8::5"), ip("198.51.100.4")};
  Instant now = Instant::now();
  staleSince(now);
  pass(now);
  EXPECT_EQ(log(), "wg show interfaces\nwg show wg0 dump\n"
                   "wg set wg0 peer BBB= endpoint 198.51.100.4:4500\n");
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1], "other.example.net@eth0@10.0.0.53");
  EXPECT_EQ(state_.lastRefresh.at("wg0"), now);

  // Within 60 s of the stamp nothing is asked again.
  pass(now.add(59 * sec));
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(RefreshOnceTest, IPv4AnswerPreferredAndIPv6Bracketed) {
  storeTunnel("[Peer]\nPublicKey = AAA=\nEndpoint = a.example:1\n"
              "[Peer]\nPublicKey = BBB=\nEndpoint = b.example:2\n");
  dump("AAA=\t(none)\t192.0.2.1:1\t10.0.0.2/32\t0\t0\t0\toff\n"
       "BBB=\t(none)\t(none)\t10.0.0.3/32\t0\t0\t0\toff\n");
  answers_["a.example"] = {ip("2001:db8::1"), ip("192.0.2.2")};
  answers_["b.example"] = {ip("2001:db8::2")};
  Instant now = Instant::now();
  staleSince(now);
  pass(now);
  std::string l = log();
  EXPECT_NE(l.find("wg set wg0 peer AAA= endpoint 192.0.2.2:1\n"), std::string::npos) << l;
  EXPECT_NE(l.find("wg set wg0 peer BBB= endpoint [2001:db8::2]:2\n"), std::string::npos) << l;
}

// An empty route file gives no uplink, yet the due tunnel is still stamped at now.
TEST_F(RefreshOnceTest, NoUplinkStillStampsTheTunnel) {
  storeTunnel(twoPeers);
  dump("AAA=\t(none)\t192.0.2.1:51820\t10.0.0.2/32\t0\t0\t0\toff\n");
  write("route", "");
  Instant now = Instant::now();
  staleSince(now);
  pass(now);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(state_.lastRefresh.at("wg0"), now);
}

// The test expects no question when the first default route goes through wg0, a running tunnel.
TEST_F(RefreshOnceTest, DefaultRouteThroughManagedTunnelGivesNoUplink) {
  storeTunnel(twoPeers);
  dump("AAA=\t(none)\t192.0.2.1:51820\t10.0.0.2/32\t0\t0\t0\toff\n");
  write("route", "default dev wg0 scope link\ndefault via 10.0.0.1 dev eth0\n");
  Instant now = Instant::now();
  staleSince(now);
  pass(now);
  EXPECT_TRUE(asked_.empty());
}

// The whole pass with the real outside resolution: the uplink's resolver is a
// dnsmasq behind a veth pair, in a throw-away host of the test's own.
TEST_F(RefreshOnceTest, MovesPeerToAddressResolvedThroughTheUplink) {
  // The fixture's SetUp has already run, so tools_ and state_ are ready; only the uplink and
  // resolver are replaced below.
  if (geteuid() != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "needs root and dnsmasq";
  storeTunnel(twoPeers);
  dump("AAA=\t(none)\t10.77.0.50:51820\t10.0.0.2/32\t0\t0\t0\toff\n"
       "BBB=\t(none)\t10.77.0.60:4500\t10.0.0.3/32\t0\t0\t0\toff\n");
  write("route", "default via 10.77.0.2 dev up0\n");
  {
    std::lock_guard lock(state_.stateMu);
    state_.savedResolvers = {ip("10.77.0.2")};
  }
  // The setup uses the real tools; the pass sees only the fakes.
  const std::string setup =
      "ip netns add peer\n"
      "ip link add up0 type veth peer name p0 netns peer\n"
      "ip addr add 10.77.0.1/24 dev up0\n"
      "ip link set up0 up\n"
      "ip -n peer addr add 10.77.0.2/24 dev p0\n"
      "ip -n peer link set p0 up\n" +
      testutil::dnsmasqLine("peer", "10.77.0.2",
                            {"--host-record=vpn.example.net,10.77.0.9,fd77::9",
                             "--host-record=other.example.net,10.77.0.60"});
  Instant now = Instant::now();
  staleSince(now);
  // The setup script runs the real ip from this PATH. tools_.isolate inside the isolated host then
  // puts the fakes back in front for the pass.
  setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  testutil::Isolated got = testutil::runIsolated(setup, [&] {
    tools_.isolate();
    passWithRealResolver(now);
    return log();
  });
  ASSERT_TRUE(got.ok) << got.output;
  // vpn moved to its IPv4 answer; other already sits on its answer.
  EXPECT_EQ(got.output, "wg show interfaces\nwg show wg0 dump\n"
                        "wg set wg0 peer AAA= endpoint 10.77.0.9:51820\n");
}

}  // namespace
}  // namespace qorvin
