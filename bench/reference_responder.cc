// The least a control-socket server can do: accept, read one line, write a
// fixed reply, close. The service's ping throughput is measured against it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reference_responder SOCKET\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  unlink(argv[1]);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
    std::perror("listen");
    return 1;
  }
  static const char reply[] = "{\"ok\":true,\"version\":\"20261005.0001\"}\n";
  char buf[4096];
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    for (;;) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0 || std::memchr(buf, '\n', size_t(n)) != nullptr) break;
    }
    send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
    close(c);
  }
}
