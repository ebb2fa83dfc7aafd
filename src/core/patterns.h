#pragma once
// The program's nine regular expressions, compiled once at program start
// (main calls patterns() before it looks at the command line) and read-only
// afterwards. Each holds its own "^"/"$" anchors; match them with
// RE2::PartialMatch.
#include <re2/re2.h>

namespace qorvin {

struct Patterns {
  RE2 nonIdentRe;    // a character that may not stand in an nftables name
  RE2 tunnelNameRe;  // a valid tunnel name
  RE2 hookRe;        // a line whose key runs a command
  RE2 appFilterRe;   // an application-filter line
  RE2 dnsRe;         // a DNS line
  RE2 endpointRe;    // an Endpoint line; capture 1 is the value
  RE2 publicKeyRe;   // a PublicKey line; capture 1 is the key
  RE2 hostnameRe;    // a DNS host name
  RE2 linkDNSRe;     // a per-link line of `resolvectl dns`

  Patterns();
};

const Patterns& patterns();

}  // namespace qorvin
