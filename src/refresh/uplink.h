#pragma once
// The physical uplink, the device of the IPv4 default route in the main
// routing table, and name servers that can be asked over it: the resolver's
// per-link servers for the device when it names any, otherwise the snapshot
// of resolv.conf taken while no managed tunnel was up.
#include <string>
#include <string_view>
#include <vector>

#include "core/constants.h"
#include "core/ipaddr.h"
#include "refresh/state.h"

namespace qorvin {

// The non-loopback servers of the "nameserver" lines of a resolv.conf text,
// in order, zones kept, duplicates kept.
std::vector<IpAddr> parseResolvConf(std::string_view text);

// The word after the first "dev" in the output of
// `ip -4 route show table main default`; empty when there is none.
std::string defaultDev(std::string_view routeOutput);

// The non-loopback servers that `resolvectl dns` lists for the link named
// exactly `device`, in order, each without its "%zone".
std::vector<IpAddr> linkResolvers(std::string_view resolvectlDns, const std::string& device);

// Replaces state.savedResolvers with the servers of resolvConf, but only
// while no managed tunnel is up and when the file names at least one usable
// server; otherwise the earlier snapshot stays.
void snapshotResolvers(TrackingState& state, const std::string& tunnelsDir,
                       const std::string& resolvConf = resolvConfPath);

struct Uplink {
  std::string device;              // empty: no uplink
  std::vector<IpAddr> resolvers;   // may be empty even with a device
};

// The uplink and its resolvers. runningTunnels are the managed tunnels that
// are up: a default route through one of them means there is no uplink to use.
Uplink physicalLink(TrackingState& state, const std::vector<std::string>& runningTunnels);

}  // namespace qorvin
