#pragma once
// Authorization of the callers that change tunnels: root at once, anyone
// else when polkit allows the service's action for the calling process.
#include <cstdint>
#include <string_view>

#include "control/credentials.h"
#include "core/error.h"

namespace qorvin {

struct StartTime {
  uint64_t ticks = 0;  // clock ticks after boot; 0 on error
  Error error;
};

// The start time of a process: field 22 of /proc/PID/stat. Naming a process
// by id and start time keeps a later process with the same id from passing
// for it.
StartTime processStartTime(int32_t pid);

// The start time in the text of a stat file. The command name (field 2) may
// hold blanks and parentheses, so the fields are counted after the last ")".
StartTime parseStartTime(std::string_view stat);

// No error when the caller may change tunnels. Root passes without anything
// being read or run; anyone else is named to pkcheck by process id, start
// time and user id, and passes when pkcheck exits with status 0. Every call
// asks again: nothing is cached.
Error authorized(const credentials& caller);

}  // namespace qorvin
