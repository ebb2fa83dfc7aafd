#pragma once
// A tunnel's traffic counters and latest handshake, read from the dump of
// `wg show NAME dump`.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qorvin {

struct Traffic {
  uint64_t rx = 0;        // bytes received, summed over the peers (mod 2^64)
  uint64_t tx = 0;        // bytes sent, summed over the peers (mod 2^64)
  int64_t handshake = 0;  // latest handshake of any peer, in milliseconds
                          // since the Unix epoch; 0 when none
};

struct TrafficResult {
  Traffic traffic;  // all zero on error
  Error error;
};

// Adds up the peer lines of a dump. The first line (the interface's own) is
// skipped, and so is any line of fewer than seven columns; a column that is
// not a number counts as 0, and one beyond its type's range as the nearest
// end. Never fails.
Traffic parseDump(std::string_view dump);

// Runs `wg show NAME dump` and parses it; "tunnel is not up" when the run
// fails for any reason. No stored file is looked for.
TrafficResult stats(const std::string& name);

}  // namespace qorvin
