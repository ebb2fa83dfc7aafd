/*
 * Tests restoreAll against fake wg, wg-quick and nft scripts from FakePath. wg-quick and nft
 * append their command lines to a shared log file. wg lists the names written to an ifaces file,
 * and a fail-NAME file makes wg-quick print it and exit 1 for NAME. Each test stores configs in a
 * temporary directory, runs restoreAll, then compares the log and the report.
 */
#include "tunnel/restore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/files.h"
#include "testutil/fake_tools.h"
#include "tunnel/store.h"

namespace qorvin {
namespace {

// Holds a DNS line; the tests expect each tunnel restored from it to run "nft -f -" once.
const char* const dnsConfig = "[Interface]\nDNS = 10.0.0.1\n[Peer]\nPublicKey = p\n";

// The report is still positioned after the last write, so it is rewound before reading.
std::string readAll(std::FILE* f) {
  std::string out;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = tools_.dir();
    tools_.isolate();
    // Prints the ifaces file only for "show interfaces"; with no such file nothing is listed, and
    // the final true makes it exit 0 either way.
    tools_.add("wg", "[ \"$1 $2\" = 'show interfaces' ] && cat " + d + "/ifaces 2>/dev/null\ntrue");
    tools_.add("wg-quick",
               "echo \"wg-quick $*\" >> " + d + "/log\n"
               "n=$(basename \"$2\" .conf)\n"
               "if [ -f " + d + "/fail-$n ]; then cat " + d + "/fail-$n; exit 1; fi\n");
    // Reads and discards stdin so the writer of the nft script never blocks.
    tools_.add("nft", "echo \"nft $*\" >> " + d + "/log; /bin/cat > /dev/null");
    report_ = std::tmpfile();
  }
  void TearDown() override { std::fclose(report_); }
  void store(const std::string& entry, const std::string& text = dnsConfig) {
    ASSERT_FALSE(replaceFile(store_.path() + "/" + entry, text));
  }
  std::string log() {
    std::string text;
    readFile(tools_.dir() + "/log", text);
    return text;
  }
  testutil::FakePath tools_;
  testutil::TempDir store_;
  std::FILE* report_ = nullptr;
};

TEST_F(RestoreTest, EmptyStoreRunsNothing) {
  restoreAll(store_.path(), report_);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(readAll(report_), "");
}

TEST_F(RestoreTest, BringsUpStoredTunnelsInNameOrderAndSkipsOtherEntries) {
  // Skipped for a wrong or upper-case suffix, an empty name, a 16-character name (the limit is
  // 15), or a name not ending in ".conf".
  for (const char* skipped : {"wg0.conf.bak", "WG0.CONF", ".conf", "abcdefghijklmnop.conf", ".wg0.conf.tmp-x"}) {
    store(skipped);
  }
  store("b.conf");
  // b is stored before a, so the a-then-b order in the log comes from sorting.
  store("a.conf");
  restoreAll(store_.path(), report_);
  const std::string d = store_.path();
  EXPECT_EQ(log(), "wg-quick up " + d + "/a.conf\nnft -f -\nwg-quick up " + d + "/b.conf\nnft -f -\n");
  EXPECT_EQ(readAll(report_), "");
}

TEST_F(RestoreTest, TunnelAlreadyUpOnlyGetsItsDnsTableBack) {
  store("wg0.conf");
  // wg now lists wg0 and its file exists, so running() counts it as up and wg-quick is never run.
  ASSERT_TRUE(replaceFile(tools_.dir() + "/ifaces", "wg0\n") == std::nullopt);
  restoreAll(store_.path(), report_);
  EXPECT_EQ(log(), "nft -f -\n");
}

TEST_F(RestoreTest, FailuresAreReportedAndKeepTheFile) {
  store("bad.conf");
  // The report line must show "Configuration parsing error", not the last output line.
  ASSERT_FALSE(replaceFile(tools_.dir() + "/fail-bad",
                           "Line unrecognized: `x'\nConfiguration parsing error\n[#] ip link delete dev bad\n"));
  store("nodns.conf");
  // Replaces nft with one that fails, so nodns comes up but its DNS step gives a warning.
  tools_.add("nft", "echo 'Error: Could not process rule'; exit 1");
  restoreAll(store_.path(), report_);
  EXPECT_EQ(readAll(report_),
            "restore bad: Configuration parsing error\n"
            "restore nodns: DNS not restricted to the tunnel: Error: Could not process rule\n");
  EXPECT_TRUE(std::filesystem::exists(confPath(store_.path(), "bad")));
}

TEST_F(RestoreTest, MissingNftIsReportedForTunnelsBroughtUp) {
  std::filesystem::remove(tools_.dir() + "/nft");
  store("wg0.conf");
  restoreAll(store_.path(), report_);
  EXPECT_EQ(readAll(report_),
            "restore wg0: DNS not restricted to the tunnel: nftables is not installed (apt install nftables)\n");
}

}  // namespace
}  // namespace qorvin
