#pragma once
// The client's command line and what it prints for each answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ctl/reply.h"

namespace qorvin::ctl {

struct Command {
  std::string op;      // "up", "down", "list", "stats", "ping"
  std::string name;    // tunnel name, for up, down and stats
  std::string file;    // configuration file for up; "-" or empty: standard input
  bool raw = false;    // print the reply line as it came
  bool askPassword = true;
  bool help = false;
};

// Parses the arguments after the program name. On a usage error, error is
// set to the message and the result is nullopt. Options may come anywhere
// before "--"; after it every argument is an operand, so a tunnel whose
// name begins with "-" can still be named.
std::optional<Command> parseCommand(const std::vector<std::string>& args, std::string& error);

extern const char* const usageText;

// What a successful reply prints on standard output for cmd, seen at nowMs
// (milliseconds since the Unix epoch).
std::string renderSuccess(const Command& cmd, const Reply& reply, int64_t nowMs);

}  // namespace qorvin::ctl
