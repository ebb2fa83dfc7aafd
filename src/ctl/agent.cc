#include "ctl/agent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "core/fd.h"

extern char** environ;

namespace qorvin::ctl {
namespace {

// Field 22 of /proc/self/stat: when this process started, in clock ticks
// after boot. The command name (field 2) may hold blanks and parentheses,
// so the fields are counted after its closing parenthesis.
std::optional<uint64_t> processStartTime() {
  UniqueFd fd(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(paren + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  uint64_t value;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

void TtyAgent::start() {
  if (pid_ > 0) return;
  {
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.valid()) return;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  UniqueFd readEnd(p[0]), writeEnd(p[1]);
  // The agent reports readiness by closing descriptor 3; dup2 onto it
  // clears close-on-exec, unless the pipe's end already is 3.
  if (writeEnd.get() == 3) {
    writeEnd.reset(::fcntl(3, F_DUPFD_CLOEXEC, 10));
    if (!writeEnd.valid()) return;
  }
  // Named exactly as the service names this process to pkcheck (process
  // id, start time, user id): polkit finds the agent by that subject.
  auto start = processStartTime();
  if (!start) return;
  std::string pid = std::to_string(::getpid()) + "," + std::to_string(*start) + "," +
                    std::to_string(::getuid());
  // Not --fallback: polkit then passes over an agent registered for a
  // single process, and the question never reaches this terminal.
  char* argv[] = {const_cast<char*>("pkttyagent"), const_cast<char*>("--process"), pid.data(),
                  const_cast<char*>("--notify-fd"), const_cast<char*>("3"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 3);
  pid_t child;
  int rc = posix_spawnp(&child, "pkttyagent", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = child;
  writeEnd.reset();
  char c;
  ssize_t n;
  do {
    n = ::read(readEnd.get(), &c, 1);
  } while (n > 0 || (n < 0 && errno == EINTR));
}

void TtyAgent::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace qorvin::ctl
