// The quarter-wave sine tables every level reads: the static table of order
// 10 and the tables built per record, against the double-precision sine.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fft/quarter_sine.h"
#include "tests/fft/fft_reference.h"

namespace vl {
namespace {

TEST(QuarterSine, StaticTableIsTheNearestFloatOfTheSine) {
  EXPECT_EQ(kQuarterSineTable10[0], 0.0f);
  EXPECT_EQ(kQuarterSineTable10[128], 0.70710677f);
  EXPECT_EQ(kQuarterSineTable10[256], 1.0f);
  for (int t = 0; t <= 256; ++t) {
    EXPECT_EQ(kQuarterSineTable10[t], static_cast<float>(std::sin(2.0 * test::kPi * t / 1024.0))) << t;
  }
}

TEST(QuarterSine, BuiltTablesFollowTheSine) {
  for (int32_t order : {6, 10, 13}) {
    const int64_t quarter = (int64_t{1} << order) / 4;
    std::vector<float> table(quarter + 1 + 8);
    float* end = BuildQuarterSineTable(order, table.data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(end) % 32, 0u);
    for (int64_t t = 0; t <= quarter; ++t) {
      const double want = std::sin(2.0 * test::kPi * t / static_cast<double>(quarter * 4));
      EXPECT_NEAR(table[t], want, 6e-8) << order << " " << t;
    }
  }
}

}  // namespace
}  // namespace vl
