// The dot-product filter gives, output for output, the bits of the running
// level's DotProduct, for every placement of the taps and the line against
// 16-byte boundaries, tap counts on both sides of the tuned rules' limits and
// output counts that leave partial groups or pass the vector form's line
// limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/aligned_alloc.h"
#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"

namespace {

using vl_test::AtLevel;

uint32_t Bits(float x) {
  uint32_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

class DotProductFilterAtLevel : public AtLevel<> {};

TEST_P(DotProductFilterAtLevel, EveryOutputIsTheLevelsDotProduct) {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(-3000.0f, 3000.0f);
  // 32-byte aligned blocks, so each offset below is a known phase.
  constexpr int32_t kTapBlock = 300 + 8;
  constexpr int32_t kLineBlock = 1200 + 8;
  float* tapBlock = static_cast<float*>(vl::AlignedMalloc(4 * kTapBlock));
  float* lineBlock = static_cast<float*>(vl::AlignedMalloc(4 * kLineBlock));
  ASSERT_NE(tapBlock, nullptr);
  ASSERT_NE(lineBlock, nullptr);
  for (int32_t i = 0; i < kTapBlock; ++i)
    tapBlock[i] = u(rng);
  for (int32_t i = 0; i < kLineBlock; ++i)
    lineBlock[i] = u(rng);

  struct Shape {
    int32_t taps;
    int32_t count;
  };
  // 769 and 770 outputs of 256 taps: a line of 1024 samples, the longest the
  // vector form takes, and one past it.
  const Shape shapes[] = {{128, 480}, {16, 40},   {17, 33},  {27, 21},   {31, 5},    {33, 160}, {129, 97}, {8, 30},
                          {256, 700}, {128, 143}, {64, 255}, {256, 769}, {256, 770}, {257, 12}, {1, 9},    {15, 16}};
  int32_t checked = 0;
  for (const Shape& sh : shapes) {
    for (int32_t tapOffset = 0; tapOffset < 4; ++tapOffset) {
      for (int32_t lineOffset = 0; lineOffset < 4; ++lineOffset) {
        const float* taps = tapBlock + tapOffset;
        const float* line = lineBlock + lineOffset;
        std::vector<float> got(static_cast<size_t>(sh.count), -1.0f);
        ASSERT_EQ(vl::DotProductFilter(taps, sh.taps, line, got.data(), sh.count), vl::kStatusOk);
        for (int32_t j = 0; j < sh.count; ++j) {
          float want = 0.0f;
          ASSERT_EQ(vl::DotProduct(taps, line + j, sh.taps, &want), vl::kStatusOk);
          ASSERT_EQ(Bits(got[j]), Bits(want)) << "taps " << sh.taps << " count " << sh.count << " offsets " << tapOffset
                                              << "," << lineOffset << " output " << j;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
  vl::AlignedFree(tapBlock);
  vl::AlignedFree(lineBlock);
}

INSTANTIATE_TEST_SUITE_P(Levels, DotProductFilterAtLevel, ::testing::ValuesIn(vl_test::kLevels), vl_test::LevelName);

// The tuned levels' order does show in the last bits, so the test above
// would see a lane that added in the wrong order: on these values the three
// levels do not all agree.
TEST(DotProductFilter, LevelsDifferOnTheseValues) {
  if (!vl_test::LevelRunsHere(2)) GTEST_SKIP();
  const int32_t saved = vl::CurrentProcessorLevel();
  std::vector<float> taps(128);
  std::vector<float> line(128 + 480);
  for (size_t i = 0; i < taps.size(); ++i)
    taps[i] = 1.0f / static_cast<float>(i + 3);
  for (size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<float>((i * 7919) % 1000) - 500.0f + 0.1f;
  std::vector<float> out[3];
  for (int32_t level : vl_test::kLevels) {
    ASSERT_EQ(vl::SetProcessorLevelFromCode(vl_test::kCodeForLevel[level]), vl::kStatusOk);
    out[level].resize(480);
    ASSERT_EQ(vl::DotProductFilter(taps.data(), 128, line.data(), out[level].data(), 480), vl::kStatusOk);
  }
  vl::ProcessorLevel.store(saved, std::memory_order_relaxed);
  int32_t differ = 0;
  for (int32_t j = 0; j < 480; ++j)
    differ += out[0][j] != out[1][j] || out[1][j] != out[2][j];
  EXPECT_GT(differ, 0);
}

}  // namespace
