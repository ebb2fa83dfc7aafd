#pragma once
// The client's side of the control protocol: the request line it sends and a
// reader for the one reply line the service answers with.
//
// The reader is separate from the service's codec because it reads the other
// record: it accepts any JSON object, takes the members it knows and skips
// the rest, so a newer service that adds members still works with this client.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvin::ctl {

// What the service answered. Members it did not send keep their zero value.
struct Reply {
  bool ok = false;
  std::string error;
  std::string warning;
  std::vector<std::string> running;
  std::string version;
  uint64_t rx = 0;
  uint64_t tx = 0;
  int64_t handshake = 0;  // milliseconds since the Unix epoch, 0 for none
};

// Reads one reply line (with or without its "\n"). nullopt when the line is
// not one JSON object, or when a known member has the wrong type or range.
std::optional<Reply> parseReply(std::string_view line);

// The request line for op, with name and config when they are not empty,
// ended by "\n". Bytes of config that are not valid UTF-8 are sent as they
// are: the service repairs them.
std::string encodeRequest(std::string_view op, std::string_view name, std::string_view config);

}  // namespace qorvin::ctl
