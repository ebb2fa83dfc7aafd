#pragma once
// The store of managed tunnels: one file per tunnel in the tunnels directory,
// and the list of managed tunnels whose WireGuard interface exists.
#include <string>
#include <string_view>
#include <vector>

namespace qorvin {

// Whether name is a valid tunnel name (1 to 15 of A-Z a-z 0-9 _ = + . -).
bool validTunnelName(std::string_view name);

// The stored file of a tunnel: tunnelsDir/NAME.conf.
std::string confPath(const std::string& tunnelsDir, const std::string& name);

// The machine's WireGuard interfaces, as `wg show interfaces` lists them;
// empty when wg fails.
std::vector<std::string> wgInterfaces();

// The managed tunnels that are up: the WireGuard interfaces that have a
// stored file, in the order wg lists them. Never fails.
std::vector<std::string> running(const std::string& tunnelsDir);

}  // namespace qorvin
