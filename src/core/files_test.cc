/*
 * Tests replaceFile and readFile in a temporary directory. The tests check the mode of new and
 * replaced files, that no temporary file is left behind, and that error texts carry the system's
 * message. When run as root, they also check that a write that fills the disk leaves the old file
 * intact.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/fd.h"
#include "testutil/fake_tools.h"

namespace qorvin {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
  struct stat st;
  // 0 stands for a failed stat, a mode no test expects.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

size_t entries(const std::string& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FilesTest, ReplaceCreatesPrivateFileAndKeepsModeOfExistingOne) {
  testutil::TempDir dir;
  std::string path = dir.path() + "/wg0.conf";
  mode_t oldMask = umask(022);
  ASSERT_FALSE(replaceFile(path, "first\n"));
  EXPECT_EQ(modeOf(path), 0600u);

  // 0640 differs from the creation mode 0600, so the second replace has to copy the mode from the
  // existing file.
  chmod(path.c_str(), 0640);
  ASSERT_FALSE(replaceFile(path, "second\n"));
  umask(oldMask);
  std::string text;
  ASSERT_FALSE(readFile(path, text));
  EXPECT_EQ(text, "second\n");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left behind
}

TEST(FilesTest, ErrorsNameThePath) {
  std::string text;
  EXPECT_EQ(readFile("/nonexistent/x.conf", text), "open /nonexistent/x.conf: no such file or directory");
  // The temporary file cannot be created in a missing directory, so only the system's text is
  // checked here.
  Error err = replaceFile("/nonexistent/x.conf", "x");
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("no such file or directory"), std::string::npos) << *err;
}

// On a full file system the old stored file must survive untouched. Runs in
// a child with a private mount namespace and a tiny tmpfs (needs root).
TEST(FilesTest, FullDiskLeavesOldFileIntact) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
  testutil::TempDir dir;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child makes its mounts private in a new mount namespace, so the 16k tmpfs over the test
  // directory stays hidden from the parent. The child uses no assertions; each failed step exits
  // with its own status.
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16k") != 0) {
      _exit(10);
    }
    std::string path = dir.path() + "/wg0.conf";
    if (replaceFile(path, "old\n")) _exit(11);
    // 64 KiB of data cannot fit in a 16k tmpfs, so the write or the sync fails with ENOSPC.
    Error err = replaceFile(path, std::string(64 * 1024, 'x'));
    if (!err || err->find("no space left on device") == std::string::npos) _exit(12);
    std::string text;
    if (readFile(path, text) || text != "old\n") _exit(13);
    if (entries(dir.path()) != 1) _exit(14);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only exit status 0 passes; statuses 10 to 14 name the step that failed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qorvin
