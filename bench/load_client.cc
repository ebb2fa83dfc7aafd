// Load client for the control socket: C concurrent clients each send one
// request line per connection, for a fixed number of requests in all. Request
// i sends LINE number i modulo the number of lines, so several operations can
// be mixed. Every reply must be exactly one line: it starts with "{" and ends
// with its only "\n". The client reports requests per second, good and bad
// replies, the median latency of one request and the time taken in all.
//
//   load_client [-o FILE] [-w SECONDS] SOCKET CLIENTS REQUESTS LINE [LINE...]
//
//   -o FILE     write every reply to FILE in request order, one line each:
//               the index of the LINE sent, a tab, and the reply as it came;
//               a malformed reply is written as "!" and its bytes escaped.
//   -w SECONDS  retry connecting while the socket is missing or refuses, up
//               to SECONDS (for a service that is still starting).
//
// Exit status 0 when every reply was good, 1 otherwise, 2 for usage.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A client that hears nothing for this long counts the request as bad rather
// than waiting for ever.
constexpr int replyTimeoutSeconds = 120;

struct Options {
  sockaddr_un addr{};
  int clients = 0;
  long total = 0;
  std::vector<std::string> lines;
  const char* repliesPath = nullptr;
  double waitSeconds = 0;
};

int connectTo(const Options& opt) {
  auto deadline = Clock::now() + std::chrono::duration<double>(opt.waitSeconds);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{replyTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&opt.addr), sizeof opt.addr) == 0) return fd;
    int err = errno;
    close(fd);
    if ((err != ENOENT && err != ECONNREFUSED) || Clock::now() >= deadline) return -1;
    usleep(1000);
  }
}

bool wellFormed(const std::string& reply) {
  return reply.size() > 2 && reply.front() == '{' && reply.back() == '\n' &&
         reply.find('\n') == reply.size() - 1;
}

// One connection: send the line, read to end of stream.
bool oneRequest(const Options& opt, const std::string& line, std::string& reply) {
  int fd = connectTo(opt);
  if (fd < 0) {
    reply = "connect: " + std::string(std::strerror(errno));
    return false;
  }
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, size_t(n));
    if (n < 0) reply += "<read: " + std::string(std::strerror(errno)) + ">";
  } else {
    reply = "send: " + std::string(std::strerror(errno));
  }
  close(fd);
  return wellFormed(reply);
}

std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

bool parseArgs(int argc, char** argv, Options& opt) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    if (i + 1 >= argc) return false;
    if (std::strcmp(argv[i], "-o") == 0) {
      opt.repliesPath = argv[i + 1];
    } else if (std::strcmp(argv[i], "-w") == 0) {
      opt.waitSeconds = std::atof(argv[i + 1]);
    } else {
      return false;
    }
  }
  if (argc - i < 4) return false;
  opt.addr.sun_family = AF_UNIX;
  std::strncpy(opt.addr.sun_path, argv[i], sizeof opt.addr.sun_path - 1);
  opt.clients = std::atoi(argv[i + 1]);
  opt.total = std::atol(argv[i + 2]);
  for (int k = i + 3; k < argc; ++k) opt.lines.push_back(std::string(argv[k]) + "\n");
  return opt.clients > 0 && opt.total > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parseArgs(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: load_client [-o FILE] [-w SECONDS] SOCKET CLIENTS REQUESTS LINE [LINE...]\n");
    return 2;
  }

  std::vector<std::string> replies(size_t(opt.total));
  std::vector<char> good(size_t(opt.total));
  std::vector<double> micros(size_t(opt.total));
  std::atomic<long> next{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < opt.clients; ++c) {
    threads.emplace_back([&] {
      for (long i; (i = next.fetch_add(1)) < opt.total;) {
        auto t0 = Clock::now();
        good[size_t(i)] = oneRequest(opt, opt.lines[size_t(i) % opt.lines.size()], replies[size_t(i)]);
        micros[size_t(i)] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      }
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();

  long nGood = std::count(good.begin(), good.end(), 1), nBad = opt.total - nGood;
  int shown = 0;
  for (long i = 0; i < opt.total && shown < 5; ++i) {
    if (!good[size_t(i)]) {
      std::fprintf(stderr, "bad reply to request %ld: \"%s\"\n", i, escaped(replies[size_t(i)]).c_str());
      ++shown;
    }
  }
  if (opt.repliesPath) {
    std::FILE* f = std::fopen(opt.repliesPath, "w");
    if (!f) {
      std::perror(opt.repliesPath);
      return 1;
    }
    for (long i = 0; i < opt.total; ++i) {
      std::fprintf(f, "%zu\t", size_t(i) % opt.lines.size());
      if (good[size_t(i)]) {
        std::fputs(replies[size_t(i)].c_str(), f);
      } else {
        std::fprintf(f, "!%s\n", escaped(replies[size_t(i)]).c_str());
      }
    }
    std::fclose(f);
  }
  std::nth_element(micros.begin(), micros.begin() + long(micros.size() / 2), micros.end());
  std::printf("%.1f requests/s, %ld good, %ld bad, median %.1f us, elapsed %.6f s\n",
              double(nGood) / secs, nGood, nBad, micros[micros.size() / 2], secs);
  return nBad == 0 ? 0 : 1;
}
