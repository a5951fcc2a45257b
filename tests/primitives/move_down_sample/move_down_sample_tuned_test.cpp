// The tuned moves against memmove for every overlap distance, direction and
// alignment; the tuned down-sampler against the portable one for every
// factor, phase and destination alignment, around the kernel's length limit,
// and as a stream cut into blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/move_down_sample/move_down_sample_kernels.h"
#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

// A level of 1 picks the level-1 build and any other value the level-2 build. That is enough
// because the suites here run with 1 and 2 only.
void MoveBytes(int32_t level, const void* src, void* dst, int64_t n) {
  level == 1 ? vl::l1::MoveBytes(src, dst, n) : vl::l2::MoveBytes(src, dst, n);
}

// Level 0 reaches the portable build, so one helper yields both the expected and the tested
// result.
vl::PrimitiveStatus DownSample(int32_t level, const float* src, int32_t len, float* dst, int32_t* dstLen,
                               int32_t factor, int32_t* phase) {
  return level == 0   ? vl::l0::DownSample(src, len, dst, dstLen, factor, phase)
         : level == 1 ? vl::l1::DownSample(src, len, dst, dstLen, factor, phase)
                      : vl::l2::DownSample(src, len, dst, dstLen, factor, phase);
}

class MoveTunedTest : public TunedLevel {};

TEST_P(MoveTunedTest, MatchesMemmoveForEveryOverlap) {
  constexpr int kArena = 512;
  std::vector<unsigned char> initial(kArena);
  // 131 is odd, so any 256 neighbouring bytes of the pattern differ from one another. A copy that
  // reads from the wrong place by up to 70 bytes therefore shows up.
  for (int i = 0; i < kArena; ++i)
    initial[i] = static_cast<unsigned char>(i * 131 + 7);
  // Lengths go up one by one to 100 and then in steps of 9, ending at 199.
  for (int64_t n = 0; n <= 200; n += (n < 100 ? 1 : 9)) {
    // The lowest destination is 96 - 70 = 26 and the highest end is 111 + 70 + 199 = 380, so the
    // arena keeps untouched bytes on both sides.
    for (int srcAt : {96, 97, 100, 104, 108, 111}) {
      for (int distance = -70; distance <= 70; ++distance) {
        std::vector<unsigned char> got = initial, want = initial;
        std::memmove(want.data() + srcAt + distance, want.data() + srcAt, static_cast<size_t>(n));
        MoveBytes(GetParam(), got.data() + srcAt, got.data() + srcAt + distance, n);
        // Comparing the whole arena also catches bytes written before or after the moved range.
        ASSERT_EQ(got, want) << "n " << n << " src " << srcAt << " distance " << distance;
      }
    }
  }
}

TEST_P(MoveTunedTest, LongMovesAndTheElementTop) {
  const int32_t level = GetParam();
  constexpr int kElements = 5000;
  // The 64 spare elements give room for the shifts. With the source at 40, distance -33 starts at
  // 7, and distance 13 with 4999 elements ends at 5052 of 5064.
  std::vector<float> initial = RandomValues(kElements + 64, 3);
  for (int32_t len : {1, 16, 17, 1000, 4999}) {
    for (int distance : {-33, -4, -1, 0, 1, 4, 13}) {
      std::vector<float> got = initial, want = initial;
      float* src = got.data() + 40;
      std::memmove(want.data() + 40 + distance, want.data() + 40, sizeof(float) * len);
      // Source and destination share one buffer, so 1000 elements moved by 13 overlap in 987.
      // Copying upwards in index order would overwrite source elements before they are read.
      const vl::PrimitiveStatus status = level == 1 ? vl::l1::MoveElements32(src, src + distance, len)
                                                    : vl::l2::MoveElements32(src, src + distance, len);
      ASSERT_EQ(status, vl::kStatusOk);
      ASSERT_EQ(BitsOf(got.data(), got.size()), BitsOf(want.data(), want.size())) << len << " " << distance;
    }
  }
}

class DownSampleTunedTest : public TunedLevel {};

