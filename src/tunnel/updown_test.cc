/*
 * Exercises up and down end to end against fake tools that share files in one directory: wg-quick
 * adds or removes names in DIR/ifaces, which the fake wg prints back, so running() sees what
 * earlier calls did. The log records each wg-quick and nft run in order, so tests can assert
 * exactly which commands a call made.
 */
#include "tunnel/updown.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/files.h"
#include "refresh/state.h"
#include "testutil/fake_tools.h"
#include "tunnel/store.h"

namespace qorvin {
namespace {

// Carries no DNS line, so up runs no nft for it, as the exact log in
// UpOverRunningTunnelRestartsItWithNewText shows.
const char* const validConfig = "[Interface]\nPrivateKey = k\n\n[Peer]\nPublicKey = p\n";

// Fake wg, wg-quick and nft that keep the machine's interfaces in a file.
// wg-quick fails with the text of DIR/fail-up or DIR/fail-down when present;
// every run is logged to DIR/log.
class UpDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = tools_.dir();
    tools_.isolate();  // no resolvconf, resolvectl or real tool is found
    // Prints DIR/ifaces only for show interfaces; a missing file prints nothing, and the trailing
    // true makes the exit status 0 either way.
    tools_.add("wg", "[ \"$1 $2\" = 'show interfaces' ] && cat " + d + "/ifaces 2>/dev/null\n"
                     "true");
    // The tunnel name is the basename of the config path minus .conf; down keeps every line except
    // those exactly equal to that name.
    tools_.add("wg-quick",
               "echo \"wg-quick $*\" >> " + d + "/log\n"
               "n=$(basename \"$2\" .conf)\n"
               "if [ -f " + d + "/fail-$1 ]; then cat " + d + "/fail-$1; exit 1; fi\n"
               "if [ \"$1\" = up ]; then echo \"$n\" >> " + d + "/ifaces; "
               "else grep -vx \"$n\" " + d + "/ifaces > " + d + "/i2; mv " + d + "/i2 " + d + "/ifaces; fi\n");
    tools_.add("nft", "echo \"nft $*\" >> " + d + "/log; /bin/cat > /dev/null");
    ASSERT_TRUE(store_.path().size() > 0);
  }
  std::string log() { return read(tools_.dir() + "/log"); }
  std::string read(const std::string& path) {
    std::string text;
    readFile(path, text);
    return text;
  }
  void setIfaces(const std::string& names) { ASSERT_TRUE(writeTo("ifaces", names)); }
  // The fail file stays until it is removed, so every later run of that verb fails too.
  void failNext(const std::string& verb, const std::string& output) {
    ASSERT_TRUE(writeTo("fail-" + verb, output));
  }
  bool writeTo(const std::string& name, const std::string& text) {
    return replaceFile(tools_.dir() + "/" + name, text) == std::nullopt;
  }
  bool stored(const std::string& name) {
    return std::filesystem::exists(confPath(store_.path(), name));
  }
  bool tracked(const std::string& name) {
    std::lock_guard lock(state_.stateMu);
    return state_.upSince.count(name) > 0;
  }

  testutil::FakePath tools_;
  testutil::TempDir store_;
  TrackingState state_;
};

TEST_F(UpDownTest, UpRefusesBeforeTouchingAnything) {
  EXPECT_EQ(up(store_.path(), state_, "bad/name", validConfig).error, "invalid tunnel name");
  // Command hooks are rejected during sanitizing, which comes after the name check but before the
  // file is written or any tool runs.
  EXPECT_EQ(up(store_.path(), state_, "wg0", "[Interface]\nPostUp = x\n[Peer]\n").error,
            "config: commands (PreUp/PostUp/PreDown/PostDown) are not allowed");
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(stored("wg0"));
}

TEST_F(UpDownTest, UpStoresCleanTextPrivatelyAndStartsTunnel) {
  // Under umask 022 a file created with the default mode would be 0644, so the 0600 check shows
  // the mode is set explicitly.
  mode_t old = umask(022);
  UpResult r = up(store_.path(), state_, "wg0",
                  "\r\n[Interface]\r\nDNS = 10.0.0.1\r\nPrivateKey = k\r\n[Peer]\r\nPublicKey = p\r\n");
  umask(old);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.warning, "DNS ignored: resolvconf is not installed (apt install openresolv)");
  std::string path = confPath(store_.path(), "wg0");
  EXPECT_EQ(read(path), "[Interface]\nPrivateKey = k\n[Peer]\nPublicKey = p\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(log(), "wg-quick up " + path + "\n");
  EXPECT_TRUE(tracked("wg0"));
}

