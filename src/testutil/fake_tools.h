#pragma once
// Test support: a temporary directory put first on the process PATH, into
// which a test writes fake tools as small shell scripts. The runner looks
// programs up on the process PATH, so the fakes shadow the real tools; a
// child started by `run` gets the fixed PATH, so the scripts use absolute
// paths for everything they touch (dir() gives the place for scenario files).
//
// Header only, for the unit tests: nothing of it is linked into the service.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qorvin::testutil {

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes away.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorvin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes a file with the given content and mode; false on any failure.
  bool write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    std::string file = path_ + "/" + name;
    ::unlink(file.c_str());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && ok;
  }

 private:
  std::string path_;
};

// Puts a temporary directory first on PATH for its lifetime, and restores the
// PATH it found (or its absence) afterwards.
class FakePath {
 public:
  FakePath() {
    // As in the service (main ignores SIGPIPE): a tool that exits without
    // reading all its input must give the runner EPIPE, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (const char* old = std::getenv("PATH")) saved_ = old;
    std::string path = dir_.path();
    if (saved_) path += ":" + *saved_;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~FakePath() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  FakePath(const FakePath&) = delete;
  FakePath& operator=(const FakePath&) = delete;

  // The directory of the fakes, also a place for the scenario's own files.
  const std::string& dir() const { return dir_.path(); }

  // Installs an executable /bin/sh script named `name` whose body is `body`.
  bool add(const std::string& name, const std::string& body) const {
    return addRaw(name, "#!/bin/sh\n" + body + "\n");
  }

  // Installs an executable file named `name` holding exactly `content`.
  bool addRaw(const std::string& name, const std::string& content) const {
    return dir_.write(name, content, 0755);
  }

  // Replaces PATH by the fake directory alone, so that no real tool is found.
  void isolate() const { ::setenv("PATH", dir_.path().c_str(), 1); }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace qorvin::testutil
