// Holds COUNT connections to the control socket open without sending a byte,
// for at most SECONDS (the service drops silent clients after its own
// deadline). Prints "ready" once every connection is made, then waits until
// SECONDS have passed or a signal ends it, and closes them all.
//
//   idle_clients SOCKET COUNT SECONDS
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: idle_clients SOCKET COUNT SECONDS\n");
    return 2;
  }
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  int count = std::atoi(argv[2]);
  int seconds = std::atoi(argv[3]);
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror("connect");
      return 1;
    }
    fds.push_back(fd);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  sleep(unsigned(seconds));
  for (int fd : fds) close(fd);
  return 0;
}
