#include "tunnel/updown.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/runner.h"
#include "core/text.h"
#include "dns/lock.h"
#include "refresh/state.h"
#include "refresh/uplink.h"
#include "tunnel/sanitize.h"
#include "tunnel/store.h"

namespace qorvin {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// wg-quick echoes every command it runs as "[#] ..."; after a failure its own
// clean-up comes last, so the cause is the last line that is not such an echo.
std::string wgQuickError(const CommandResult& r) { return "wg-quick: " + lastCauseLine(r.output); }

}  // namespace

UpResult up(const std::string& tunnelsDir, TrackingState& state, const std::string& name,
            const std::string& config) {
  if (!validTunnelName(name)) return {"", "invalid tunnel name"};
  snapshotResolvers(state, tunnelsDir);

  Sanitized clean = sanitize(config, lookPath("resolvconf"));
  if (clean.error) return {"", clean.error};

  std::string path = confPath(tunnelsDir, name);
  if (Error err = replaceFile(path, clean.text)) return {"", err};

  // An interface of this name is taken down first; it reads the new file.
  if (contains(running(tunnelsDir), name)) run("wg-quick", {"down", path});
  CommandResult started = run("wg-quick", {"up", path});
  if (!started.ok()) {
    unlink(path.c_str());
    return {"", wgQuickError(started)};
  }
  state.markUp(name);

  std::string warning = clean.warning;
  std::string lockWarning = lockDNS(name, clean.text);
  if (!lockWarning.empty()) {
    warning += "; " + lockWarning;
    if (warning.starts_with("; ")) warning.erase(0, 2);
  }
  return {warning, std::nullopt};
}

Error down(const std::string& tunnelsDir, TrackingState& state, const std::string& name) {
  std::string path = confPath(tunnelsDir, name);
  // Whatever the outcome, the service forgets the tunnel.
  struct CleanUp {
    TrackingState& state;
    const std::string& name;
    const std::string& path;
    ~CleanUp() {
      state.markDown(name);
      unlockDNS(name);
      unlink(path.c_str());
    }
  } cleanUp{state, name, path};

  if (!exists(path)) {
    if (contains(wgInterfaces(), name)) return "tunnel not managed by MARROWFIN Rodevez";
    return std::nullopt;
  }
  CommandResult stopped = run("wg-quick", {"down", path});
  if (stopped.ok()) return std::nullopt;
  // The stored file still exists here, so this asks whether the interface does.
  if (contains(running(tunnelsDir), name)) return wgQuickError(stopped);
  return std::nullopt;
}

}  // namespace qorvin
