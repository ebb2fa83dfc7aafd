#pragma once
// Resolution of a peer's host name outside the tunnels: the queries go
// straight to the uplink's resolvers, from sockets that carry dnsMark (so the
// DNS lock lets them through) and are bound to the uplink device (so they
// leave by the uplink and not by a tunnel).
#include <string>
#include <vector>

#include "core/ipaddr.h"

namespace qorvin {

// Asks each resolver in turn, port 53, until one answers with at least one
// address; gives that answer with IPv4-mapped addresses unmapped, or the
// empty list when none answers. Never fails otherwise.
//
// Each attempt has its own DNS client, limited to 5 seconds from its start.
// It asks DNS only (no hosts file, no search list: the host is absolute),
// for A and AAAA at once; one of the two failing is no error. The answer
// holds the A addresses first, then the AAAA addresses, each in the order of
// the server's reply. Every socket of the attempt, UDP and TCP, gets SO_MARK
// dnsMark and then SO_BINDTODEVICE `device` before it connects, and connects
// to the resolver's own address, the zone of a link-local one included.
std::vector<IpAddr> resolveOutside(const std::string& host, const std::string& device,
                                   const std::vector<IpAddr>& resolvers);

}  // namespace qorvin
