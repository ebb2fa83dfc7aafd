#pragma once
// The two records of the control protocol and their JSON line forms.
//
// The reader is written by hand rather than taken from a library because the
// protocol fixes details that general readers differ on: keys match the
// field names exactly or, failing that, without regard to ASCII letter case;
// a later member overwrites an earlier one; a string member may be null;
// invalid UTF-8 in strings becomes U+FFFD. It also never recurses, so a line
// of deeply nested brackets from a hostile client cannot exhaust the stack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvin {

// One client request. An absent member leaves its field empty.
struct request {
  std::string Op;      // "op"
  std::string Name;    // "name"
  std::string Config;  // "config"
};

// One reply. Every member but "ok" is written only when it is set.
struct response {
  bool OK = false;                   // "ok", always written
  std::string Error;                 // "error"
  std::string Warning;               // "warning"
  std::vector<std::string> Running;  // "running", when non-empty
  std::string Version;               // "version"
  uint64_t Rx = 0;                   // "rx", when not 0
  uint64_t Tx = 0;                   // "tx", when not 0
  int64_t Handshake = 0;             // "handshake", when not 0
};

// Decodes one request line, which may end in "\n". The line must hold
// exactly one JSON value, with only JSON white space around it: an object,
// or null for an empty request. nullopt means the line is not a decodable
// request, which the client is told as "bad request".
std::optional<request> decodeRequest(std::string_view line);

// The compact JSON form of r, members in the order of the record, followed
// by exactly one "\n".
std::string encodeResponse(const response& r);

}  // namespace qorvin
