#include "ctl/agent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/fd.h"

extern char** environ;

namespace qorvin::ctl {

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
  std::string pid = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>("pkttyagent"), const_cast<char*>("--process"), pid.data(),
                  const_cast<char*>("--notify-fd"), const_cast<char*>("3"),
                  const_cast<char*>("--fallback"), nullptr};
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
