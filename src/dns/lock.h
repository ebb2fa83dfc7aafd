#pragma once
// The DNS lock of a tunnel whose configuration names DNS servers: the system
// resolver routes every domain to the tunnel's link, and a per-tunnel
// nftables table lets DNS traffic (TCP and UDP to ports 53 and 853) leave only
// through the tunnel to the tunnel's own servers. Loopback traffic and the
// service's own outside queries (root sockets carrying dnsMark) pass too.
#include <string>
#include <string_view>
#include <vector>

#include "core/ipaddr.h"

namespace qorvin {

// The DNS settings of a configuration, in the order of appearance over all
// its DNS lines.
struct DnsSettings {
  std::vector<IpAddr> servers;       // pieces that parse as addresses, zone kept
  std::vector<std::string> domains;  // every other non-empty piece, trimmed
};

// Reads the DNS lines of a configuration text, of every section.
DnsSettings dnsLine(std::string_view config);

// "marrowfin_dns_" plus the tunnel name with every character other than an
// ASCII letter, digit or "_" replaced by "_".
std::string nftTable(const std::string& tunnelName);

// The nftables ruleset of the lock, to be read by `nft -f -`; empty when
// there is no server.
std::string nftRules(const std::string& tunnelName, const std::vector<IpAddr>& servers);

// Confines the tunnel's DNS when the configuration names DNS servers. Returns
// a warning text, empty when there is nothing to report; never fails.
std::string lockDNS(const std::string& name, std::string_view config);

// Removes the tunnel's table; every failure is silent.
void unlockDNS(const std::string& name);

}  // namespace qorvin
