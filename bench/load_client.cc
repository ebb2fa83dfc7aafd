// Load client for the control socket: C concurrent clients each send one
// request line per connection, for a fixed number of requests in all, and the
// client reports requests per second and whether every reply was well formed.
//
//   load_client SOCKET CLIENTS REQUESTS LINE
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool oneRequest(const sockaddr_un& addr, const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, size_t(n));
    ok = reply.size() > 2 && reply.front() == '{' && reply.back() == '\n' &&
         reply.find('\n') == reply.size() - 1;
  }
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: load_client SOCKET CLIENTS REQUESTS LINE\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  int clients = std::atoi(argv[2]);
  long total = std::atol(argv[3]);
  std::string line = std::string(argv[4]) + "\n";

  std::atomic<long> next{0}, good{0}, bad{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < total) (oneRequest(addr, line) ? good : bad).fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f requests/s, %ld good, %ld bad\n", double(good) / secs, good.load(), bad.load());
  return bad == 0 ? 0 : 1;
}
