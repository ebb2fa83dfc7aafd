#include "core/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/fd.h"
#include "core/text.h"

extern char** environ;

namespace qorvin {
namespace {

const char* const fixedEnv[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  return true;
}

Error waitStatusError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return std::nullopt;
    return "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* desc = strsignal(sig);
    std::string text = "signal: " + (desc ? asciiLower(desc) : "signal " + std::to_string(sig));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status " + std::to_string(status);
}

enum class Env { fixed, inherit };

// Starts `name` with its output on one pipe and, when input is given, its
// standard input on another; feeds the input, reads the output to end of
// file and reaps the child.
CommandResult spawnAndCapture(const std::string& name, const std::vector<std::string>& args,
                              Env env, const std::string* input) {
  CommandResult result;
  auto path = findProgram(name);
  if (!path) {
    result.error = "exec: \"" + name + "\": executable file not found in $PATH";
    return result;
  }

  UniqueFd outRead, outWrite, inRead, inWrite;
  if (!makePipe(outRead, outWrite) || (input && !makePipe(inRead, inWrite))) {
    result.error = "fork/exec " + *path + ": " + errnoText(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 2);
  // Our own descriptors are all close-on-exec; this also keeps out any that
  // whoever started the service left open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The service blocks and ignores signals of its own; a child must start
  // clean, or it cannot be stopped and behaves unlike a shell-started tool.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* const* envp = env == Env::fixed ? const_cast<char* const*>(fixedEnv) : environ;

  pid_t pid;
  int rc = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.error = "fork/exec " + *path + ": " + errnoText(rc);
    return result;
  }
  outWrite.reset();
  inRead.reset();

  size_t written = 0;
  if (input) {
    // Non-blocking, so a tool that writes much before it reads cannot
    // deadlock against us.
    fcntl(inWrite.get(), F_SETFL, fcntl(inWrite.get(), F_GETFL) | O_NONBLOCK);
    if (input->empty()) inWrite.reset();
  }
  char buf[16384];
  for (;;) {
    pollfd fds[2];
    int n = 0;
    fds[n++] = {outRead.get(), POLLIN, 0};
    if (inWrite.get() >= 0) fds[n++] = {inWrite.get(), POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 2 && fds[1].revents) {
      ssize_t w = ::write(inWrite.get(), input->data() + written, input->size() - written);
      if (w > 0) written += size_t(w);
      // A reader that has gone (EPIPE) or anything but a full pipe ends the
      // feeding; the rest of the input is dropped.
      if (written == input->size() || (w < 0 && errno != EAGAIN && errno != EINTR)) inWrite.reset();
    }
    if (fds[0].revents) {
      ssize_t r = ::read(outRead.get(), buf, sizeof buf);
      if (r > 0) {
        result.output.append(buf, size_t(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;
      }
    }
  }
  inWrite.reset();
  outRead.reset();

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = "wait: " + errnoText(errno);
      return result;
    }
  }
  result.error = waitStatusError(status);
  return result;
}

}  // namespace

std::optional<std::string> findProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv ? pathEnv : "";
  for (;;) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

bool lookPath(const std::string& name) { return findProgram(name).has_value(); }

CommandResult run(const std::string& name, const std::vector<std::string>& args) {
  return spawnAndCapture(name, args, Env::fixed, nullptr);
}

CommandResult runStdin(const std::string& input, const std::string& name,
                       const std::vector<std::string>& args) {
  return spawnAndCapture(name, args, Env::inherit, &input);
}

CommandResult runInherit(const std::string& name, const std::vector<std::string>& args) {
  return spawnAndCapture(name, args, Env::inherit, nullptr);
}

}  // namespace qorvin
