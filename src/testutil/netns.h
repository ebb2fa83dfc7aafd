#pragma once
// Test support: runs a piece of a test in a throw-away host of its own, with
// fresh network, mount and pid namespaces, so that it can build veth pairs,
// network namespaces, firewall rules and DNS servers with the real tools and
// then call library code against them, without touching the machine's own.
//
// Header only, for the unit tests: nothing of it is linked into the service.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qorvin::testutil {

struct Isolated {
  bool ok = false;     // the setup succeeded and the body ran to its end
  std::string output;  // the body's text, or what went wrong
};

// Runs `setup` (a /bin/sh script, stopping at the first failing command) and
// then `body` in a child process whose network, mount and pid namespaces are
// new: mounts are private, /run is a fresh tmpfs (so `ip netns add` keeps its
// namespaces there), and the loopback interface is up. The text that `body`
// returns comes back in `output`.
//
// The child is the init of its pid namespace, so every process started in
// it, daemons included, is killed when it ends. It is killed after
// `limit` if it has not ended by then.
inline Isolated runIsolated(const std::string& setup, const std::function<std::string()>& body,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "pipe2 failed"};
  const pid_t outer = ::fork();
  if (outer < 0) return {false, "fork failed"};
  if (outer == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(20);
    const pid_t inner = ::fork();
    if (inner < 0) ::_exit(21);
    if (inner == 0) {
      if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        ::_exit(22);
      }
      const std::string script = "set -e\nip link set lo up\n" + setup;
      if (std::system(script.c_str()) != 0) ::_exit(23);
      const std::string out = body();
      size_t done = 0;
      while (done < out.size()) {
        const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
        if (n <= 0) ::_exit(24);
        done += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // Wait for the inner child, killing it (and with it its namespace) at the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(inner, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(inner, SIGKILL);
        ::waitpid(inner, &status, 0);
        ::_exit(25);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 26);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(outer, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const char* why = "the isolated child failed";
    if (WIFEXITED(status)) {
      switch (WEXITSTATUS(status)) {
        case 20:
        case 21:
        case 22:
          why = "could not make the namespaces";
          break;
        case 23:
          why = "the setup script failed";
          break;
        case 25:
          why = "the isolated child ran out of time";
          break;
      }
    }
    return {false, why + std::string(" (status ") + std::to_string(status) + "); output: " + out};
  }
  return {true, out};
}

// The standard output of a shell command, for use inside runIsolated's body.
inline std::string capture(const std::string& command) {
  std::string out;
  FILE* f = ::popen(command.c_str(), "re");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// A shell line that starts a dnsmasq in network namespace `ns`, listening on
// the comma-separated `addresses` only and answering from `options` alone
// (--host-record=..., --local=/test/, ...): no upstream servers, no hosts
// file, no configuration file, logs to /dev/null. The line returns once the
// server is listening; the server runs until the isolated child ends.
inline std::string dnsmasqLine(const std::string& ns, const std::string& addresses,
                               const std::vector<std::string>& options) {
  std::string line = "ip netns exec " + ns +
                     " dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --user=root"
                     " --bind-interfaces --pid-file= --log-facility=/dev/null --listen-address=" +
                     addresses;
  for (const std::string& o : options) line += " '" + o + "'";
  return line + "\n";
}

}  // namespace qorvin::testutil
