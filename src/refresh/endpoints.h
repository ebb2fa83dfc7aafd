#pragma once
// The text functions of endpoint re-resolution: which peers of a stored
// configuration name their endpoint by host name, what WireGuard's dump says
// about each peer's current endpoint and the tunnel's latest handshake, and
// the address of a current endpoint. Pure functions of their text: what does
// not fit is left out, nothing fails.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/instant.h"
#include "core/ipaddr.h"

namespace qorvin {

// A peer endpoint given by host name.
struct named {
  std::string host;  // as written, without one trailing dot; 1 to 253 bytes
  int port = 0;      // 1 to 65535

  friend bool operator==(const named&, const named&) = default;
};

// Public key (as written) -> host-name endpoint, for every peer whose
// PublicKey line comes before a host-name Endpoint line in the same section.
std::map<std::string, named> namedPeers(std::string_view config);

// The host and port of an Endpoint value that is a host name with a port;
// nothing for an IP address, a bracketed address or anything malformed.
std::optional<named> namedEndpoint(std::string_view value);

// What `wg show NAME dump` says about the peers.
struct DumpPeers {
  std::map<std::string, std::string> endpoints;  // public key -> endpoint text
  Instant latest;  // latest handshake of any peer, wall clock only; zero: none
};

DumpPeers dumpPeers(std::string_view dump);

// The address of an "a.b.c.d:port" or "[v6%zone]:port" endpoint, an
// IPv4-mapped address unmapped; the invalid address for any other text.
IpAddr endpointAddr(std::string_view text);

}  // namespace qorvin
