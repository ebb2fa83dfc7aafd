// qorvin-linux: the privileged service that manages WireGuard tunnels for the
// users of this machine. Command line, start-up, the signal task and the
// accept loop.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>

#include "control/handle.h"
#include "control/serve.h"
#include "core/constants.h"
#include "core/fd.h"
#include "core/patterns.h"
#include "core/text.h"
#include "refresh/loop.h"
#include "refresh/state.h"
#include "refresh/uplink.h"
#include "tunnel/restore.h"

namespace qorvin {
namespace {

// How long a spare accepting thread waits for a connection before it ends.
constexpr int idleLingerSeconds = 5;

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  std::exit(1);
}

std::string sysError(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + errnoText(errno);
}

// Creates dir and its missing parents with the given mode; an existing
// directory keeps its mode and owner.
bool makeDirs(const std::string& dir, mode_t mode, std::string& err) {
  for (size_t pos = 1;; ++pos) {
    pos = dir.find('/', pos);
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      err = sysError("mkdir", part);
      return false;
    }
    if (pos == std::string::npos) break;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    err = sysError("mkdir", dir);
    return false;
  }
  return true;
}

// Descriptors 0 to 2 must be taken, so that no pipe or socket of ours ever
// lands there and gets mistaken for a standard stream.
void claimStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
}

void raiseDescriptorLimit() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

int listenControlSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fatal("socket: " + errnoText(errno));
  // Lets an idle accepting thread notice that it has waited long enough.
  timeval linger{idleLingerSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof linger);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath, sizeof addr.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fatal(sysError("listen unix", socketPath));
  }
  if (listen(fd, SOMAXCONN) != 0) fatal(sysError("listen unix", socketPath));
  return fd;
}

struct SignalTask {
  sigset_t set;
  int listener;
};

void* signalTask(void* arg) {
  auto* task = static_cast<SignalTask*>(arg);
  int sig = 0;
  while (sigwait(&task->set, &sig) != 0) {
  }
  close(task->listener);
  unlink(socketPath);
  // Connections, tool runs and the refresh pass are cut off; the tunnels
  // stay up for the next start to restore.
  _exit(0);
}

// Starts a detached thread with a modest stack; false when it cannot.
bool startDetached(void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

void* refreshTask(void* state) {
  refreshLoop(tunnelsDir, *static_cast<TrackingState*>(state));
}

// The accept loop, run by threads that take turns: one waits in accept, and
// the thread that gets a connection serves it itself. Before it does, it makes
// sure another thread waits in accept, starting one when none is idle, so
// every connection has a thread of its own and the number served at once is
// not limited. A thread that has served its request goes back to waiting;
// beyond a few idle ones it ends. This saves a thread start and a hand-over
// per request.
class AcceptLoop {
 public:
  AcceptLoop(int listener, const Context& ctx) : listener_(listener), ctx_(ctx) {}

  [[noreturn]] void run() {
    for (;;) work();
  }

 private:
  static constexpr int maxIdle = 8;

  static void* threadMain(void* self) {
    static_cast<AcceptLoop*>(self)->work();
    return nullptr;
  }

  // Accepts and serves connections until enough other threads are idle, or
  // until this one has waited a while with another waiting beside it.
  void work() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        ++idle_;
      }
      // The listener's receive time-out bounds the wait: accept gives
      // EAGAIN after a quiet while. (The kernel wakes one waiter per
      // connection.)
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      int acceptErr = errno;
      bool quiet = fd < 0 && (acceptErr == EAGAIN || acceptErr == EWOULDBLOCK);
      bool wasLastIdle;
      {
        std::lock_guard lock(mu_);
        wasLastIdle = --idle_ == 0;
        if (quiet && !wasLastIdle) return;
      }
      if (fd < 0) {
        // Out of descriptors or memory: wait a little rather than spin.
        if (!quiet && (acceptErr == EMFILE || acceptErr == ENFILE || acceptErr == ENOBUFS ||
                       acceptErr == ENOMEM)) {
          usleep(50 * 1000);
        }
        continue;
      }
      if (wasLastIdle && !startDetached(threadMain, this)) {
        // No thread could take over the accepting while this one serves.
        close(fd);
        continue;
      }
      serve(ctx_, UniqueFd(fd));
      std::lock_guard lock(mu_);
      if (idle_ >= maxIdle) return;
    }
  }

  int listener_;
  const Context& ctx_;
  std::mutex mu_;
  int idle_ = 0;
};

[[noreturn]] void daemon() {
  if (geteuid() != 0) {
    std::fprintf(stderr, "qorvin-linux daemon must run as root (systemd unit)\n");
    std::exit(1);
  }
  // Shutdown signals go to the signal task alone; every thread started from
  // here on inherits the mask. Children start with a clean one.
  sigset_t shutdown;
  sigemptyset(&shutdown);
  sigaddset(&shutdown, SIGTERM);
  sigaddset(&shutdown, SIGINT);
  pthread_sigmask(SIG_BLOCK, &shutdown, nullptr);
  signal(SIGPIPE, SIG_IGN);
  claimStandardDescriptors();
  raiseDescriptorLimit();

  setenv("PATH", toolPath, 1);
  std::string err;
  if (!makeDirs(runDir, 0755, err)) fatal(err);
  if (!makeDirs(tunnelsDir, 0700, err)) fatal(err);
  chmod(tunnelsDir, 0700);
  unlink(socketPath);
  int listener = listenControlSocket();
  chmod(socketPath, 0666);

  static SignalTask task{shutdown, listener};
  if (!startDetached(signalTask, &task)) fatal("cannot start the signal task");

  static TrackingState state;
  snapshotResolvers(state, tunnelsDir);
  // Clients that connect meanwhile wait in the backlog.
  restoreAll(tunnelsDir, stderr);
  if (!startDetached(refreshTask, &state)) fatal("cannot start the refresh task");

  static Context ctx{tunnelsDir, &state};
  static AcceptLoop loop(listener, ctx);
  loop.run();
}

}  // namespace
}  // namespace qorvin

int main(int argc, char** argv) {
  qorvin::patterns();
  if (argc == 2 && std::string(argv[1]) == "version") {
    std::printf("%s\n", qorvin::version);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "daemon") qorvin::daemon();
  std::fprintf(stderr, "usage: qorvin-linux daemon | version\n");
  return 2;
}
