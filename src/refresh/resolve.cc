#include "refresh/resolve.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/constants.h"

namespace qorvin {
namespace {

using Clock = std::chrono::steady_clock;

// Each resolver's attempt ends at the latest this long after it started.
// A connection cannot outlast its attempt, so this also bounds every TCP
// connect to 5 seconds.
constexpr auto attemptTime = std::chrono::seconds(5);
// c-ares gives the first try one second and doubles that for each later try
// (1, 2, 4 s): a lost datagram is sent again twice, and for a silent server
// it is the attempt's 5 seconds, not the tries, that end its turn.
constexpr int tryTimeoutMs = 1000;
constexpr int tries = 3;
constexpr uint16_t dnsPort = 53;

bool aresReady() {
  static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
  return ready;
}

// What one attempt's sockets need: the resolver's exact socket address, which
// every connection goes to whatever address c-ares asks for, and the device.
struct Dial {
  sockaddr_storage addr{};
  socklen_t len = 0;
  const std::string* device = nullptr;
};

// The interface index of a zone: an interface name, or a number.
std::optional<uint32_t> zoneIndex(const std::string& zone) {
  if (unsigned idx = ::if_nametoindex(zone.c_str()); idx != 0) return idx;
  uint32_t n = 0;
  const char* end = zone.data() + zone.size();
  auto [p, ec] = std::from_chars(zone.data(), end, n);
  if (zone.empty() || ec != std::errc() || p != end) return std::nullopt;
  return n;
}

// The socket address of port 53 on the resolver; none for a zone that names
// no interface.
std::optional<Dial> dialFor(const IpAddr& resolver, const std::string& device) {
  Dial d;
  d.device = &device;
  if (resolver.is4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&d.addr);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(dnsPort);
    const auto b = resolver.as4();
    std::memcpy(&sin->sin_addr, b.data(), b.size());
    d.len = sizeof(sockaddr_in);
    return d;
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&d.addr);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(dnsPort);
  std::memcpy(&sin6->sin6_addr, resolver.as16().data(), 16);
  if (!resolver.zone().empty()) {
    auto idx = zoneIndex(resolver.zone());
    if (!idx) return std::nullopt;
    sin6->sin6_scope_id = *idx;
  }
  d.len = sizeof(sockaddr_in6);
  return d;
}

// The hook every socket goes through before it connects: the mark first,
// then the device. Returns 0, or -1 with errno set.
int markAndBind(int fd, const std::string& device) {
  const uint32_t mark = dnsMark;
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return -1;
  return ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.data(), static_cast<socklen_t>(device.size()));
}

// c-ares leaves sockets it does not create itself as they come, so they are
// made non-blocking and close-on-exec here.
ares_socket_t openSocket(int domain, int type, int protocol, void*) {
  return ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

int closeSocket(ares_socket_t fd, void*) { return ::close(fd); }

int connectSocket(ares_socket_t fd, const sockaddr*, ares_socklen_t, void* data) {
  const auto* dial = static_cast<const Dial*>(data);
  if (markAndBind(fd, *dial->device) != 0) return -1;
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&dial->addr), dial->len);
}

ares_ssize_t receiveData(ares_socket_t fd, void* buf, size_t len, int flags, sockaddr* from,
                         ares_socklen_t* fromLen, void*) {
  return ::recvfrom(fd, buf, len, flags, from, fromLen);
}

// sendmsg rather than writev: a TCP peer that went away must not raise SIGPIPE.
ares_ssize_t sendData(ares_socket_t fd, const iovec* iov, int iovCount, void*) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<size_t>(iovCount);
  return ::sendmsg(fd, &msg, MSG_NOSIGNAL);
}

const ares_socket_functions socketFunctions = {openSocket, closeSocket, connectSocket, receiveData, sendData};

// The outcome of one query: A or AAAA.
struct Query {
  explicit Query(int t) : type(t) {}
  int type;
  bool done = false;
  std::vector<IpAddr> addrs;  // empty unless the query succeeded
};

void onAnswer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* q = static_cast<Query*>(arg);
  q->done = true;
  if (status != ARES_SUCCESS) return;
  hostent* host = nullptr;
  const int parsed = q->type == ns_t_a ? ares_parse_a_reply(abuf, alen, &host, nullptr, nullptr)
                                       : ares_parse_aaaa_reply(abuf, alen, &host, nullptr, nullptr);
  if (parsed != ARES_SUCCESS || host == nullptr) return;
  for (char** p = host->h_addr_list; *p != nullptr; ++p) {
    if (host->h_addrtype == AF_INET && host->h_length == 4) {
      std::array<uint8_t, 4> b;
      std::memcpy(b.data(), *p, b.size());
      q->addrs.push_back(IpAddr::v4(b));
    } else if (host->h_addrtype == AF_INET6 && host->h_length == 16) {
      std::array<uint8_t, 16> b;
      std::memcpy(b.data(), *p, b.size());
      q->addrs.push_back(IpAddr::v6(b));
    }
  }
  ares_free_hostent(host);
}

