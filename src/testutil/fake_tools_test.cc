#include "testutil/fake_tools.h"

#include <gtest/gtest.h>

#include "core/runner.h"

namespace qorvin::testutil {
namespace {

// A fake that closes its input unread, fed more than a pipe holds: the
// runner's next write fails with EPIPE, which must not end the test process
// (tests of up and of the DNS lock feed failing fakes that do not read; they
// died of SIGPIPE now and then, whenever the fake was quick enough).
TEST(FakePath, ToolThatIgnoresItsInputDoesNotKillTheTest) {
  FakePath tools;
  ASSERT_TRUE(tools.add("deaf", "exec 0<&-; sleep 0.2; echo gone; exit 3"));
  CommandResult r = runStdin(std::string(1 << 20, 'x'), "deaf", {});
  EXPECT_TRUE(r.error.has_value());
  EXPECT_EQ(r.output, "gone\n");
}

}  // namespace
}  // namespace qorvin::testutil