TEST_F(UpDownTest, UpOverRunningTunnelRestartsItWithNewText) {
  ASSERT_FALSE(up(store_.path(), state_, "wg0", validConfig).error);
  {
    std::lock_guard lock(state_.stateMu);
    // The second up must leave no lastRefresh entry for the restarted tunnel.
    state_.lastRefresh["wg0"] = Instant::now();
  }
  std::string second = std::string(validConfig) + "# second\n";
  ASSERT_FALSE(up(store_.path(), state_, "wg0", second).error);
  std::string path = confPath(store_.path(), "wg0");
  EXPECT_EQ(read(path), second);
  // The middle down runs because, after the first up, wg0 is both stored and listed by the fake
  // wg.
  EXPECT_EQ(log(), "wg-quick up " + path + "\nwg-quick down " + path + "\nwg-quick up " + path + "\n");
  std::lock_guard lock(state_.stateMu);
  EXPECT_EQ(state_.lastRefresh.count("wg0"), 0u);
}

TEST_F(UpDownTest, FailedBringUpNamesCauseAndForgetsFile) {
  // The final [#] line is wg-quick's own clean-up echo, so the cause reported is the line before
  // it.
  failNext("up", "Key is not the correct length or format\nConfiguration parsing error\n"
                 "[#] ip link delete dev wg0\n");
  UpResult r = up(store_.path(), state_, "wg0", validConfig);
  EXPECT_EQ(r.error, "wg-quick: Configuration parsing error");
  EXPECT_EQ(r.warning, "");
  EXPECT_FALSE(stored("wg0"));
  EXPECT_FALSE(tracked("wg0"));
}

TEST_F(UpDownTest, DnsLockWarningReachesCaller) {
  // With resolvconf present the DNS line is kept, and the failing nft gives the only warning;
  // sanitizing gave none, so the "; " joined onto the empty warning is cut off.
  tools_.add("resolvconf", "true");
  tools_.add("nft", "echo 'Error: no such thing'; exit 1");
  UpResult r = up(store_.path(), state_, "wg0",
                  "[Interface]\nDNS = 10.0.0.1\n[Peer]\nPublicKey = p\n");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.warning, "DNS not restricted to the tunnel: Error: no such thing");
}

// Every way out of down forgets the tunnel: tracking entries, DNS table and
// stored file.
TEST_F(UpDownTest, DownCases) {
  struct Case {
    const char* what;
    bool storedBefore;
    const char* ifaces;       // interfaces present before down
    const char* failDown;     // wg-quick down output when it fails
    Error want;
  };
  // In the second case wg-quick down fails but wg0 is no longer running, so down succeeds; in the
  // fourth, wg lists wg0 with no stored file, so down refuses without running wg-quick.
  const Case cases[] = {
      {"managed and up", true, "wg0\n", nullptr, std::nullopt},
      {"managed, interface gone", true, "", "wg0 is not a WireGuard interface\n", std::nullopt},
      {"neither file nor interface", false, "", nullptr, std::nullopt},
      {"interface without file", false, "wg0\n", nullptr, "tunnel not managed by MARROWFIN Rodevez"},
      {"wg-quick fails, interface stays", true, "wg0\n", "RTNETLINK answers: busy\n[#] x\n",
       "wg-quick: RTNETLINK answers: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files from the previous case persist in the shared directories, so each case clears them
    // first.
    std::string path = confPath(store_.path(), "wg0");
    std::filesystem::remove(path);
    std::filesystem::remove(tools_.dir() + "/fail-down");
    std::filesystem::remove(tools_.dir() + "/log");
    if (c.storedBefore) {
      ASSERT_FALSE(replaceFile(path, validConfig));
    }
    setIfaces(c.ifaces);
    if (c.failDown) {
      failNext("down", c.failDown);
    }
    // Marking the tunnel up lets the tracked check below show that down removed it.
    state_.markUp("wg0");

    EXPECT_EQ(down(store_.path(), state_, "wg0"), c.want);
    EXPECT_FALSE(stored("wg0"));
    EXPECT_FALSE(tracked("wg0"));
    // The table deletion shows the DNS lock is released in every case, even when nothing was
    // stored.
    EXPECT_NE(log().find("nft delete table inet marrowfin_dns_wg0\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("wg-quick") != std::string::npos, c.storedBefore) << log();
  }
}

}  // namespace
}  // namespace qorvin
