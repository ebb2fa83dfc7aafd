#pragma once
// One exchange with the service: connect to its socket, send one request
// line, read the reply to the end of the stream.
#include <string>
#include <string_view>

namespace qorvin::ctl {

enum class Failure {
  none,
  notRunning,  // no socket at the path, or nothing listening on it
  permission,  // the socket or its folder may not be used by this user
  noReply,     // connected, but the service closed without answering
  io,          // any other failure of the socket
};

struct Exchange {
  std::string reply;   // everything the service sent
  Failure failure = Failure::none;
  std::string detail;  // the system's error text, for failures
};

Exchange roundTrip(const std::string& socketPath, std::string_view request);

}  // namespace qorvin::ctl
