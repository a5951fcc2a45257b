// The primitives that carry state across calls (DownSample's phase, the FIR
// delay line and index) run as streams cut into blocks of random lengths, and
// the Bartlett window, at every level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"

namespace {

using namespace vl_test;

// Random block lengths 1 .. maxBlock covering total samples.
std::vector<int32_t> RandomBlocks(int32_t total, int32_t maxBlock, uint32_t seed) {
  // The last draw is trimmed to what is left, so the lengths add up to exactly total: with total
  // 10 and maxBlock 7, draws of 6 and 7 give blocks 6 and 4. The fixed seed makes a failing split
  // repeatable, and a total of 0 gives no blocks.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(1, maxBlock);
  std::vector<int32_t> blocks;
  for (int32_t left = total; left > 0;) {
    const int32_t n = std::min(left, d(rng));
    blocks.push_back(n);
    left -= n;
  }
  return blocks;
}

class StreamsTest : public AtLevel<> {};

TEST_P(StreamsTest, DownSampleExamples) {
  std::vector<float> src(10);
  for (int i = 0; i < 10; ++i)
    src[i] = static_cast<float>(i);
  std::vector<float> dst(10, -1.0f);
  // phase is the index of the next sample to keep, counted from the start of the block. Starting
  // at 2 with factor 3, ten samples keep indices 2, 5 and 8; the next would be 11, which is index
  // 1 of the following block, so phase comes back as 1. The -1 values in dst show that nothing
  // past count is written.
  int32_t count = -1, phase = 2;
  ASSERT_EQ(vl::DownSample(src.data(), 10, dst.data(), &count, 3, &phase), vl::kStatusOk);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(phase, 1);
  EXPECT_EQ(dst, (std::vector<float>{2, 5, 8, -1, -1, -1, -1, -1, -1, -1}));

  // The next kept sample lies beyond this two-sample block, so nothing is written and phase only
  // moves back by the block length, 3 - 2 = 1.
  phase = 3;
  ASSERT_EQ(vl::DownSample(src.data(), 2, dst.data(), &count, 4, &phase), vl::kStatusOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(phase, 1);

  phase = 0;
  std::vector<float> copy(10, 0.0f);
  ASSERT_EQ(vl::DownSample(src.data(), 10, copy.data(), &count, 1, &phase), vl::kStatusOk);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(phase, 0);
  EXPECT_EQ(copy, src);
}

TEST_P(StreamsTest, DownSampleStreamKeepsEveryFactorthSample) {
  constexpr int32_t kTotal = 3000;
  const std::vector<float> src = RandomValues(kTotal, 7);
  for (int32_t factor : {1, 2, 3, 4, 5, 7, 16}) {
    // The step is a third of the factor rounded up, which tries at most three phases per factor:
    // 0, 3, 6 for factor 7 and 0, 6, 12 for factor 16.
    for (int32_t startPhase = 0; startPhase < factor; startPhase += (factor + 2) / 3) {
      std::vector<float> want;
      for (int32_t i = startPhase; i < kTotal; i += factor)
        want.push_back(src[i]);
      for (int32_t maxBlock : {1, 5, 47, 48, 200, kTotal}) {
        // The filler -9 lies outside the [-1, 1) range of the source, so a slot that was counted
        // but not written can't pass for a sample. Factor 1 writes kTotal values, the most this
        // buffer has to take.
        std::vector<float> got(kTotal + 1, -9.0f);
        int32_t phase = startPhase;
        int64_t written = 0;
        int32_t at = 0;
        for (int32_t n : RandomBlocks(kTotal, maxBlock, 17 * factor + maxBlock)) {
          int32_t count = -1;
          // phase is the only state handed from block to block. The input position advances by n
          // and the output position by count, which may be 0 for a short block.
          ASSERT_EQ(vl::DownSample(src.data() + at, n, got.data() + written, &count, factor, &phase), vl::kStatusOk);
          ASSERT_GE(phase, 0);
          ASSERT_LT(phase, factor);
          written += count;
          at += n;
        }
        // The length must match before the resize, which cuts off the filler so that the two bit
        // vectors cover the same samples.
        ASSERT_EQ(written, static_cast<int64_t>(want.size())) << factor << " " << maxBlock;
        got.resize(written);
        EXPECT_EQ(BitsOf(got.data(), got.size()), BitsOf(want.data(), want.size())) << factor << " " << maxBlock;
      }
    }
  }
}

TEST_P(StreamsTest, DownSampleWithAHugeFactorNeverWraps) {
  // phase + count*factor passes INT32_MAX here; the new phase must still be right.
  const std::vector<float> src = RandomValues(64, 3);
  const int32_t factor = INT32_MAX;
  int32_t phase = 10, count = -1;
  std::vector<float> dst(2, 0.0f);
  ASSERT_EQ(vl::DownSample(src.data(), 64, dst.data(), &count, factor, &phase), vl::kStatusOk);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(dst[0], src[10]);
  // Index 10 is kept and the next one is 10 + 2147483647, so after 64 samples phase is 2147483593.
  // The sum is formed in int64_t because it would overflow int32_t in the test itself.
  EXPECT_EQ(phase, static_cast<int32_t>(10 + int64_t{INT32_MAX} - 64));
  const int32_t before = phase;
  ASSERT_EQ(vl::DownSample(src.data(), 64, dst.data(), &count, factor, &phase), vl::kStatusOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(phase, before - 64);
}

// y[i] = sum_k taps[k] * x[i - k] with a zero history, in double. Quantized
// data keep every product and sum exact, so the order of the sum is free.
std::vector<float> FirReference(const std::vector<float>& x, const std::vector<float>& taps) {
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    double acc = 0.0;
    // The k <= i bound drops the terms that would reach before the first sample, which is the same
    // as a history of zeros: y[0] is only taps[0] * x[0].
    for (size_t k = 0; k < taps.size() && k <= i; ++k)
      acc += static_cast<double>(taps[k]) * x[i - k];
    y[i] = static_cast<float>(acc);
  }
  return y;
}

TEST_P(StreamsTest, FirFilterMatchesTheConvolutionAndStreamsInBlocks) {
  constexpr int32_t kTotal = 1200;
  const std::vector<float> x = QuantizedValues(kTotal, 11);
  for (int32_t tapCount : {1, 2, 3, 8, 31, 64}) {
    const std::vector<float> taps = QuantizedValues(tapCount, 100 + tapCount);
    const std::vector<float> want = FirReference(x, taps);
    for (int32_t maxBlock : {1, 7, 160, kTotal}) {
      // The delay line has two copies of tapCount samples, so a run of tapCount values can be read
      // from any index below tapCount without wrapping. It starts at zero, as FirReference
      // assumes, and must persist with index through all blocks of one stream.
      std::vector<float> delay(2 * tapCount, 0.0f);
      std::vector<float> y(kTotal, -9.0f);
      int32_t index = 0;
      int32_t at = 0;
      for (int32_t n : RandomBlocks(kTotal, maxBlock, 31 * tapCount + maxBlock)) {
        ASSERT_EQ(vl::FirFilter(x.data() + at, y.data() + at, n, taps.data(), tapCount, delay.data(), &index),
                  vl::kStatusOk);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, tapCount);
        at += n;
      }
      EXPECT_EQ(BitsOf(y.data(), kTotal), BitsOf(want.data(), kTotal)) << tapCount << " " << maxBlock;
      // index moves on by one per sample and wraps at tapCount, however the stream was cut. Of
      // these tap counts only 31 and 64 don't divide 1200; they leave 22 and 48, so a new kTotal
      // should keep some remainders non-zero.
      EXPECT_EQ(index, kTotal % tapCount);
      // The second half of the delay line mirrors the first.
      for (int32_t k = 0; k < tapCount; ++k)
        EXPECT_EQ(Bits(delay[k]), Bits(delay[k + tapCount]));
    }
  }
}

TEST_P(StreamsTest, FirFilterWithOneTapScalesAndKeepsIndexZero) {
  const std::vector<float> x = RandomValues(50, 13);
  const float tap = 0.7f;
  float delay[2] = {0.0f, 0.0f};
  int32_t index = 0;
  std::vector<float> y(50, 0.0f);
  ASSERT_EQ(vl::FirFilter(x.data(), y.data(), 50, &tap, 1, delay, &index), vl::kStatusOk);
  EXPECT_EQ(index, 0);
  // The product of two floats is exact in double, so the expected value is rounded just once. That
  // allows an exact comparison even though these inputs aren't quantized.
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(y[i], static_cast<float>(static_cast<double>(tap) * x[i])) << i;
  // In place: each sample is read before its output is written.
  std::vector<float> inPlace = x;
  // The second run needs its own zeroed delay line, but index can be reused because one tap always
  // leaves it at 0.
  float delay2[2] = {0.0f, 0.0f};
  ASSERT_EQ(vl::FirFilter(inPlace.data(), inPlace.data(), 50, &tap, 1, delay2, &index), vl::kStatusOk);
  EXPECT_EQ(inPlace, y);
}

TEST_P(StreamsTest, BartlettWeights) {
  struct WindowCase {
    int32_t n;
    std::vector<float> weights;
  };
  const WindowCase cases[] = {
      {3, {0.0f, 1.0f, 0.0f}},
      {4, {0.0f, static_cast<float>(2.0 / 3.0), static_cast<float>(2.0 / 3.0), 0.0f}},
      {5, {0.0f, 0.5f, 1.0f, 0.5f, 0.0f}},
      {6, {0.0f, 0.4f, 0.8f, 0.8f, 0.4f, 0.0f}},
  };
  for (const WindowCase& c : cases) {
    // Filling with ones makes each output the weight itself. For n = 5 and i = 1 the weight is 1 -
    // |2/4 - 1| = 0.5. The extra element at v[n] is a guard.
    std::vector<float> v(c.n + 1, 1.0f);
    ASSERT_EQ(vl::BartlettWindowInPlace(v.data(), c.n), vl::kStatusOk);
    for (int32_t i = 0; i < c.n; ++i)
      EXPECT_EQ(v[i], c.weights[i]) << c.n << " " << i;
    EXPECT_EQ(v[c.n], 1.0f);  // nothing past the window
  }
  for (int32_t n : {7, 8, 160, 161, 512}) {
    const std::vector<float> x = RandomValues(n, 900 + n);
    std::vector<float> v = x;
    ASSERT_EQ(vl::BartlettWindowInPlace(v.data(), n), vl::kStatusOk);
    for (int32_t i = 0; i < n; ++i) {
      // 2.0 * i keeps the division in double. The formula divides by n - 1, so the lengths in this
      // list must stay above 1.
      const double w = 1.0 - std::abs(2.0 * i / (n - 1) - 1.0);
      EXPECT_NEAR(v[i], x[i] * w, 1e-6) << n << " " << i;
    }
    // Both ends get the same weights, bit for bit.
    std::vector<float> ones(n, 1.0f);
    ASSERT_EQ(vl::BartlettWindowInPlace(ones.data(), n), vl::kStatusOk);
    for (int32_t i = 0; i < n; ++i)
      EXPECT_EQ(Bits(ones[i]), Bits(ones[n - 1 - i])) << n << " " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, StreamsTest, ::testing::ValuesIn(kLevels), LevelName);

}  // namespace
