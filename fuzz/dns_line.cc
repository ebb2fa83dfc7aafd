// The DNS lines of a configuration: servers that are valid addresses and
// domains that are non-empty, trimmed, without a comma and not addresses;
// the nftables ruleset made from the servers never carries a zone.
#include <string>

#include "check.h"
#include "core/text.h"
#include "dns/lock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  qorvin::DnsSettings dns = qorvin::dnsLine(in);
  for (const qorvin::IpAddr& ip : dns.servers) {
    FUZZ_CHECK(ip.valid());
    auto back = qorvin::IpAddr::parse(ip.toString());
    FUZZ_CHECK(back.has_value() && *back == ip);
  }
  for (const std::string& d : dns.domains) {
    FUZZ_CHECK(!d.empty());
    FUZZ_CHECK(qorvin::trim(d) == d);
    FUZZ_CHECK(d.find(',') == std::string::npos);
    FUZZ_CHECK(!qorvin::IpAddr::parse(d).has_value());
  }
  std::string rules = qorvin::nftRules("wg0", dns.servers);
  FUZZ_CHECK(rules.empty() == dns.servers.empty());
  FUZZ_CHECK(rules.find('%') == std::string::npos);
  return 0;
}
