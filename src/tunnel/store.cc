/*
 * Maps tunnel names to stored files and finds which managed tunnels are up. running() takes the
 * interfaces that wgInterfaces() reads from wg and keeps those whose confPath exists under
 * tunnelsDir.
 */
#include "tunnel/store.h"

#include <sys/stat.h>

#include "core/patterns.h"
#include "core/runner.h"
#include "core/text.h"

namespace qorvin {

bool validTunnelName(std::string_view name) {
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), patterns().tunnelNameRe);
}

std::string confPath(const std::string& tunnelsDir, const std::string& name) {
  return tunnelsDir + "/" + name + ".conf";
}

std::vector<std::string> wgInterfaces() {
  CommandResult r = run("wg", {"show", "interfaces"});
  if (!r.ok()) return {};
  std::vector<std::string> names;
  // Output is split on white space, so each field becomes one name whatever separates them.
  for (std::string_view f : fields(r.output)) names.emplace_back(f);
  return names;
}

std::vector<std::string> running(const std::string& tunnelsDir) {
  std::vector<std::string> up;
  for (std::string& name : wgInterfaces()) {
    // A file that cannot be examined for any reason counts as absent.
    struct stat st;
    if (::stat(confPath(tunnelsDir, name).c_str(), &st) == 0) up.push_back(std::move(name));
  }
  return up;
}

}  // namespace qorvin
