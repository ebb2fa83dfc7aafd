// The client's reply reader, and both directions of the protocol between
// client and service: a reply the service writes reads back in the client
// as the same record, and a request the client writes reads back in the
// service as the same op, name and config (invalid UTF-8 repaired).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "check.h"
#include "control/codec.h"
#include "core/utf8.h"
#include "ctl/reply.h"

namespace {

void serviceToClient(FuzzedDataProvider& in) {
  qorvin::response r;
  r.OK = in.ConsumeBool();
  r.Error = in.ConsumeRandomLengthString(256);
  r.Warning = in.ConsumeRandomLengthString(256);
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    r.Running.push_back(in.ConsumeRandomLengthString(32));
  }
  r.Version = in.ConsumeRandomLengthString(32);
  r.Rx = in.ConsumeIntegral<uint64_t>();
  r.Tx = in.ConsumeIntegral<uint64_t>();
  r.Handshake = in.ConsumeIntegral<int64_t>();

  auto got = qorvin::ctl::parseReply(qorvin::encodeResponse(r));
  FUZZ_CHECK(got.has_value());
  FUZZ_CHECK(got->ok == r.OK);
  FUZZ_CHECK(got->error == qorvin::validUtf8(r.Error));
  FUZZ_CHECK(got->warning == qorvin::validUtf8(r.Warning));
  FUZZ_CHECK(got->version == qorvin::validUtf8(r.Version));
  FUZZ_CHECK(got->running.size() == r.Running.size());
  for (size_t i = 0; i < r.Running.size(); ++i) {
    FUZZ_CHECK(got->running[i] == qorvin::validUtf8(r.Running[i]));
  }
  FUZZ_CHECK(got->rx == r.Rx);
  FUZZ_CHECK(got->tx == r.Tx);
  FUZZ_CHECK(got->handshake == r.Handshake);
}

void clientToService(FuzzedDataProvider& in) {
  std::string op = in.ConsumeRandomLengthString(32);
  std::string name = in.ConsumeRandomLengthString(32);
  std::string config = in.ConsumeRandomLengthString(1024);
  auto got = qorvin::decodeRequest(qorvin::ctl::encodeRequest(op, name, config));
  FUZZ_CHECK(got.has_value());
  FUZZ_CHECK(got->Op == qorvin::validUtf8(op));
  FUZZ_CHECK(got->Name == qorvin::validUtf8(name));
  FUZZ_CHECK(got->Config == qorvin::validUtf8(config));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Whatever the line, the reader answers without failing.
  (void)qorvin::ctl::parseReply(fuzz::text(data, size));

  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    serviceToClient(in);
  } else {
    clientToService(in);
  }
  return 0;
}
