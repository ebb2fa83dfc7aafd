#pragma once
// The only mutable state the service's tasks share: since when each tunnel
// has been up, when the refresher last re-resolved it, and the snapshot of
// the system's own name servers. main owns one TrackingState and hands it to
// tunnel management and the refresher; tests make their own.
//
// stateMu guards the three members below it. Whoever touches them takes
// stateMu for the map or list operation only, never while a tool runs, a
// file is read or a name is resolved, and never calls another holder while
// holding it.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/instant.h"
#include "core/ipaddr.h"

namespace qorvin {

class TrackingState {
 public:
  std::mutex stateMu;

  // Tunnel name -> the instant `up` last brought it up, or the pass instant
  // of the refresh pass that first found it running without an entry.
  std::map<std::string, Instant> upSince;
  // Tunnel name -> the instant of the last refresh pass that found it due.
  // No entry: not since the tunnel last came up (read as the zero instant).
  std::map<std::string, Instant> lastRefresh;
  // Non-loopback name servers of resolv.conf from the last snapshot that
  // found any while no managed tunnel was up. Only ever replaced as a whole
  // by a non-empty list; readers copy it.
  std::vector<IpAddr> savedResolvers;

  // The tunnel came up through the service: its staleness clock starts now.
  void markUp(const std::string& name);
  // The tunnel went down through the service: forget both entries.
  void markDown(const std::string& name);
};

}  // namespace qorvin
