// The traffic counters of `wg show NAME dump`: the totals are the sums (mod
// 2^64) of what each peer line gives alone, the handshake the latest one,
// in whole seconds and never negative.
#include <limits>
#include <string>

#include "check.h"
#include "core/text.h"
#include "tunnel/stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  qorvin::Traffic t = qorvin::parseDump(in);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  FUZZ_CHECK(t.handshake >= 0);
  FUZZ_CHECK(t.handshake % 1000 == 0 || t.handshake == kMax);

  auto lines = qorvin::splitLines(qorvin::trim(in));
  if (lines.size() > 64) return 0;  // keeps each run short
  uint64_t rx = 0, tx = 0;
  int64_t latest = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    qorvin::Traffic one = qorvin::parseDump("interface\n" + std::string(lines[i]));
    rx += one.rx;
    tx += one.tx;
    if (one.handshake > latest) latest = one.handshake;
  }
  FUZZ_CHECK(t.rx == rx);
  FUZZ_CHECK(t.tx == tx);
  FUZZ_CHECK(t.handshake == latest);
  return 0;
}
