/*
 * Parses the client's argument list into a Command and renders the standard output for a reply the
 * service accepted. parseCommand sorts arguments into options and operands in one pass, then
 * checks the operand count against the command word. renderSuccess only formats, taking byte
 * counts and handshake ages from the units helpers.
 */
#include "ctl/command.h"

#include "ctl/units.h"

namespace qorvin::ctl {

const char* const usageText =
    "usage: qorvinctl [--raw] [--no-ask-password] COMMAND\n"
    "commands:\n"
    "  up NAME [FILE|-]   bring tunnel NAME up from a WireGuard configuration\n"
    "                     (FILE, or standard input for - or no FILE)\n"
    "  down NAME          take tunnel NAME down and forget it\n"
    "  list               the managed tunnels that are up\n"
    "  stats NAME         traffic and latest handshake of tunnel NAME\n"
    "  ping               the service's version\n"
    "options:\n"
    "  --raw              print the service's reply line as it is\n"
    "  --no-ask-password  do not start a password prompt on this terminal\n"
    "  -h, --help         this text\n";

std::optional<Command> parseCommand(const std::vector<std::string>& args, std::string& error) {
  Command cmd;
  std::vector<std::string> operands;
  // Cleared by the first "--"; a later "--" is then kept as an operand.
  bool options = true;
  for (const std::string& a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && a.size() > 1 && a[0] == '-') {
      if (a == "--raw") cmd.raw = true;
      else if (a == "--no-ask-password") cmd.askPassword = false;
      else if (a == "-h" || a == "--help") cmd.help = true;
      else {
        error = "unknown option " + a;
        return std::nullopt;
      }
    } else {
      operands.push_back(a);
    }
  }
  // Help is returned before the command word is checked, so "--help start" still succeeds.
  if (cmd.help) return cmd;
  if (operands.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  cmd.op = operands[0];
  size_t want;  // operands after the command word
  size_t optional = 0;
  if (cmd.op == "up") {
    want = 1;
    optional = 1;
  } else if (cmd.op == "down" || cmd.op == "stats") {
    want = 1;
  } else if (cmd.op == "list" || cmd.op == "ping") {
    want = 0;
  } else {
    error = "unknown command " + cmd.op;
    return std::nullopt;
  }
  // operands is not empty here, so this cannot wrap; it counts the operands after the command
  // word.
  size_t got = operands.size() - 1;
  // up takes one or two operands (name, then file), down and stats exactly one, list and ping
  // none. For "up a b c", got is 3 against a maximum of 2.
  if (got < want || got > want + optional) {
    error = cmd.op + (got < want ? ": missing tunnel name" : ": too many arguments");
    return std::nullopt;
  }
  if (want > 0) cmd.name = operands[1];
  if (got > want) cmd.file = operands[2];
  return cmd;
}

std::string renderSuccess(const Command& cmd, const Reply& reply, int64_t nowMs) {
  if (cmd.op == "up") return cmd.name + " is up\n";
  if (cmd.op == "down") return cmd.name + " is down\n";
  if (cmd.op == "ping") return "service version " + reply.version + "\n";
  if (cmd.op == "list") {
    std::string out;
    for (const std::string& name : reply.running) out += name + "\n";
    return out;
  }
  if (cmd.op == "stats") {
    auto bytes = [](uint64_t n) {
      std::string s = humanBytes(n);
      if (n >= 1024) s += " (" + std::to_string(n) + " bytes)";
      return s;
    };
    return "tunnel:         " + cmd.name + "\n" +
           "received:       " + bytes(reply.rx) + "\n" +
           "sent:           " + bytes(reply.tx) + "\n" +
           "last handshake: " + handshakeAge(reply.handshake, nowMs) + "\n";
  }
  // Reached for any op not listed above; the output is then empty.
  return {};
}

}  // namespace qorvin::ctl
