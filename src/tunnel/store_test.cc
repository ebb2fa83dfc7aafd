/*
 * Checks the tunnel-name rules, how a tunnel's file path is formed, and how running() picks
 * managed tunnels out of what wg reports. The running tests put a fake wg on the search path and
 * store bare config files in a temporary directory, so a name counts as running only when wg lists
 * it and its .conf file exists.
 */
#include "tunnel/store.h"

#include <gtest/gtest.h>

#include "testutil/fake_tools.h"

namespace qorvin {
namespace {

using testutil::FakePath;
using testutil::TempDir;
using Names = std::vector<std::string>;

// Names of 1 to 15 ASCII letters, digits and the marks = + . - _ pass; whitespace at either end,
// slashes, colons, non-ASCII bytes and an embedded NUL fail.
TEST(ValidTunnelName, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"wg0", true},
      {"a=b+c.d-e_f", true},
      {"ABCDEFGHIJKLMNO", true},   // 15 characters
      {"ABCDEFGHIJKLMNOP", false}, // 16 characters
      {"", false},
      {"wg0\n", false},
      {"wg0 ", false},
      {" wg0", false},
      {"wg/0", false},
      {"../etc", false},
      {"wg:0", false},
      {"wg\xc3\xa9", false},       // letters outside ASCII
      {std::string("wg\0x", 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validTunnelName(c.name), c.valid) << "name: " << ::testing::PrintToString(c.name);
  }
}

TEST(ConfPath, JoinsDirectoryAndName) {
  EXPECT_EQ(confPath("/var/lib/x/tunnels", "wg0"), "/var/lib/x/tunnels/wg0.conf");
}

// The store's directory and a fake `wg` whose `show interfaces` prints a
// fixed text (or fails).
class RunningTest : public ::testing::Test {
 protected:
  // The text becomes a printf format inside single quotes, so callers write \\n and \\t for printf
  // to expand; any other wg command exits 99.
  void wgPrints(const std::string& text, int status = 0) {
    ASSERT_TRUE(fake_.add("wg", "[ \"$1 $2\" = 'show interfaces' ] || exit 99\nprintf '" + text +
                                    "'\nexit " + std::to_string(status)));
  }
  void store(const std::string& name) { ASSERT_TRUE(tunnels_.write(name + ".conf", "[Interface]\n", 0600)); }

  FakePath fake_;
  TempDir tunnels_;
};

TEST_F(RunningTest, KeepsStoredTunnelsInWgOrder) {
  // printf emits a tab, a space and a newline followed by leading spaces, and all of them separate
  // names, giving four; other has no stored file, and down is stored but never listed.
  wgPrints("zeta\\tother alpha\\n  mid\\n");
  store("alpha");
  store("zeta");
  store("mid");
  store("down");  // stored but without an interface
  EXPECT_EQ(wgInterfaces(), (Names{"zeta", "other", "alpha", "mid"}));
  EXPECT_EQ(running(tunnels_.path()), (Names{"zeta", "alpha", "mid"}));
}

TEST_F(RunningTest, UnmanagedInterfaceIsNotListed) {
  wgPrints("foreign\\n");
  EXPECT_EQ(running(tunnels_.path()), Names{});
}

TEST_F(RunningTest, NamesAreNeitherSortedNorDeduplicated) {
  wgPrints("b a b\\n");
  store("a");
  store("b");
  EXPECT_EQ(running(tunnels_.path()), (Names{"b", "a", "b"}));
}

TEST_F(RunningTest, EmptyWhenWgFailsOrPrintsNothing) {
  store("wg0");
  // A failing wg yields no names even though it printed one.
  wgPrints("wg0\\n", 1);
  EXPECT_EQ(wgInterfaces(), Names{});
  EXPECT_EQ(running(tunnels_.path()), Names{});

  wgPrints("");
  EXPECT_EQ(running(tunnels_.path()), Names{});
}

TEST_F(RunningTest, EmptyWhenWgIsMissing) {
  store("wg0");
  // No fake wg was added here, so isolating the search path leaves wg unfound.
  fake_.isolate();
  EXPECT_EQ(running(tunnels_.path()), Names{});
}

}  // namespace
}  // namespace qorvin
