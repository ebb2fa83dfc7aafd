/*
 * Tests the DNS lock. It covers dnsLine with a table of configuration texts, nftTable's name
 * mangling, the exact ruleset text, and a syntax check by the real nft in a private network
 * namespace. It also runs lockDNS and unlockDNS against fake resolvectl and nft scripts that
 * record every call in a log file. The fixture compares that log, and nft's captured input, with
 * the expected command sequence.
 */
#include "dns/lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/runner.h"
#include "testutil/fake_tools.h"

namespace qorvin {
namespace {

// Turns addresses back into text for comparison; the zone stays, as the "zone and mapped form
// kept" case expects.
std::vector<std::string> strings(const std::vector<IpAddr>& ips) {
  std::vector<std::string> out;
  for (const IpAddr& ip : ips) out.push_back(ip.toString());
  return out;
}

using Strings = std::vector<std::string>;

TEST(DnsLineTest, ServersAndDomains) {
  struct Case {
    const char* what;
    const char* config;
    Strings servers;
    Strings domains;
  };
  // The key is matched in any letter case and after leading blanks, but not as a prefix of a
  // longer key such as DNSSEC. A port, prefix, brackets, leading zero or empty zone all make a
  // piece a domain, and duplicates are kept in order.
  const Case cases[] = {
      {"no DNS line", "[Interface]\nAddress = 10.0.0.2/32\n", {}, {}},
      {"empty value", "DNS =\n", {}, {}},
      {"only commas and blanks", "DNS = , ,\t,  \n", {}, {}},
      {"servers and a domain", "[Interface]\nDNS = 192.0.2.1, 2001:db8::53, corp.example\n",
       {"192.0.2.1", "2001:db8::53"}, {"corp.example"}},
      {"several lines in order, every section",
       "[Interface]\nDNS = 10.0.0.1\n[Peer]\ndns=a.example,10.0.0.2\n  DnS\t= b.example\n",
       {"10.0.0.1", "10.0.0.2"}, {"a.example", "b.example"}},
      {"longer key", "DNSSEC = 1.1.1.1\nDNS2 = 1.1.1.1\n", {}, {}},
      {"no equals sign", "DNS 1.1.1.1\n", {}, {}},
      {"vertical tab before the key", "\vDNS = 1.1.1.1\n", {"1.1.1.1"}, {}},
      {"text after the first equals sign", "DNS = 1.1.1.1=x, 8.8.8.8\n", {"8.8.8.8"}, {"1.1.1.1=x"}},
      {"no address forms",
       "DNS = 1.1.1.1:53, 10.0.0.0/8, [::1], 01.2.3.4, fe80::1%\n",
       {},
       {"1.1.1.1:53", "10.0.0.0/8", "[::1]", "01.2.3.4", "fe80::1%"}},
      {"zone and mapped form kept", "DNS = fe80::1%wg0, ::ffff:10.0.0.1\r\n",
       {"fe80::1%wg0", "::ffff:10.0.0.1"}, {}},
      {"duplicates stay", "DNS = 1.1.1.1, 1.1.1.1\nDNS = x, x\n", {"1.1.1.1", "1.1.1.1"}, {"x", "x"}},
      {"unicode white space trimmed", "DNS = \u00a01.1.1.1\u2003, \u3000d.example\n",
       {"1.1.1.1"}, {"d.example"}},
  };
  for (const Case& c : cases) {
    DnsSettings dns = dnsLine(c.config);
    EXPECT_EQ(strings(dns.servers), c.servers) << c.what;
    EXPECT_EQ(dns.domains, c.domains) << c.what;
  }
}

TEST(NftTableTest, ReplacesNonIdentifierCharacters) {
  EXPECT_EQ(nftTable("wg0"), "marrowfin_dns_wg0");
  // Every character other than a letter, digit or underscore becomes an underscore, so distinct
  // tunnel names can share one table.
  EXPECT_EQ(nftTable("a=b+c.d-e_f"), "marrowfin_dns_a_b_c_d_e_f");
  // Names that differ only in these characters share one table.
  EXPECT_EQ(nftTable("wg-0"), nftTable("wg.0"));
  EXPECT_EQ(nftTable("wg-0"), nftTable("wg_0"));
}

std::vector<IpAddr> addrs(std::initializer_list<const char*> texts) {
  std::vector<IpAddr> out;
  // value() throws when a text does not parse, so every text passed here must be a valid address.
  for (const char* t : texts) out.push_back(IpAddr::parse(t).value());
  return out;
}

TEST(NftRulesTest, ExactText) {
  // IPv4 servers come first, then IPv6, each family in the order given with duplicates kept.
  // "2001:0DB8::0053" prints as "2001:db8::53", the zone of "fe80::1%wg-home" is dropped, and the
  // mapped address stays in the ip6 set. The interface keeps its name in quotes, while the table
  // name gets underscores.
  const std::string want =
      "add table inet marrowfin_dns_wg_home\n"
      "delete table inet marrowfin_dns_wg_home\n"
      "table inet marrowfin_dns_wg_home {\n"
      "\tchain out {\n"
      "\t\ttype filter hook output priority 0; policy accept;\n"
      "\t\toifname \"lo\" accept\n"
      "\t\tmeta mark 0x4d46c0de meta skuid 0 meta l4proto { tcp, udp } th dport 53 accept\n"
      "\t\toifname \"wg-home\" ip daddr { 192.0.2.1, 10.0.0.1, 192.0.2.1 } meta l4proto { tcp, udp } th dport { 53, 853 } accept\n"
      "\t\toifname \"wg-home\" ip6 daddr { 2001:db8::53, ::ffff:10.0.0.2, fe80::1 } meta l4proto { tcp, udp } th dport { 53, 853 } accept\n"
      "\t\tmeta l4proto udp udp dport { 53, 853 } reject\n"
      "\t\tmeta l4proto tcp tcp dport { 53, 853 } reject with tcp reset\n"
      "\t}\n"
      "}\n";
  EXPECT_EQ(nftRules("wg-home", addrs({"192.0.2.1", "2001:0DB8::0053", "10.0.0.1", "::ffff:10.0.0.2",
                                       "fe80::1%wg-home", "192.0.2.1"})),
            want);
}

TEST(NftRulesTest, AddressLinesByFamily) {
  std::string v4only = nftRules("wg0", addrs({"10.0.0.1"}));
  EXPECT_NE(v4only.find("\t\toifname \"wg0\" ip daddr { 10.0.0.1 } "), std::string::npos);
  EXPECT_EQ(v4only.find("ip6 daddr"), std::string::npos);

  std::string v6only = nftRules("wg0", addrs({"::1.2.3.4", "2001:db8::1"}));
  EXPECT_NE(v6only.find("\t\toifname \"wg0\" ip6 daddr { ::102:304, 2001:db8::1 } "), std::string::npos);
  EXPECT_EQ(v6only.find(" ip daddr"), std::string::npos);

  // An empty server list yields the empty string, with no table.
  EXPECT_EQ(nftRules("wg0", {}), "");
}

// The real nft accepts the ruleset; checked without applying it, inside a
// network namespace of its own, a server with a zone among them.
TEST(NftRulesTest, RealNftAcceptsRuleset) {
  if (::geteuid() != 0 || !lookPath("nft") || !lookPath("unshare")) {
    GTEST_SKIP() << "needs root, nft and unshare";
  }
  testutil::TempDir dir;
  ASSERT_TRUE(dir.write("rules.nft", nftRules("a=b+c.d-e", addrs({"192.0.2.1", "2001:db8::53",
                                                                   "::ffff:10.0.0.2", "fe80::1%eth0"}))));
  // `nft -c` only checks the file, and `unshare --net` runs it in a fresh network namespace away
  // from the host's tables. The name "a=b+c.d-e" also exercises the mangling.
  CommandResult r = run("unshare", {"--net", "nft", "-c", "-f", dir.path() + "/rules.nft"});
  EXPECT_TRUE(r.ok()) << *r.error << ": " << r.output;
}

// A missing file gives an empty string, so calls() reads "" when no tool was ever run.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fake resolvectl and nft that log each call, one line per call, to
// calls.log; nft also keeps its standard input in nft.stdin.
class LockDnsTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes.isolate(); }