TEST_P(DownSampleTunedTest, SameSamplesCountAndPhaseAsPortable) {
  for (int32_t factor : {1, 2, 3, 4, 5, 7, 16}) {
    for (int32_t len = 1; len <= 120; len += (len < 70 ? 1 : 7)) {
      const std::vector<float> src = RandomValues(len, 10 + len);
      // With short inputs the phase can lie past the end: one sample, factor 16 and phase 5 keep
      // nothing and leave phase 4.
      for (int32_t phase = 0; phase < factor; ++phase) {
        // Offsets are in bytes. The last one, 2, puts the destination off a float boundary.
        for (int dOff : {0, 4, 8, 12, 2}) {
          // Factor 1 keeps all len samples, so the four further elements stay 99 in both buffers
          // unless a kernel writes too far.
          const std::vector<float> sentinel(len + 4, 99.0f);
          PlacedFloats s(src, 4), want(sentinel, dOff), got(sentinel, dOff);
          // The call updates the phase in place, so each build needs its own copy. The -1 lengths
          // reveal a count that was never written.
          int32_t wantLen = -1, gotLen = -1, wantPhase = phase, gotPhase = phase;
          ASSERT_EQ(DownSample(0, s.data(), len, want.data(), &wantLen, factor, &wantPhase), vl::kStatusOk);
          ASSERT_EQ(DownSample(GetParam(), s.data(), len, got.data(), &gotLen, factor, &gotPhase), vl::kStatusOk);
          ASSERT_EQ(got.Bits(), want.Bits()) << "f " << factor << " len " << len << " p " << phase << " d " << dOff;
          ASSERT_EQ(gotLen, wantLen) << "f " << factor << " len " << len << " p " << phase;
          ASSERT_EQ(gotPhase, wantPhase) << "f " << factor << " len " << len << " p " << phase;
        }
      }
    }
  }
}

TEST_P(DownSampleTunedTest, AStreamCutIntoBlocksKeepsEveryFactorthSample) {
  const std::vector<float> stream = RandomValues(3000, 77);
  for (int32_t factor : {2, 3, 6}) {
    std::vector<float> out(stream.size(), 0.0f);
    // The phase is set once per factor and then carried from block to block. With factor 3, phase
    // 1 and a block of 5, samples 1 and 4 are kept and the phase becomes 7 - 5 = 2, which is
    // stream index 7.
    int32_t phase = 1;
    size_t at = 0;
    size_t kept = 0;
    uint32_t seed = 5;
    while (at < stream.size()) {
      // Unsigned arithmetic wraps by definition, so the fixed seed gives the same sequence of cuts
      // for every factor and level.
      seed = seed * 1103515245u + 12345u;
      // Blocks hold 1 to 200 samples, and the minimum stops the last one at the end of the stream.
      const auto block = static_cast<int32_t>(std::min<size_t>(1 + (seed >> 16) % 200, stream.size() - at));
      int32_t count = -1;
      // Output is appended at kept, so a wrong count in one block shifts everything after it and
      // the final comparison fails.
      ASSERT_EQ(DownSample(GetParam(), stream.data() + at, block, out.data() + kept, &count, factor, &phase),
                vl::kStatusOk);
      at += block;
      kept += count;
    }
    std::vector<float> want;
    // The expected samples start at index 1 because the stream started with phase 1.
    for (size_t i = 1; i < stream.size(); i += factor)
      want.push_back(stream[i]);
    ASSERT_EQ(kept, want.size()) << factor;
    EXPECT_EQ(BitsOf(out.data(), kept), BitsOf(want.data(), want.size())) << factor;
  }
}

TEST_P(DownSampleTunedTest, KernelsKeepThePhaseContract) {
  // Phase at or past the length: nothing kept, the phase moves on by len.
  const std::vector<float> src = RandomValues(64, 1);
  std::vector<float> dst(64, 5.0f);
  int32_t count = -1;
  // Phase 7 with 5 samples and factor 8 selects no sample, and 7 - 5 = 2 remains for the next
  // block.
  int32_t phase = 7;
  GetParam() == 1 ? vl::l1::DownSample32(src.data(), 5, dst.data(), &count, 8, &phase)
                  : vl::l2::DownSample32(src.data(), 5, dst.data(), &count, 8, &phase);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(phase, 2);
  EXPECT_EQ(dst[0], 5.0f);
  // Indices 1, 3, up to 63 give 32 samples. The next one would be 65, which is index 1 of a
  // following block of 64, so the phase comes back as 1.
  phase = 1;
  GetParam() == 1 ? vl::l1::DownSample32By2(src.data(), 64, dst.data(), &count, &phase)
                  : vl::l2::DownSample32By2(src.data(), 64, dst.data(), &count, &phase);
  EXPECT_EQ(count, 32);
  EXPECT_EQ(phase, 1);
  for (int k = 0; k < 32; ++k)
    ASSERT_EQ(Bits(dst[k]), Bits(src[2 * k + 1])) << k;
}

INSTANTIATE_TEST_SUITE_P(Levels, MoveTunedTest, ::testing::Values(1, 2), LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, DownSampleTunedTest, ::testing::Values(1, 2), LevelName);

}  // namespace
