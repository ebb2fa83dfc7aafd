/*
 * Performs one blocking request and reply over a Unix stream socket: connect, send the request,
 * close the writing side, then read until the service closes. Connect errors are sorted into
 * Failure kinds, so the caller can tell a stopped service from a permission problem.
 */
#include "ctl/transport.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "core/fd.h"

namespace qorvin::ctl {
namespace {

Exchange failed(Failure f, int err) { return Exchange{{}, f, std::strerror(err)}; }

}  // namespace

Exchange roundTrip(const std::string& socketPath, std::string_view request) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= keeps at least one zero byte after the path, since addr starts zeroed.
  if (socketPath.size() >= sizeof addr.sun_path) return failed(Failure::io, ENAMETOOLONG);
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return failed(Failure::io, errno);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    switch (err) {
      case ENOENT:
      case ENOTDIR:
      case ECONNREFUSED: return failed(Failure::notRunning, err);
      case EACCES:
      case EPERM: return failed(Failure::permission, err);
      default: return failed(Failure::io, err);
    }
  }

  // A failed send is not the end: the service may have answered already
  // (a request it refuses as too large) and its reply is still to be read.
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL makes a closed peer give an error here instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);

  // The writing side is shut down before this, so the service sees the end of the request.
  Exchange ex;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Data already received is kept and returned as the reply despite the error.
      if (!ex.reply.empty()) break;
      return failed(errno == ECONNRESET ? Failure::noReply : Failure::io, errno);
    }
    if (n == 0) break;
    ex.reply.append(buf, static_cast<size_t>(n));
  }
  if (ex.reply.empty()) ex.failure = Failure::noReply;
  return ex;
}

}  // namespace qorvin::ctl
