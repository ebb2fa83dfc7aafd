// The host-name peers of a stored configuration: each is keyed by a public
// key of one word and carries what namedEndpoint gives for some Endpoint
// value of the text.
#include <string>

#include "check.h"
#include "refresh/endpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  auto peers = qorvin::namedPeers(in);
  for (const auto& [key, ep] : peers) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(in.find(key) != std::string_view::npos);
    FUZZ_CHECK(!ep.host.empty() && ep.host.size() <= 253);
    FUZZ_CHECK(ep.port >= 1 && ep.port <= 65535);
    auto again = qorvin::namedEndpoint(ep.host + ":" + std::to_string(ep.port));
    FUZZ_CHECK(again.has_value() && *again == ep);
    FUZZ_CHECK(in.find(ep.host) != std::string_view::npos);
  }
  return 0;
}