int toPollMs(const timeval& tv) { return static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000); }

// Runs the channel's sockets and timers until both queries are done or the
// deadline has passed.
void drive(ares_channel channel, const Query& a, const Query& aaaa, Clock::time_point deadline) {
  while (!(a.done && aaaa.done)) {
    const auto now = Clock::now();
    if (now >= deadline) return;

    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds[n++] = pollfd{socks[i], events, 0};
    }

    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    timeval maxTv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    timeval tv{};
    const timeval* wait = ares_timeout(channel, &maxTv, &tv);
    const int ready = ::poll(fds, n, toPollMs(*wait));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timers only
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      const short re = fds[i].revents;
      const bool readable = (fds[i].events & POLLIN) && (re & (POLLIN | POLLERR | POLLHUP));
      const bool writable = (fds[i].events & POLLOUT) && (re & (POLLOUT | POLLERR | POLLHUP));
      if (readable || writable) {
        ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                        writable ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
  }
}

using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, decltype(&ares_destroy)>;

// A channel that asks only the DNS, only the one server set afterwards, and
// reads neither resolv.conf (its path is /dev/null) nor the hosts file.
// ares_query consults neither search domains nor the hosts file, but both are
// switched off here too, so that nothing rests on that alone.
Channel newChannel() {
  ares_options opts{};
  opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
  opts.timeout = tryTimeoutMs;
  opts.tries = tries;
  opts.ndots = 1;
  opts.servers = nullptr;
  opts.nservers = 0;
  opts.domains = nullptr;
  opts.ndomains = 0;
  opts.lookups = const_cast<char*>("b");
  opts.resolvconf_path = const_cast<char*>("/dev/null");
  const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NDOTS | ARES_OPT_SERVERS |
                   ARES_OPT_DOMAINS | ARES_OPT_LOOKUPS | ARES_OPT_RESOLVCONF | ARES_OPT_NOROTATE;
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &opts, mask) != ARES_SUCCESS) return Channel(nullptr, ares_destroy);
  return Channel(channel, ares_destroy);
}

// One resolver's attempt: its answer, or the empty list.
std::vector<IpAddr> ask(const std::string& host, const std::string& device, const IpAddr& resolver) {
  const auto deadline = Clock::now() + attemptTime;
  // Declared before the channel: destroying the channel at the deadline
  // still calls back into them.
  Query a(ns_t_a);
  Query aaaa(ns_t_aaaa);

  // An IPv4-mapped resolver is asked over IPv4, as the address it stands for.
  const IpAddr server = resolver.unmap();
  std::optional<Dial> dial = dialFor(server, device);
  if (!dial) return {};

  Channel channel = newChannel();
  if (!channel) return {};
  ares_set_socket_functions(channel.get(), &socketFunctions, &*dial);

  // c-ares cannot take a zone: it gets the bare address, and connectSocket
  // supplies the zone along with the rest of the socket address.
  ares_addr_node node{};
  node.family = server.is4() ? AF_INET : AF_INET6;
  if (server.is4()) {
    std::memcpy(&node.addr.addr4, server.as4().data(), 4);
  } else {
    std::memcpy(&node.addr.addr6, server.as16().data(), 16);
  }
  if (ares_set_servers(channel.get(), &node) != ARES_SUCCESS) return {};

  ares_query(channel.get(), host.c_str(), ns_c_in, ns_t_a, onAnswer, &a);
  ares_query(channel.get(), host.c_str(), ns_c_in, ns_t_aaaa, onAnswer, &aaaa);
  drive(channel.get(), a, aaaa, deadline);
  channel.reset();

  std::vector<IpAddr> out;
  for (const IpAddr& ip : a.addrs) out.push_back(ip);
  for (const IpAddr& ip : aaaa.addrs) out.push_back(ip.unmap());
  return out;
}

}  // namespace

std::vector<IpAddr> resolveOutside(const std::string& host, const std::string& device,
                                   const std::vector<IpAddr>& resolvers) {
  if (resolvers.empty() || !aresReady()) return {};
  for (const IpAddr& resolver : resolvers) {
    std::vector<IpAddr> answer = ask(host, device, resolver);
    if (!answer.empty()) return answer;
  }
  return {};
}

}  // namespace qorvin
