#include "core/patterns.h"

namespace qorvin {

// The three configuration-line patterns also count the vertical tab as white
// space: wg-quick reads the file with bash, for which it is a blank, so a key
// behind a vertical tab is still a key.
Patterns::Patterns()
    : nonIdentRe("[^A-Za-z0-9_]"),
      tunnelNameRe("^[A-Za-z0-9_=+.-]{1,15}$"),
      hookRe(R"((?i)^[\s\v]*(PreUp|PostUp|PreDown|PostDown|SaveConfig)[\s\v]*=)"),
      appFilterRe(R"((?i)^[\s\v]*(IncludedApplications|ExcludedApplications)[\s\v]*=)"),
      dnsRe(R"((?i)^[\s\v]*DNS[\s\v]*=)"),
      endpointRe(R"((?i)^\s*Endpoint\s*=\s*(\S+)\s*$)"),
      publicKeyRe(R"((?i)^\s*PublicKey\s*=\s*(\S+)\s*$)"),
      hostnameRe(
          R"(^([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$)"),
      linkDNSRe(R"(^Link \d+ \(([^)]+)\):\s*(.*)$)") {}

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

}  // namespace qorvin
