// The per-link servers in the output of `resolvectl dns`. The input's first
// line is the device asked for, the rest the output. What comes back is
// valid, not loopback and without a zone, and nothing at all when the device
// appears nowhere in the output.
#include <string>

#include "check.h"
#include "refresh/uplink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  size_t nl = in.find('\n');
  std::string device(in.substr(0, nl));
  std::string_view output = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  auto servers = qorvin::linkResolvers(output, device);
  if (!servers.empty()) FUZZ_CHECK(output.find("(" + device + "):") != std::string_view::npos);
  for (const qorvin::IpAddr& ip : servers) {
    FUZZ_CHECK(ip.valid());
    FUZZ_CHECK(!ip.isLoopback());
    FUZZ_CHECK(ip.zone().empty());
    auto back = qorvin::IpAddr::parse(ip.toString());
    FUZZ_CHECK(back.has_value() && *back == ip);
  }
  return 0;
}