  std::string file(const std::string& name) const { return fakes.dir() + "/" + name; }

  // The script logs its arguments and then exits with statusExit for the status subcommand and 1
  // for every other. This shows that lockDNS ignores failures of the domain and default-route
  // steps.
  void fakeResolvectl(const std::string& statusExit) {
    ASSERT_TRUE(fakes.add("resolvectl", "echo \"resolvectl $*\" >> " + file("calls.log") +
                                            "\n[ \"$1\" = status ] && exit " + statusExit +
                                            "\nexit 1"));
  }
  // The script logs, copies its standard input to nft.stdin, prints output through printf (so
  // "\\n" in the C++ text becomes a newline) and exits with exitCode.
  void fakeNft(const std::string& output, int exitCode) {
    ASSERT_TRUE(fakes.add("nft", "echo \"nft $*\" >> " + file("calls.log") + "\n/bin/cat > " +
                                     file("nft.stdin") + "\nprintf '" + output + "'\nexit " +
                                     std::to_string(exitCode)));
  }
  std::string calls() const { return readFile(file("calls.log")); }

  testutil::FakePath fakes;
};

// One server and two search domains, so both resolver steps and the ruleset are expected.
const char* config = "[Interface]\nDNS = 10.0.0.1, corp.example, home.arpa\n";

