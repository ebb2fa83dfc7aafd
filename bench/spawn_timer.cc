// The baseline for figures that run outside tools: runs a sequence of
// commands REPEATS times, each command the way the service runs its tools
// (posix_spawn, standard input from /dev/null, standard output and standard
// error on one pipe read to end of file, then waitpid; environment PATH and
// LC_ALL=C only), and reports the time of one pass over the sequence.
//
//   spawn_timer REPEATS CMD [ARG...] [';' CMD [ARG...]]...
//
// Prints "median S s, mean S s" (seconds per pass). A command that fails ends
// the run with its output on standard error and exit status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const fixedEnv[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

bool runOne(const std::vector<char*>& argv) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  posix_spawn_file_actions_adddup2(&actions, p[1], 2);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                        const_cast<char* const*>(fixedEnv));
  posix_spawn_file_actions_destroy(&actions);
  close(p[1]);
  if (rc != 0) {
    close(p[0]);
    std::fprintf(stderr, "spawn %s: %s\n", argv[0], std::strerror(rc));
    return false;
  }
  std::string out;
  char buf[16384];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "%s failed (status %d):\n%s", argv[0], status, out.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: spawn_timer REPEATS CMD [ARG...] [';' CMD [ARG...]]...\n");
    return 2;
  }
  int repeats = std::atoi(argv[1]);
  std::vector<std::vector<char*>> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], ";") == 0) {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  for (auto& c : commands) {
    if (c.empty()) {
      std::fprintf(stderr, "spawn_timer: empty command\n");
      return 2;
    }
    c.push_back(nullptr);
  }

  std::vector<double> secs;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& c : commands) {
      if (!runOne(c)) return 1;
    }
    secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  double mean = 0;
  for (double s : secs) mean += s / double(secs.size());
  std::nth_element(secs.begin(), secs.begin() + long(secs.size() / 2), secs.end());
  std::printf("median %.6f s, mean %.6f s\n", secs[secs.size() / 2], mean);
  return 0;
}
