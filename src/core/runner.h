#pragma once
// Running the machine's own tools as child processes.
//
// Every child starts with an empty signal mask and default signal
// dispositions, sees none of the service's descriptors (all are close-on-exec),
// and writes standard output and standard error into one pipe, so the capture
// keeps the order the tool wrote in. The runner reads the capture to end of
// file and reaps the child before it returns. There is no time-out.
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace qorvin {

struct CommandResult {
  std::string output;  // stdout and stderr together, byte for byte
  Error error;         // set when the tool was not found, failed to start,
                       // exited non-zero or was ended by a signal
  bool ok() const { return !error; }
};

// The full path of an executable named `name` on the process PATH, or nothing.
std::optional<std::string> findProgram(const std::string& name);

// Whether `name` is an executable on the process PATH. Nothing is run.
bool lookPath(const std::string& name);

// Runs a tool with standard input from /dev/null and exactly two environment
// entries: PATH=/usr/sbin:/usr/bin:/sbin:/bin and LC_ALL=C.
CommandResult run(const std::string& name, const std::vector<std::string>& args);

// Runs a tool that reads `input` on standard input; the child inherits the
// service's environment. A tool that exits before reading everything is no
// error of its own: the result depends on its exit alone.
CommandResult runStdin(const std::string& input, const std::string& name,
                       const std::vector<std::string>& args);

// Runs a tool with standard input from /dev/null and the service's own
// environment (pkcheck is run this way).
CommandResult runInherit(const std::string& name, const std::vector<std::string>& args);

}  // namespace qorvin
