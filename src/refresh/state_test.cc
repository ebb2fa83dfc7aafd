/*
 * Checks that markUp and markDown change only the named tunnel's entries. markUp stores a current
 * instant in upSince and drops lastRefresh, markDown drops both, and other tunnels keep what they
 * had.
 */
#include "refresh/state.h"

#include <gtest/gtest.h>

namespace qorvin {
namespace {

TEST(TrackingStateTest, MarkUpStartsTheClockAfresh) {
  TrackingState st;
  Instant old = Instant::fromUnixSeconds(1000);
  old.mono = 5;
  st.upSince["wg0"] = old;
  st.lastRefresh["wg0"] = old;
  st.upSince["other"] = old;
  st.lastRefresh["other"] = old;

  // The two checks below place the stored instant between readings taken just before and just
  // after the call.
  Instant before = Instant::now();
  st.markUp("wg0");
  Instant after = Instant::now();

  ASSERT_EQ(st.upSince.count("wg0"), 1u);
  const Instant& up = st.upSince["wg0"];
  ASSERT_TRUE(up.mono.has_value());
  EXPECT_GE(since(up, before), 0);
  EXPECT_GE(since(after, up), 0);
  EXPECT_EQ(st.lastRefresh.count("wg0"), 0u);
  // Other tunnels keep their entries.
  EXPECT_EQ(st.upSince["other"], old);
  EXPECT_EQ(st.lastRefresh["other"], old);
}

TEST(TrackingStateTest, MarkDownForgetsBothEntries) {
  TrackingState st;
  st.markUp("wg0");
  // A lastRefresh entry for wg0 shows that markDown removes that map's entry as well.
  st.lastRefresh["wg0"] = Instant::now();
  st.markUp("wg1");
  st.markDown("wg0");
  EXPECT_EQ(st.upSince.count("wg0"), 0u);
  EXPECT_EQ(st.lastRefresh.count("wg0"), 0u);
  EXPECT_EQ(st.upSince.count("wg1"), 1u);

  // A name without entries changes nothing.
  st.markDown("never");
  EXPECT_EQ(st.upSince.size(), 1u);
  EXPECT_TRUE(st.lastRefresh.empty());
}

}  // namespace
}  // namespace qorvin
