// What re-resolution reads from `wg show NAME dump`: the endpoint of each
// peer, keyed by a public key that is one field of the line, and the latest
// handshake, which is a positive second or none.
#include <string>

#include "check.h"
#include "core/text.h"
#include "refresh/endpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  qorvin::DumpPeers d = qorvin::dumpPeers(in);
  FUZZ_CHECK(d.latest.isZero() || (d.latest.wallSec > 0 && d.latest.wallNsec == 0));
  FUZZ_CHECK(!d.latest.mono.has_value());
  for (const auto& [key, endpoint] : d.endpoints) {
    FUZZ_CHECK(!key.empty() && !endpoint.empty());
    FUZZ_CHECK(qorvin::fields(key).size() == 1 && qorvin::fields(key)[0] == key);
    FUZZ_CHECK(qorvin::fields(endpoint).size() == 1 && qorvin::fields(endpoint)[0] == endpoint);
    // Whatever the dump says, the address read from it is valid or not, and
    // a valid one is never an IPv4-mapped form.
    qorvin::IpAddr ip = qorvin::endpointAddr(endpoint);
    FUZZ_CHECK(!ip.valid() || !ip.is4In6());
  }

  // The latest handshake is the latest of the lines taken one by one.
  auto lines = qorvin::splitLines(qorvin::trim(in));
  if (lines.size() > 64) return 0;
  qorvin::Instant latest;
  for (size_t i = 1; i < lines.size(); ++i) {
    qorvin::DumpPeers one = qorvin::dumpPeers("interface\n" + std::string(lines[i]));
    if (!one.latest.isZero() && (latest.isZero() || qorvin::after(one.latest, latest))) {
      latest = one.latest;
    }
  }
  FUZZ_CHECK(d.latest == latest);
  return 0;
}
