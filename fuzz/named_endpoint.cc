// A peer Endpoint value that names a host: what comes back is a host name
// of 1 to 253 bytes that is not an IP address, without a trailing dot, and a
// port of 1 to 65535; written back as host:port it reads the same.
#include <string>

#include "check.h"
#include "core/ipaddr.h"
#include "refresh/endpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  auto ep = qorvin::namedEndpoint(in);
  if (!ep) return 0;
  FUZZ_CHECK(!ep->host.empty() && ep->host.size() <= 253);
  FUZZ_CHECK(!ep->host.ends_with('.'));
  FUZZ_CHECK(ep->port >= 1 && ep->port <= 65535);
  FUZZ_CHECK(!qorvin::IpAddr::parse(ep->host).has_value());
  FUZZ_CHECK(ep->host.find_first_of(":[]% \t\n") == std::string::npos);
  auto again = qorvin::namedEndpoint(ep->host + ":" + std::to_string(ep->port));
  FUZZ_CHECK(again.has_value() && *again == *ep);
  // The text holds the host as written.
  FUZZ_CHECK(in.starts_with(ep->host));
  return 0;
}
