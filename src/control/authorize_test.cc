/*
 * Tests the caller check: parseStartTime takes the start-time field out of a /proc stat line,
 * processStartTime reads it for a live pid, and authorized passes a caller's pid, start time and
 * user id to pkcheck. The authorized tests replace pkcheck with a shell script that logs its
 * arguments and one environment variable to files. Each test can then check what was passed and
 * whether the command ran at all. Expected error texts are compared whole, so a change in wording
 * breaks these tests.
 */
#include "control/authorize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testutil/fake_tools.h"

namespace qorvin {
namespace {

// A stat line whose command name is `comm` and whose field 22 is `start`,
// with the kernel's 52 fields.
std::string statLine(const std::string& comm, const std::string& start) {
  // Fields 1 to 3 are the pid, the name in parentheses and the state. Every later field holds its
  // own number, so a parser that lands on the wrong field returns, say, 21 or 23 instead of start.
  std::string line = "4242 (" + comm + ") S";
  for (int field = 4; field <= 52; ++field) {
    line += " " + (field == 22 ? start : std::to_string(field));
  }
  return line + "\n";
}

TEST(ParseStartTime, Table) {
  struct Case {
    std::string name;
    std::string stat;
    uint64_t ticks;
    Error error;
  };
  // The name cases put ')', '(' and a fake ' S 1 2 3' inside the command name, so only a parse
  // that splits at the last ')' finds field 22. After that ')', field 22 is the twentieth
  // blank-separated piece: 'S', then fields 4 to 21, then the value. That is why 20 pieces parse
  // and 19 give bad stat. Every failing case expects 0 ticks.
  const Case cases[] = {
      {"plain", statLine("bash", "900"), 900, std::nullopt},
      {"name with ') ' and blanks", statLine("a) b (c) S 1 2 3", "77"), 77, std::nullopt},
      {"name of parentheses only", statLine(")))", "5"), 5, std::nullopt},
      {"largest 64-bit value", statLine("x", "18446744073709551615"), 18446744073709551615u, std::nullopt},
      {"exactly 20 pieces after ')'", "1 (x) S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 99", 99, std::nullopt},
      {"19 pieces after ')'", "1 (x) S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21", 0, "bad stat"},
      {"no ')'", "1 x S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23", 0, "bad stat"},
      {"empty", "", 0, "bad stat"},
      {"not a number", statLine("x", "abc"), 0, R"(strconv.ParseUint: parsing "abc": invalid syntax)"},
      {"signed", statLine("x", "+5"), 0, R"(strconv.ParseUint: parsing "+5": invalid syntax)"},
      {"negative", statLine("x", "-5"), 0, R"(strconv.ParseUint: parsing "-5": invalid syntax)"},
      {"beyond 64 bits", statLine("x", "18446744073709551616"), 0,
       R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)"},
      {"quotes in the piece are escaped", statLine("x", "1\"2\\"), 0,
       R"(strconv.ParseUint: parsing "1\"2\\": invalid syntax)"},
  };
  for (const Case& c : cases) {
    StartTime got = parseStartTime(c.stat);
    EXPECT_EQ(got.error, c.error) << c.name;
    EXPECT_EQ(got.ticks, c.ticks) << c.name;
  }
}

// The same process's stat file, parsed directly, is the reference. The start time does not change
// while the process runs, so both reads must agree.
TEST(ProcessStartTime, ReadsTheProcessStatFile) {
  std::ifstream in("/proc/self/stat");
  std::stringstream text;
  text << in.rdbuf();
  StartTime expected = parseStartTime(text.str());
  ASSERT_EQ(expected.error, std::nullopt);

  StartTime got = processStartTime(::getpid());
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.ticks, expected.ticks);
}

TEST(ProcessStartTime, GoneProcess) {
  StartTime got = processStartTime(2147483647);
  EXPECT_EQ(got.error, "open /proc/2147483647/stat: no such file or directory");
  EXPECT_EQ(got.ticks, 0u);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fake pkcheck that records its arguments and one environment variable,
// then does what the scenario says.
class AuthorizedTest : public ::testing::Test {
 protected:
  // Removing the old argument file first makes ran() report only on this scenario, since the table
  // test reuses one fixture for several scenarios.
  void pkcheck(const std::string& scenario) {
    ::unlink(argsFile().c_str());
    ASSERT_TRUE(fake_.add("pkcheck", "printf '%s\\n' \"$@\" > " + argsFile() + "\nprintf '%s' \"$QORVIN_AUTH_PROBE\" > " +
                                         envFile() + "\n" + scenario));
  }
  std::string argsFile() const { return fake_.dir() + "/args"; }
  std::string envFile() const { return fake_.dir() + "/env"; }
  bool ran() const { return ::access(argsFile().c_str(), F_OK) == 0; }

  // The test process itself, as a caller with user id 1000.
  credentials self() const { return {::getpid(), 1000, 1000}; }

  testutil::FakePath fake_;
};

// Root, user id 0, is let through before any stat file is read or pkcheck is started. A pid with
// no process still passes, and the refusing script never runs.
TEST_F(AuthorizedTest, RootPassesWithoutReadingOrRunning) {
  pkcheck("exit 1");
  EXPECT_EQ(authorized({0, 0, 0}), std::nullopt);
  EXPECT_EQ(authorized({2147483647, 0, 0}), std::nullopt);  // no stat file either
  EXPECT_FALSE(ran());
}

TEST_F(AuthorizedTest, AllowedCallerIsNamedByPidStartTimeAndUid) {
  pkcheck("echo 'some notice'\nexit 0");
  ::setenv("QORVIN_AUTH_PROBE", "inherited", 1);
  Error got = authorized(self());
  ::unsetenv("QORVIN_AUTH_PROBE");
  EXPECT_EQ(got, std::nullopt);

  StartTime start = processStartTime(::getpid());
  ASSERT_EQ(start.error, std::nullopt);
  // The process is named in one argument as pid,start ticks,uid, and interaction is allowed. The
  // script's notice on stdout does not matter when the exit status is 0.
  EXPECT_EQ(readAll(argsFile()), "--action-id\nmarrowfin.connect.control\n--process\n" + std::to_string(::getpid()) +
                                     "," + std::to_string(start.ticks) + ",1000\n--allow-user-interaction\n");
  // pkcheck runs in the service's own environment.
  EXPECT_EQ(readAll(envFile()), "inherited");
}

TEST_F(AuthorizedTest, RefusalReasons) {
  struct Case {
    std::string scenario;
    std::string error;
  };
  // The first line of output that holds more than blanks, from stderr or stdout, is the reason,
  // with leading spaces dropped but a carriage return kept. Blank-only output falls back to the
  // exit status, and a killed script reports the signal.
  const Case cases[] = {
      {"printf '\\n  \\n  Not authorized.\\nsecond line\\n' >&2\nexit 1", "not authorized: Not authorized."},
      {"printf 'reason one\\r\\nreason two\\n'\nexit 3", "not authorized: reason one\r"},
      {"exit 1", "not authorized: exit status 1"},
      {"printf ' \\n\\t\\n'\nexit 2", "not authorized: exit status 2"},
      {"kill -9 $$", "not authorized: signal: killed"},
  };
  for (const Case& c : cases) {
    pkcheck(c.scenario);
    EXPECT_EQ(authorized(self()), c.error) << c.scenario;
    EXPECT_TRUE(ran()) << c.scenario;
  }
}

TEST_F(AuthorizedTest, PkcheckMissing) {
  fake_.isolate();
  EXPECT_EQ(authorized(self()), R"(not authorized: exec: "pkcheck": executable file not found in $PATH)");
}

TEST_F(AuthorizedTest, PkcheckFailsToStart) {
  // An interpreter that does not exist: found on PATH, but exec fails.
  ASSERT_TRUE(fake_.addRaw("pkcheck", "#!/nonexistent/interpreter\n"));
  Error got = authorized(self());
  ASSERT_TRUE(got.has_value());
  // Only the prefix is checked, because the text after the path comes from the system's exec
  // error.
  EXPECT_TRUE(got->starts_with("not authorized: fork/exec " + fake_.dir() + "/pkcheck: ")) << *got;
}

TEST_F(AuthorizedTest, GoneCallerIsNotIdentified) {
  pkcheck("exit 0");
  // A non-root caller whose process is gone fails while its start time is read, before pkcheck is
  // started.
  EXPECT_EQ(authorized({2147483647, 1000, 1000}),
            "cannot identify caller: open /proc/2147483647/stat: no such file or directory");
  EXPECT_FALSE(ran());
}

}  // namespace
}  // namespace qorvin
