// The control protocol's request reader, and the escaping of the reply
// writer: every string the writer escapes must read back as the same text
// (invalid UTF-8 repaired), and every reply must be one well-formed line.
#include <string>

#include "check.h"
#include "control/codec.h"
#include "core/utf8.h"

namespace {

using qorvin::decodeRequest;
using qorvin::encodeResponse;
using qorvin::response;

// The JSON string the reply writer makes of s.
std::string escaped(const std::string& s) {
  response r;
  r.Error = s.empty() ? std::string("x") : s;
  std::string line = encodeResponse(r);
  constexpr std::string_view head = "{\"ok\":false,\"error\":";
  FUZZ_CHECK(line.starts_with(head) && line.ends_with("}\n"));
  std::string json = line.substr(head.size(), line.size() - head.size() - 2);
  return s.empty() ? std::string("\"\"") : json;
}

// s written by the reply writer and read back by the request reader.
void roundTrip(const std::string& s) {
  std::string json = escaped(s);
  FUZZ_CHECK(json.find('\n') == std::string::npos);
  auto back = decodeRequest("{\"op\":" + json + ",\"NAME\":" + json + "}\n");
  FUZZ_CHECK(back.has_value());
  std::string want = qorvin::validUtf8(s);
  FUZZ_CHECK(back->Op == want);
  FUZZ_CHECK(back->Name == want);
  FUZZ_CHECK(back->Config.empty());
}

// A whole reply: one line, valid UTF-8, readable as a JSON object.
void checkReply(const response& r) {
  std::string line = encodeResponse(r);
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
  FUZZ_CHECK(qorvin::validUtf8(line) == line);
  // The reader skips members it does not know, checking their syntax.
  auto back = decodeRequest(line);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->Op.empty() && back->Name.empty() && back->Config.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  roundTrip(std::string(in));

  auto req = decodeRequest(in);
  if (!req) return 0;
  // Decoded strings are valid UTF-8 already, so they come back unchanged.
  FUZZ_CHECK(qorvin::validUtf8(req->Op) == req->Op);
  FUZZ_CHECK(qorvin::validUtf8(req->Name) == req->Name);
  FUZZ_CHECK(qorvin::validUtf8(req->Config) == req->Config);
  roundTrip(req->Op);
  roundTrip(req->Name);
  roundTrip(req->Config);

  response r;
  r.OK = !req->Op.empty();
  r.Error = req->Op;
  r.Warning = req->Name;
  if (!req->Config.empty()) r.Running = {req->Config, req->Name, req->Op};
  r.Version = req->Config;
  r.Rx = size;
  r.Tx = uint64_t(0) - size;
  r.Handshake = -int64_t(size);
  checkReply(r);
  return 0;
}
