#include "control/authorize.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/files.h"
#include "core/runner.h"
#include "core/text.h"

namespace qorvin {
namespace {

// An unsigned decimal 64-bit number: ASCII digits only, no sign, no blanks.
StartTime parseUnsigned(std::string_view s) {
  const std::string prefix = "strconv.ParseUint: parsing " + quoted(s) + ": ";
  if (s.empty()) return {0, prefix + "invalid syntax"};
  for (char c : s) {
    if (c < '0' || c > '9') return {0, prefix + "invalid syntax"};
  }
  uint64_t n = 0;
  for (char c : s) {
    unsigned d = unsigned(c - '0');
    if (n > (UINT64_MAX - d) / 10) return {0, prefix + "value out of range"};
    n = n * 10 + d;
  }
  return {n, std::nullopt};
}

}  // namespace

StartTime parseStartTime(std::string_view stat) {
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return {0, "bad stat"};
  // The first piece after the command name is field 3, so field 22 is the
  // 20th piece.
  std::vector<std::string_view> pieces = fields(stat.substr(close + 1));
  if (pieces.size() < 20) return {0, "bad stat"};
  return parseUnsigned(pieces[19]);
}

StartTime processStartTime(int32_t pid) {
  std::string text;
  if (Error err = readFile("/proc/" + std::to_string(pid) + "/stat", text)) return {0, err};
  return parseStartTime(text);
}

Error authorized(const credentials& caller) {
  if (caller.uid == 0) return std::nullopt;

  StartTime start = processStartTime(caller.pid);
  if (start.error) return "cannot identify caller: " + *start.error;

  const std::string process =
      std::to_string(caller.pid) + "," + std::to_string(start.ticks) + "," + std::to_string(caller.uid);
  CommandResult r =
      runInherit("pkcheck", {"--action-id", polkitAction, "--process", process, "--allow-user-interaction"});
  if (r.ok()) return std::nullopt;

  // The reason is what pkcheck said; the runner's own text only when it said
  // nothing (not found, failed to start, silent refusal).
  std::string reason(trim(r.output));
  if (reason.empty()) reason = *r.error;
  return "not authorized: " + firstLine(reason);
}

}  // namespace qorvin