TEST_F(LockDnsTest, NoServerRunsNothing) {
  fakeResolvectl("0");
  fakeNft("", 0);
  EXPECT_EQ(lockDNS("wg0", "[Interface]\nAddress = 10.0.0.2/32\n"), "");
  // Domains alone are no server, so not even resolvectl runs.
  EXPECT_EQ(lockDNS("wg0", "[Interface]\nDNS = corp.example\n"), "");
  EXPECT_EQ(calls(), "");
}

TEST_F(LockDnsTest, ResolverStepsThenTable) {
  fakeResolvectl("0");
  fakeNft("", 0);
  EXPECT_EQ(lockDNS("wg0", config), "");
  EXPECT_EQ(calls(),
            "resolvectl status wg0\n"
            "resolvectl domain wg0 ~. corp.example home.arpa\n"
            "resolvectl default-route wg0 yes\n"
            "nft -f -\n");
  // The ruleset holds only the one server; domains never reach nft.
  EXPECT_EQ(readFile(file("nft.stdin")), nftRules("wg0", addrs({"10.0.0.1"})));
}

TEST_F(LockDnsTest, ResolverSkippedWhenAbsentOrStatusFails) {
  // No resolvectl fake is added yet, so the resolver steps are skipped and only nft is called.
  fakeNft("", 0);
  EXPECT_EQ(lockDNS("wg0", config), "");
  EXPECT_EQ(calls(), "nft -f -\n");

  ::unlink(file("calls.log").c_str());
  fakeResolvectl("1");
  EXPECT_EQ(lockDNS("wg0", config), "");
  // A failing status stops the domain and default-route steps.
  EXPECT_EQ(calls(), "resolvectl status wg0\nnft -f -\n");
}

TEST_F(LockDnsTest, NftMissing) {
  fakeResolvectl("0");
  // No nft fake is added here, so nft is not found.
  EXPECT_EQ(lockDNS("wg0", config),
            "DNS not restricted to the tunnel: nftables is not installed (apt install nftables)");
  // The resolver settings were made all the same.
  EXPECT_EQ(calls(),
            "resolvectl status wg0\n"
            "resolvectl domain wg0 ~. corp.example home.arpa\n"
            "resolvectl default-route wg0 yes\n");
}

TEST_F(LockDnsTest, NftFailing) {
  // The last line of the trimmed output, its own indentation kept.
  fakeNft("Error: syntax error\\n  here\\n  ^^^^\\n\\n", 1);
  EXPECT_EQ(lockDNS("wg0", config), "DNS not restricted to the tunnel:   ^^^^");

  fakeNft("", 1);
  // A failure with no output leaves only the prefix.
  EXPECT_EQ(lockDNS("wg0", config), "DNS not restricted to the tunnel: ");
}

TEST_F(LockDnsTest, Unlock) {
  // nft fails as it would on a missing table, yet unlockDNS stays quiet, and "wg.0" maps to the
  // table ending in "wg_0".
  fakeNft("Error: No such file or directory\\n", 1);
  unlockDNS("wg.0");
  EXPECT_EQ(calls(), "nft delete table inet marrowfin_dns_wg_0\n");

  ::unlink(file("nft").c_str());
  ::unlink(file("calls.log").c_str());
  unlockDNS("wg.0");  // no nft: nothing to run, nothing reported
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace qorvin
