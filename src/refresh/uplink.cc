/*
 * Finds the device of the IPv4 default route and name servers to ask over it, by parsing the
 * output of ip and resolvectl and the text of resolv.conf. The three parsers only read their
 * input. snapshotResolvers and physicalLink run tools or read the file first, and take stateMu
 * only to assign or copy savedResolvers. physicalLink prefers resolvectl's servers for the device
 * and falls back to that snapshot.
 */
#include "refresh/uplink.h"

#include <mutex>

#include "core/files.h"
#include "core/patterns.h"
#include "core/runner.h"
#include "core/text.h"
#include "tunnel/store.h"

namespace qorvin {

std::vector<IpAddr> parseResolvConf(std::string_view text) {
  std::vector<IpAddr> servers;
  for (std::string_view line : splitLines(text)) {
    auto words = fields(line);
    // The key is compared exactly, so commented-out lines and other letter cases are skipped;
    // words after the address are ignored.
    if (words.size() < 2 || words[0] != "nameserver") continue;
    auto ip = IpAddr::parse(words[1]);
    if (ip && !ip->isLoopback()) servers.push_back(*ip);
  }
  return servers;
}

std::string defaultDev(std::string_view routeOutput) {
  auto words = fields(routeOutput);
  // Stopping one word short keeps a trailing dev from reading past the end; fields splits across
  // lines, so the device may sit on the next line.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "dev") return std::string(words[i + 1]);
  }
  return "";
}

std::vector<IpAddr> linkResolvers(std::string_view resolvectlDns, const std::string& device) {
  std::vector<IpAddr> servers;
  for (std::string_view raw : splitLines(resolvectlDns)) {
    std::string_view line = trim(raw);
    std::string link, list;
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), patterns().linkDNSRe, &link,
                           &list)) {
      continue;
    }
    if (link != device) continue;
    for (std::string_view word : fields(list)) {
      // The link is known, so a zone adds nothing; resolvectl prints one for
      // link-local servers.
      auto ip = IpAddr::parse(word.substr(0, word.find('%')));
      if (ip && !ip->isLoopback()) servers.push_back(*ip);
    }
  }
  return servers;
}

void snapshotResolvers(TrackingState& state, const std::string& tunnelsDir,
                       const std::string& resolvConf) {
  // With a managed tunnel up, resolv.conf may name the tunnel's servers.
  if (!running(tunnelsDir).empty()) return;
  std::string text;
  // A failed read returns here, so the earlier snapshot stays.
  if (readFile(resolvConf, text)) return;
  std::vector<IpAddr> servers = parseResolvConf(text);
  if (servers.empty()) return;
  std::lock_guard<std::mutex> lock(state.stateMu);
  state.savedResolvers = std::move(servers);
}

Uplink physicalLink(TrackingState& state, const std::vector<std::string>& runningTunnels) {
  // Whatever ip printed is scanned, also when it failed.
  std::string dev = defaultDev(run("ip", {"-4", "route", "show", "table", "main", "default"}).output);
  // A default route through a managed tunnel that is up gives no uplink at all, with no resolvers
  // either.
  if (dev.empty() || contains(runningTunnels, dev)) return {};

  Uplink up{dev, {}};
  if (lookPath("resolvectl")) {
    CommandResult r = run("resolvectl", {"dns"});
    // The output of a failed resolvectl is dropped, even when it lists the device.
    if (r.ok()) up.resolvers = linkResolvers(r.output, dev);
  }
  if (up.resolvers.empty()) {
    std::lock_guard<std::mutex> lock(state.stateMu);
    // The list is copied under the lock, so a later snapshot does not change what the caller
    // holds.
    up.resolvers = state.savedResolvers;
  }
  return up;
}

}  // namespace qorvin
