#pragma once
// Fixed values of the whole program. The service reads no option, environment
// variable or configuration file: these are the only paths and names it uses.
#include <cstdint>

namespace qorvin {

inline constexpr const char* version = "20261005.0001";
inline constexpr const char* toolPath = "/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* runDir = "/run/marrowfin-connect";
inline constexpr const char* tunnelsDir = "/var/lib/marrowfin-connect/tunnels";
inline constexpr const char* socketPath = "/run/marrowfin-connect/manager.sock";
inline constexpr const char* resolvConfPath = "/etc/resolv.conf";
inline constexpr const char* polkitAction = "marrowfin.connect.control";

// Firewall mark carried by the service's own outside DNS queries; the DNS
// lock's ruleset lets packets with this mark through.
inline constexpr uint32_t dnsMark = 0x4d46c0de;

}  // namespace qorvin
