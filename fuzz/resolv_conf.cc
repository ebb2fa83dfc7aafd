// The name servers of a resolv.conf text: valid, not loopback, at most one
// per line, each reading back the same from its text form.
#include <string>

#include "check.h"
#include "core/text.h"
#include "refresh/uplink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  auto servers = qorvin::parseResolvConf(in);
  FUZZ_CHECK(servers.size() <= qorvin::splitLines(in).size());
  for (const qorvin::IpAddr& ip : servers) {
    FUZZ_CHECK(ip.valid());
    FUZZ_CHECK(!ip.isLoopback());
    auto back = qorvin::IpAddr::parse(ip.toString());
    FUZZ_CHECK(back.has_value() && *back == ip);
  }
  return 0;
}
