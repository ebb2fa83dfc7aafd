/*
 * Every refreshPeriod on the monotonic clock, refreshLoop runs refreshOnce over the running
 * tunnels. A tunnel is kept only when its config has host-name peers and `wg show dump` succeeds;
 * due then decides whether it is stale. The due check and the lastRefresh stamp happen together
 * under state.stateMu, before any resolution, so a tunnel is stamped even when no uplink is found.
 * Each host-name peer is then resolved through the uplink, choose picks its address, and `wg set`
 * runs only when that address differs from the dumped one.
 */
#include "refresh/loop.h"

#include <time.h>

#include <mutex>

#include "core/files.h"
#include "core/runner.h"
#include "refresh/endpoints.h"
#include "refresh/resolve.h"
#include "refresh/state.h"
#include "refresh/uplink.h"
#include "tunnel/store.h"

namespace qorvin {

// Example: no handshake, up 181 s ago, never stamped. The 181 s exceed staleAfter, and the default
// stamp counts as at least refreshSpacing ago, so the tunnel is due. Up exactly 180 s ago, it is
// not.
bool due(const Instant& latestHandshake, const Instant& upSince, const Instant& lastRefresh,
         const Instant& now) {
  // A zero handshake (none yet) is never later than anything.
  const Instant& reference =
      !latestHandshake.isZero() && after(latestHandshake, upSince) ? latestHandshake : upSince;
  return since(now, reference) > staleAfter && since(now, lastRefresh) >= refreshSpacing;
}

std::optional<IpAddr> choose(const IpAddr& current, const std::vector<IpAddr>& candidates) {
  if (candidates.empty()) return std::nullopt;
  for (const IpAddr& c : candidates) {
    if (c == current) return current;
  }
  for (const IpAddr& c : candidates) {
    if (c.is4()) return c;
  }
  return candidates.front();
}

std::string endpointText(const IpAddr& addr, int port) {
  if (addr.is4()) return addr.toString() + ":" + std::to_string(port);
  return "[" + addr.toString() + "]:" + std::to_string(port);
}

void refreshOnce(const std::string& tunnelsDir, TrackingState& state, const Instant& now,
                 const Resolver& resolve) {
  std::vector<std::string> names = running(tunnelsDir);
  if (names.empty()) {
    snapshotResolvers(state, tunnelsDir);
    return;
  }
  for (const std::string& name : names) {
    std::string config;
    // A true result from readFile counts as failure here, and that tunnel is skipped for this
    // pass.
    if (readFile(confPath(tunnelsDir, name), config)) continue;
    auto peers = namedPeers(config);
    if (peers.empty()) continue;
    CommandResult dump = run("wg", {"show", name, "dump"});
    if (!dump.ok()) continue;
    DumpPeers current = dumpPeers(dump.output);

    {
      std::lock_guard lock(state.stateMu);
      // A tunnel met without an entry (restored at start-up) starts its
      // staleness clock now.
      Instant upSince = state.upSince.try_emplace(name, now).first->second;
      auto last = state.lastRefresh.find(name);
      Instant lastRefresh = last == state.lastRefresh.end() ? Instant{} : last->second;
      // The continue leaves the braces, so the lock is released before the next tunnel.
      if (!due(current.latest, upSince, lastRefresh, now)) continue;
      state.lastRefresh[name] = now;
    }

    Uplink uplink = physicalLink(state, names);
    if (uplink.device.empty() || uplink.resolvers.empty()) continue;
    for (const auto& [publicKey, endpoint] : peers) {
      auto it = current.endpoints.find(publicKey);
      IpAddr addr = endpointAddr(it == current.endpoints.end() ? "" : it->second);
      auto chosen = choose(addr, resolve(endpoint.host, uplink.device, uplink.resolvers));
      if (!chosen || *chosen == addr) continue;
      run("wg", {"set", name, "peer", publicKey, "endpoint", endpointText(*chosen, endpoint.port)});
    }
  }
}

namespace {

int64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void sleepUntil(int64_t deadlineNs) {
  timespec t{time_t(deadlineNs / 1'000'000'000), long(deadlineNs % 1'000'000'000)};
  // Retries after an interruption; with an absolute deadline, the wake time stays unchanged.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

}  // namespace

[[noreturn]] void refreshLoop(const std::string& tunnelsDir, TrackingState& state) {
  const Resolver resolve = resolveOutside;
  int64_t tick = monotonicNs() + refreshPeriod;
  for (;;) {
    sleepUntil(tick);
    // The pass instant is read now, not taken from the tick.
    refreshOnce(tunnelsDir, state, Instant::now(), resolve);
    int64_t now = monotonicNs();
    // Example: a pass starts at tick T and ends at T+40 s. The tick moves to T+15 s, then the
    // catch-up loop moves it to T+30 s, which has already passed, so the next pass starts at once
    // and T+15 s is dropped.
    tick += refreshPeriod;
    // Ticks that fell due during a long pass: one of them is kept and runs
    // at once, the others are dropped; the ticks keep their phase.
    while (tick + refreshPeriod <= now) tick += refreshPeriod;
  }
}

}  // namespace qorvin
