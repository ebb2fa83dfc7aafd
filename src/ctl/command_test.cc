/*
 * Table-driven tests of the command-line parser and of the text renderSuccess prints for each
 * command. They cover where options may sit, what "--" does, each usage message, and output from
 * one shared Reply.
 */
#include "ctl/command.h"

#include <gtest/gtest.h>

namespace qorvin::ctl {
namespace {

// Options are accepted before or after the command word; after "--", "-x" and even "--raw" become
// tunnel names, while an earlier "--raw" still sets raw.
TEST(ParseCommand, Accepted) {
  struct {
    std::vector<std::string> args;
    std::string op, name, file;
    bool raw;
  } cases[] = {
      {{"ping"}, "ping", "", "", false},
      {{"--raw", "list"}, "list", "", "", true},
      {{"list", "--raw"}, "list", "", "", true},
      {{"up", "wg0"}, "up", "wg0", "", false},
      {{"up", "wg0", "-"}, "up", "wg0", "-", false},
      {{"up", "wg0", "/tmp/a.conf"}, "up", "wg0", "/tmp/a.conf", false},
      {{"down", "--", "-x"}, "down", "-x", "", false},
      {{"--raw", "stats", "--", "--raw"}, "stats", "--raw", "", true},
  };
  for (const auto& c : cases) {
    std::string error;
    auto cmd = parseCommand(c.args, error);
    ASSERT_TRUE(cmd) << error;
    EXPECT_EQ(cmd->op, c.op);
    EXPECT_EQ(cmd->name, c.name);
    EXPECT_EQ(cmd->file, c.file);
    EXPECT_EQ(cmd->raw, c.raw);
  }
}

// Options are checked before the command word, so "-x ping" fails on the option. Command words are
// case-sensitive, and an option on its own leaves no command.
TEST(ParseCommand, UsageErrors) {
  struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "no command given"},
      {{"--raw"}, "no command given"},
      {{"start"}, "unknown command start"},
      {{"PING"}, "unknown command PING"},
      {{"-x", "ping"}, "unknown option -x"},
      {{"up"}, "up: missing tunnel name"},
      {{"up", "a", "b", "c"}, "up: too many arguments"},
      {{"down"}, "down: missing tunnel name"},
      {{"stats", "a", "b"}, "stats: too many arguments"},
      {{"list", "a"}, "list: too many arguments"},
      {{"ping", "a"}, "ping: too many arguments"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseCommand(c.args, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ParseCommand, HelpAndPasswordOptions) {
  std::string error;
  auto cmd = parseCommand({"--help"}, error);
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd->help);
  cmd = parseCommand({"--no-ask-password", "down", "a"}, error);
  ASSERT_TRUE(cmd);
  EXPECT_FALSE(cmd->askPassword);
}

// now is fixed so the handshake is exactly 65 seconds old, which handshakeAge splits into one
// minute and five seconds. rx of 1536 reaches KiB and so also shows its exact count, while tx of
// 12 stays in plain bytes.
TEST(RenderSuccess, PerCommand) {
  Reply r;
  r.ok = true;
  r.version = "20261005.0001";
  r.running = {"wg0", "home"};
  r.rx = 1536;
  r.tx = 12;
  const int64_t now = 1'800'000'000'000;
  r.handshake = now - 65'000;
  auto render = [&](std::string op) {
    Command c;
    c.op = op;
    c.name = "wg0";
    return renderSuccess(c, r, now);
  };
  EXPECT_EQ(render("ping"), "service version 20261005.0001\n");
  EXPECT_EQ(render("list"), "wg0\nhome\n");
  EXPECT_EQ(render("up"), "wg0 is up\n");
  EXPECT_EQ(render("down"), "wg0 is down\n");
  EXPECT_EQ(render("stats"),
            "tunnel:         wg0\n"
            "received:       1.50 KiB (1536 bytes)\n"
            "sent:           12 B\n"
            "last handshake: 1 minute, 5 seconds ago\n");
  // An empty running list prints nothing at all, not even a newline.
  r.running.clear();
  EXPECT_EQ(render("list"), "");
}

}  // namespace
}  // namespace qorvin::ctl
