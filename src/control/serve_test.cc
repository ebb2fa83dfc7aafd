/*
 * Tests serve by running it on a thread over one end of a Unix socket pair, while the test plays
 * the client on the other end. Each test builds a Served, sends bytes and then reads until the
 * server closes its end. The destructor joins the server thread, so a test cannot end before serve
 * has returned. The cases cover one reply per connection, end of stream, the deadline, the line
 * bound and peer credentials.
 */
#include "control/serve.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <thread>

namespace qorvin {
namespace {

using namespace std::chrono_literals;

// Serves one connection over a socket pair; the test plays the client.
struct Served {
  explicit Served(std::chrono::steady_clock::duration limit = requestDeadline) {
    // A write to a socket whose reader has gone would otherwise raise SIGPIPE and kill the whole
    // test process.
    signal(SIGPIPE, SIG_IGN);
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    client.reset(sv[0]);
    // serve receives the server end as a UniqueFd, and its closing that end is what ends the loop
    // in replyToEnd.
    server = std::thread([fd = sv[1], limit, this] { serve(ctx, UniqueFd(fd), limit); });
  }
  ~Served() {
    if (server.joinable()) server.join();
  }
  void send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(client.get(), data.data() + off, data.size() - off, MSG_NOSIGNAL);
      // Remaining bytes are dropped on error, as happens when the server has already replied and
      // closed.
      if (n <= 0) return;
      off += size_t(n);
    }
  }
  std::string replyToEnd() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(client.get(), buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
    return out;
  }
  Context ctx;
  UniqueFd client;
  std::thread server;
};

TEST(ServeTest, AnswersOneLineAndIgnoresTheRest) {
  Served s;
  // serve answers only the first line; the second request gets no reply.
  s.send("{\"op\":\"ping\"}\n{\"op\":\"nonsense\"}\n");
  EXPECT_EQ(s.replyToEnd(), "{\"ok\":true,\"version\":\"20261005.0001\"}\n");
}

TEST(ServeTest, LineWithoutNewlineIsServedAtEndOfStream) {
  Served s;
  s.send("{\"op\":\"ping\"}");
  // Half-closing the client's side gives serve end of stream, and the line is answered without its
  // newline.
  shutdown(s.client.get(), SHUT_WR);
  EXPECT_EQ(s.replyToEnd(), "{\"ok\":true,\"version\":\"20261005.0001\"}\n");
}

TEST(ServeTest, NothingSentGetsNoReply) {
  Served s;
  shutdown(s.client.get(), SHUT_WR);
  EXPECT_EQ(s.replyToEnd(), "");
}

TEST(ServeTest, SlowClientIsDroppedWithoutReply) {
  // After a partial line the client stays silent, so serve drops the connection once 200 ms have
  // passed.
  Served s(200ms);
  s.send("{\"op\":\"pi");
  EXPECT_EQ(s.replyToEnd(), "");
}

TEST(ServeTest, RequestLineBound) {
  {
    // At the bound the line is decoded (and is no JSON here).
    Served s;
    // Exactly maxRequestLine bytes before the newline is within the bound, so the line reaches the
    // decoder, which rejects it.
    s.send(std::string(maxRequestLine, ' ') + "\n");
    EXPECT_EQ(s.replyToEnd(), "{\"ok\":false,\"error\":\"bad request\"}\n");
  }
  {
    Served s;
    // One byte over the bound. The send runs on its own thread because the server may reply and
    // stop reading before the whole line is written, which would leave a single thread blocked in
    // send.
    std::thread writer([&] { s.send(std::string(maxRequestLine + 1, ' ') + "\n"); });
    EXPECT_EQ(s.replyToEnd(), "{\"ok\":false,\"error\":\"request too large\"}\n");
    // Shutting down both directions makes the writer's pending send fail, so writer.join can
    // return.
    shutdown(s.client.get(), SHUT_RDWR);
    writer.join();
  }
}

TEST(ServeTest, PeerReadsOwnCredentials) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd a(sv[0]), b(sv[1]);
  credentials c;
  // The other end of the pair is this same process, so peer must report its own pid and uid.
  ASSERT_FALSE(peer(a.get(), c));
  EXPECT_EQ(c.pid, getpid());
  EXPECT_EQ(c.uid, getuid());
  EXPECT_TRUE(peer(-1, c).has_value());
}

}  // namespace
}  // namespace qorvin
