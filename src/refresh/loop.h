#pragma once
// Keeping host-name peer endpoints reachable: every 15 seconds, tunnels whose
// handshake has gone stale get their host-name peers resolved again through
// the uplink, and a peer whose address is no longer among the answers is
// moved to a new one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/instant.h"
#include "core/ipaddr.h"

namespace qorvin {

class TrackingState;

inline constexpr int64_t refreshPeriod = 15'000'000'000;   // ns
inline constexpr int64_t staleAfter = 180'000'000'000;     // ns, to be exceeded
inline constexpr int64_t refreshSpacing = 60'000'000'000;  // ns, to be reached

// How a pass resolves a host name outside the tunnels; tests substitute it.
using Resolver = std::function<std::vector<IpAddr>(const std::string& host, const std::string& device,
                                                   const std::vector<IpAddr>& resolvers)>;

// Whether a tunnel is to be re-resolved now.
bool due(const Instant& latestHandshake, const Instant& upSince, const Instant& lastRefresh,
         const Instant& now);

// The address a peer is to have: the current one when it is among the
// candidates, else the first IPv4 candidate, else the first candidate.
std::optional<IpAddr> choose(const IpAddr& current, const std::vector<IpAddr>& candidates);

// The endpoint argument of `wg set`: a.b.c.d:port or [v6%zone]:port.
std::string endpointText(const IpAddr& addr, int port);

// One pass; `now` is used for every decision and stamp of the pass.
void refreshOnce(const std::string& tunnelsDir, TrackingState& state, const Instant& now,
                 const Resolver& resolve);

// Runs a pass every 15 seconds for ever. Ticks that fall due while a pass
// runs are dropped, never queued.
[[noreturn]] void refreshLoop(const std::string& tunnelsDir, TrackingState& state);

}  // namespace qorvin
