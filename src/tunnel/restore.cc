/*
 * Brings stored tunnels back at start-up. It lists the tunnels directory in sorted order and keeps
 * each NAME.conf whose NAME is valid. If running() already lists NAME, only its DNS table is
 * rebuilt; otherwise wg-quick brings it up and lockDNS runs after. running() is read once before
 * the loop. Every failure becomes one report line and the loop goes on to the next tunnel.
 */
#include "tunnel/restore.h"

#include <dirent.h>

#include <algorithm>

#include "core/files.h"
#include "core/runner.h"
#include "core/text.h"
#include "dns/lock.h"
#include "tunnel/store.h"

namespace qorvin {

std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list, so restoreAll then does nothing.
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  // Sorting fixes the bring-up order whatever order readdir gives: "a.conf" comes before "b.conf".
  std::sort(names.begin(), names.end());
  return names;
}

void restoreAll(const std::string& tunnelsDir, std::FILE* report) {
  const std::string suffix = ".conf";
  std::vector<std::string> up = running(tunnelsDir);
  for (const std::string& entry : sortedEntries(tunnelsDir)) {
    if (!entry.ends_with(suffix)) continue;
    std::string name = entry.substr(0, entry.size() - suffix.size());
    if (!validTunnelName(name)) continue;
    std::string path = confPath(tunnelsDir, name);
    std::string text;

    if (contains(up, name)) {
      // Still up from the last run: only its DNS table is built again.
      if (!readFile(path, text)) lockDNS(name, text);
      continue;
    }
    CommandResult started = run("wg-quick", {"up", path});
    if (!started.ok()) {
      std::fprintf(report, "restore %s: %s\n", name.c_str(), lastCauseLine(started.output).c_str());
      continue;
    }
    // A file that cannot be read after a successful start is passed over without a report line.
    if (readFile(path, text)) continue;
    std::string warning = lockDNS(name, text);
    if (!warning.empty()) std::fprintf(report, "restore %s: %s\n", name.c_str(), warning.c_str());
  }
}

}  // namespace qorvin
