#include "core/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qorvin {
namespace {

namespace fs = std::filesystem;

// A temp directory of fake tools, put first on PATH for the test's duration.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the service: a reader that has gone must not end the process.
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/runner_test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    oldPath_ = std::getenv("PATH");
    setenv("PATH", (dir_ + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void tool(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    chmod(p.c_str(), mode);
  }
  std::string dir_, oldPath_;
};

TEST_F(RunnerTest, RunGivesExactlyTwoEnvironmentEntries) {
  setenv("QORVIN_SECRET", "x", 1);
  // A shell would add variables of its own; env itself prints what it got.
  fs::create_symlink("/usr/bin/env", dir_ + "/showenv");
  auto r = run("showenv", {});
  unsetenv("QORVIN_SECRET");
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(r.output, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
}

TEST_F(RunnerTest, RunStdinInheritsEnvironmentAndFeedsInput) {
  setenv("QORVIN_MARK", "inherited", 1);
  tool("echoin", "echo \"$QORVIN_MARK\"; cat\n");
  auto r = runStdin("line one\nline two\n", "echoin", {});
  unsetenv("QORVIN_MARK");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.output, "inherited\nline one\nline two\n");
}

TEST_F(RunnerTest, LargeInputToToolThatWritesAsMuchDoesNotDeadlock) {
  tool("copy", "exec cat\n");
  std::string big(1 << 20, 'x');
  auto r = runStdin(big, "copy", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.output.size(), big.size());
}

TEST_F(RunnerTest, ToolThatExitsBeforeReadingInputDependsOnlyOnItsExit) {
  tool("noread", "echo done\n");
  std::string big(1 << 20, 'x');
  auto r = runStdin(big, "noread", {});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "done\n");
}

TEST_F(RunnerTest, ArgumentsReachToolAsWordsAndOutputKeepsWriteOrder) {
  tool("mixed", "echo \"1:$1\"; echo 2 >&2; echo \"3:$2\"; echo 4 >&2; exit 3\n");
  auto r = run("mixed", {"a b", "$HOME;x"});
  EXPECT_EQ(r.output, "1:a b\n2\n3:$HOME;x\n4\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "exit status 3");
}

TEST_F(RunnerTest, ErrorTexts) {
  tool("killed", "kill -KILL $$\n");
  tool("termed", "kill -TERM $$\n");
  tool("noexec", "exit 0\n", 0644);
  tool("badinterp", "", 0755);
  std::ofstream(dir_ + "/badinterp") << "#!/nonexistent/interp\n";

  auto notFound = run("qorvin-no-such-tool", {});
  EXPECT_EQ(notFound.output, "");
  EXPECT_EQ(*notFound.error, "exec: \"qorvin-no-such-tool\": executable file not found in $PATH");
  EXPECT_EQ(*run("killed", {}).error, "signal: killed");
  EXPECT_EQ(*run("termed", {}).error, "signal: terminated");
  // A file without execute permission is not found at all.
  EXPECT_EQ(*run("noexec", {}).error, "exec: \"noexec\": executable file not found in $PATH");
  EXPECT_EQ(*run("badinterp", {}).error,
            "fork/exec " + dir_ + "/badinterp: no such file or directory");
}

TEST_F(RunnerTest, ChildSeesNoServiceDescriptorAndCleanSignalState) {
  // The service ignores SIGPIPE (as the fixture does) and blocks the
  // shutdown signals; none of it may reach a child.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int leaked = open("/dev/null", O_RDONLY | O_CLOEXEC);

  tool("inspect", "ls /proc/self/fd; grep -E '^Sig(Blk|Ign)' /proc/self/status\n");
  auto r = run("inspect", {});

  close(leaked);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.ok());
  // ls itself holds one descriptor for the directory it lists (fd 3).
  EXPECT_EQ(r.output.substr(0, r.output.find("Sig")), "0\n1\n2\n3\n");
  EXPECT_NE(r.output.find("SigBlk:\t0000000000000000"), std::string::npos) << r.output;
  auto ign = r.output.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  unsigned long long ignored = std::stoull(r.output.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.output;
}

TEST_F(RunnerTest, LookPath) {
  tool("present", "exit 0\n");
  tool("plainfile", "exit 0\n", 0644);
  EXPECT_TRUE(lookPath("present"));
  EXPECT_FALSE(lookPath("plainfile"));
  EXPECT_FALSE(lookPath("qorvin-no-such-tool"));
  EXPECT_FALSE(lookPath(""));
}

}  // namespace
}  // namespace qorvin
