#include "control/serve.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "control/codec.h"
#include "core/text.h"

namespace qorvin {
namespace {

enum class LineStatus { ok, nothing, tooLarge };

// Adds what arrived to the line; gives a status once the line is complete or
// too long.
std::optional<LineStatus> take(std::string& line, std::string_view got) {
  size_t nl = got.find('\n');
  line.append(got.substr(0, nl == std::string_view::npos ? got.size() : nl + 1));
  size_t content = line.size() - (nl == std::string_view::npos ? 0 : 1);
  if (content > maxRequestLine) return LineStatus::tooLarge;
  if (nl != std::string_view::npos) return LineStatus::ok;
  return std::nullopt;
}

// Reads up to and including the first "\n", or up to the end of the stream.
// Gives nothing on an error, on the deadline, or when the stream ends before
// a single byte arrived.
LineStatus readLine(int fd, std::chrono::steady_clock::time_point deadline, std::string& line) {
  char buf[8192];
  bool tryFirst = true;  // the line is often there already; skip the poll
  for (;;) {
    if (tryFirst) {
      tryFirst = false;
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        if (auto status = take(line, std::string_view(buf, size_t(n)))) return *status;
        continue;
      }
      if (n == 0) return LineStatus::nothing;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return LineStatus::nothing;
    pollfd p{fd, POLLIN, 0};
    int pr = poll(&p, 1, int(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return LineStatus::nothing;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return LineStatus::nothing;
    if (n == 0) return line.empty() ? LineStatus::nothing : LineStatus::ok;
    if (auto status = take(line, std::string_view(buf, size_t(n)))) return *status;
  }
}

void writeAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone; nothing to do about it
    off += size_t(n);
  }
}

}  // namespace

Error peer(int conn, credentials& out) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return "getsockopt: " + errnoText(errno);
  }
  out.pid = cred.pid;
  out.uid = cred.uid;
  out.gid = cred.gid;
  return std::nullopt;
}

void serve(const Context& ctx, UniqueFd conn, std::chrono::steady_clock::duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  credentials caller;
  if (peer(conn.get(), caller)) return;

  std::string line;
  response reply;
  switch (readLine(conn.get(), deadline, line)) {
    case LineStatus::nothing:
      return;
    case LineStatus::tooLarge:
      reply.Error = "request too large";
      break;
    case LineStatus::ok:
      if (auto req = decodeRequest(line)) {
        std::string().swap(line);  // a large config need not be held twice
        reply = handle(ctx, req->Op, req->Name, req->Config, caller);
      } else {
        reply.Error = "bad request";
      }
      break;
  }
  writeAll(conn.get(), encodeResponse(reply));
}

}  // namespace qorvin
