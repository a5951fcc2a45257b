// The dot-product filter gives, output for output, the bits of the running
// level's DotProduct, for every placement of the taps and the line against
// 16-byte boundaries, tap counts on both sides of the tuned rules' limits and
// output counts that leave partial groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/dot_filter.h"
#include "primitives/aligned_alloc.h"
#include "primitives/processor_level.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

class DotProductFilterAtLevel : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    saved_ = CurrentProcessorLevel();
    const int32_t level = GetParam();
    if ((level == 1 && HasSse3() == 0) || (level == 2 && HasSsse3() == 0)) GTEST_SKIP() << "level " << level;
    constexpr int32_t kCode[] = {0, kTypeSse3, kTypeSsse3};
    ASSERT_EQ(SetProcessorLevelFromCode(kCode[level]), 0);
  }
  void TearDown() override { ProcessorLevel.store(saved_, std::memory_order_relaxed); }

 private:
  int32_t saved_ = 0;
};

TEST_P(DotProductFilterAtLevel, EveryOutputIsTheLevelsDotProduct) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(-3000.0f, 3000.0f);
  // 32-byte aligned blocks, so each offset below is a known phase.
  float* tapBlock = static_cast<float*>(AlignedMalloc(4 * (300 + 8)));
  float* lineBlock = static_cast<float*>(AlignedMalloc(4 * (1200 + 8)));
  ASSERT_NE(tapBlock, nullptr);
  ASSERT_NE(lineBlock, nullptr);
  for (int32_t i = 0; i < 308; ++i)
    tapBlock[i] = u(rng);
  for (int32_t i = 0; i < 1208; ++i)
    lineBlock[i] = u(rng);

  struct Shape {
    int32_t taps;
    int32_t count;
  };
  const Shape shapes[] = {{128, 480}, {16, 40}, {17, 33},   {27, 21},   {31, 5},  {33, 160},
                          {129, 97},  {8, 30},  {256, 700}, {128, 143}, {64, 255}};
  int32_t checked = 0;
  for (const Shape& sh : shapes) {
    for (int32_t tapOffset = 0; tapOffset < 4; ++tapOffset) {
      for (int32_t lineOffset = 0; lineOffset < 4; ++lineOffset) {
        const float* taps = tapBlock + tapOffset;
        const float* line = lineBlock + lineOffset;
        std::vector<float> got(static_cast<size_t>(sh.count), -1.0f);
        DotProductFilter(taps, sh.taps, line, got.data(), sh.count);
        for (int32_t j = 0; j < sh.count; ++j) {
          float want = 0.0f;
          ASSERT_EQ(DotProduct(taps, line + j, sh.taps, &want), 0);
          uint32_t a = 0;
          uint32_t b = 0;
          std::memcpy(&a, &got[j], 4);
          std::memcpy(&b, &want, 4);
          ASSERT_EQ(a, b) << "taps " << sh.taps << " count " << sh.count << " offsets " << tapOffset << ","
                          << lineOffset << " output " << j;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
  AlignedFree(tapBlock);
  AlignedFree(lineBlock);
}

// The tuned levels' order does show in the last bits, so the test above
// would see a lane that added in the wrong order: on these values the three
// levels do not all agree.
TEST(DotProductFilter, LevelsDifferOnTheseValues) {
  const int32_t saved = CurrentProcessorLevel();
  if (HasSsse3() == 0) GTEST_SKIP();
  std::vector<float> taps(128);
  std::vector<float> line(128 + 480);
  for (size_t i = 0; i < taps.size(); ++i)
    taps[i] = 1.0f / static_cast<float>(i + 3);
  for (size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<float>((i * 7919) % 1000) - 500.0f + 0.1f;
  constexpr int32_t kCode[] = {0, kTypeSse3, kTypeSsse3};
  std::vector<float> out[3];
  for (int32_t level = 0; level < 3; ++level) {
    ASSERT_EQ(SetProcessorLevelFromCode(kCode[level]), 0);
    out[level].resize(480);
    DotProductFilter(taps.data(), 128, line.data(), out[level].data(), 480);
  }
  ProcessorLevel.store(saved, std::memory_order_relaxed);
  int32_t differ = 0;
  for (int32_t j = 0; j < 480; ++j)
    differ += out[0][j] != out[1][j] || out[1][j] != out[2][j];
  EXPECT_GT(differ, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, DotProductFilterAtLevel, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Level" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vl
