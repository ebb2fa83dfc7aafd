// qorvinctl: the command-line client of the tunnel service. One command is
// one request over the control socket; the exit status tells how it went.
//
// Exit statuses:
//   0  the service did what was asked
//   1  the service refused or failed the operation (its error is printed)
//   2  usage error, or the configuration file could not be read
//   3  the service is not running or did not answer
//   4  permission: the socket may not be used, or polkit refused the caller
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/fd.h"
#include "ctl/agent.h"
#include "ctl/command.h"
#include "ctl/reply.h"
#include "ctl/transport.h"

namespace qorvin::ctl {
namespace {

enum Status { kOk = 0, kFailed = 1, kUsage = 2, kUnreachable = 3, kPermission = 4 };

// The service takes at most 64 KiB of configuration; reading stops a little
// past that so that its own "config too large" still reaches the user, while
// a runaway input cannot fill memory.
constexpr size_t kMaxConfig = 1 << 20;

void say(const std::string& text) {
  std::string line = "qorvinctl: " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void out(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads the configuration named on the command line. Returns false with a
// message in error when it cannot.
bool readConfig(const Command& cmd, std::string& text, std::string& error) {
  bool fromStdin = cmd.file.empty() || cmd.file == "-";
  if (cmd.file.empty() && ::isatty(STDIN_FILENO)) {
    error = "up: give a configuration FILE, or pipe one in on standard input";
    return false;
  }
  UniqueFd owned;
  int fd = STDIN_FILENO;
  std::string what = fromStdin ? "standard input" : cmd.file;
  if (!fromStdin) {
    owned.reset(::open(cmd.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned.valid()) {
      error = "cannot read " + what + ": " + std::strerror(errno);
      return false;
    }
    fd = owned.get();
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + what + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxConfig) {
      error = what + ": configuration larger than 1 MiB";
      return false;
    }
  }
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int run(const std::vector<std::string>& args) {
  std::string error;
  auto cmd = parseCommand(args, error);
  if (!cmd) {
    say(error);
    (void)!::write(STDERR_FILENO, usageText, std::strlen(usageText));
    return kUsage;
  }
  if (cmd->help) {
    out(usageText);
    return kOk;
  }

  std::string config;
  if (cmd->op == "up" && !readConfig(*cmd, config, error)) {
    say(error);
    return kUsage;
  }

  // Changing tunnels may need polkit to ask for a password: a text agent
  // takes the question on this terminal.
  TtyAgent agent;
  if (cmd->askPassword && (cmd->op == "up" || cmd->op == "down") && ::geteuid() != 0) {
    agent.start();
  }
  Exchange ex = roundTrip(socketPath, encodeRequest(cmd->op, cmd->name, config));
  agent.stop();

  switch (ex.failure) {
    case Failure::none: break;
    case Failure::notRunning:
      say(std::string("the service is not running (") + socketPath + ": " + ex.detail +
          "); start it with: systemctl start qorvin-linux");
      return kUnreachable;
    case Failure::permission:
      say(std::string("permission denied: cannot connect to ") + socketPath + ": " + ex.detail);
      return kPermission;
    case Failure::noReply:
      say("the service closed the connection without a reply");
      return kUnreachable;
    case Failure::io:
      say(std::string("cannot talk to the service at ") + socketPath + ": " + ex.detail);
      return kUnreachable;
  }

  if (cmd->raw) out(ex.reply);
  auto reply = parseReply(ex.reply);
  if (!reply) {
    std::string shown = ex.reply.substr(0, 200);
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    say("unreadable reply from the service: " + shown);
    return kUnreachable;
  }
  if (!reply->ok) {
    std::string text = reply->error.empty() ? "the service reported a failure" : reply->error;
    if (!cmd->raw) say(text);
    if (text.rfind("not authorized: ", 0) == 0) {
      if (!cmd->raw) {
        say(std::string("changing tunnels needs root, or polkit's permission for the action ") +
            polkitAction + " (see qorvinctl(1))");
      }
      return kPermission;
    }
    return kFailed;
  }
  if (cmd->raw) return kOk;
  if (!reply->warning.empty()) say("warning: " + reply->warning);
  out(renderSuccess(*cmd, *reply, nowMs()));
  return kOk;
}

}  // namespace
}  // namespace qorvin::ctl

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qorvin::ctl::run(args);
}
