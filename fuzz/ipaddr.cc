// The IP address type: text that parses gives an address whose text form
// parses back to an equal address and is its own text form again; for text
// without a zone the parser agrees with the C library's inet_pton.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "check.h"
#include "core/ipaddr.h"

using qorvin::IpAddr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  std::optional<IpAddr> ip = IpAddr::parse(in);
  if (ip) {
    FUZZ_CHECK(ip->valid());
    std::string s = ip->toString();
    std::optional<IpAddr> back = IpAddr::parse(s);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *ip);
    FUZZ_CHECK(back->toString() == s);
    FUZZ_CHECK(ip->withoutZone().zone().empty());
    IpAddr plain = ip->unmap();
    FUZZ_CHECK(plain.valid() && plain.unmap() == plain);
    FUZZ_CHECK(plain.isLoopback() == ip->isLoopback());
    if (ip->is4()) FUZZ_CHECK(ip->zone().empty());
  }

  // Without a zone, both parsers take the same texts to the same bytes.
  if (in.find('%') != std::string_view::npos || in.find('\0') != std::string_view::npos) return 0;
  std::string c(in);
  unsigned char buf[16];
  bool v4 = inet_pton(AF_INET, c.c_str(), buf) == 1;
  if (v4) {
    FUZZ_CHECK(ip && ip->is4());
    FUZZ_CHECK(std::memcmp(ip->as4().data(), buf, 4) == 0);
    return 0;
  }
  bool v6 = inet_pton(AF_INET6, c.c_str(), buf) == 1;
  FUZZ_CHECK(v6 == (ip && ip->is6()));
  if (v6) FUZZ_CHECK(std::memcmp(ip->as16().data(), buf, 16) == 0);
  FUZZ_CHECK(ip.has_value() == (v4 || v6));
  return 0;
}
