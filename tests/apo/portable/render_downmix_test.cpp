// The render tap's downmix of every layout against a double-precision
// reference, the cases where the order of the additions and the division
// decide the last bit, the layouts and lengths that give no reference, and the
// tap's ring protocol.
#include "apo/portable/render_downmix.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace vl {
namespace {

// Feeds interleaved render buffers to the downmix and to the ring tap and checks the mono result,
// down to the exact bits where rounding matters. Ordinary frames come from GridSample and are
// compared with ReferenceMono; frames where single and double precision part ways carry expected
// values written by hand. The tap tests run on a ring connected to a heap block, raise its reader
// flag where the ring is meant to move, and then look at slots, write index and writer flag. The
// last tests check the record made from a wave header and a matching description.
constexpr float kUntouched = -7.25f;  // fills output buffers so a missing write shows

// A sample on a 1/1024 grid in [-1, 1]: sums of up to three such samples are
// exact in single precision, so the float results equal the correctly
// rounded double-precision formula.
float GridSample(uint32_t frame, uint32_t channel) {
  // The remainder runs from 0 to 2048, so k covers -1024 to 1024. Frame 0 of channel 0 gives 11 -
  // 1024 = -1013. As 37 shares no factor with 2049, a channel repeats only after 2049 frames, so a
  // swapped or skipped frame shows.
  const int32_t k = static_cast<int32_t>((frame * 37u + channel * 101u + 11u) % 2049u) - 1024;
  return static_cast<float>(k) / 1024.0f;
}

// Works in double so that the caller's cast to float is the step that rounds to single precision.
// The default branch serves the 4, 6 and 8 channel masks; a stereo or mono frame must not reach
// it, as it reads frame[2].
double ReferenceMono(uint32_t mask, const float* frame) {
  switch (mask) {
    case kMaskRenderStereo:
      return (static_cast<double>(frame[0]) + frame[1]) * 0.5;
    case kMaskRenderMono:
      return frame[0];
    default:
      return (static_cast<double>(frame[0]) + frame[1] + frame[2]) / 3.0;
  }
}

struct LayoutCase {
  uint32_t mask;
  uint32_t channels;
};

class DownmixLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DownmixLayoutTest, MatchesReferenceBitForBit) {
  const LayoutCase c = GetParam();
  constexpr uint32_t kFrames = 480;
  std::vector<float> input(kFrames * c.channels);
  for (uint32_t i = 0; i < kFrames; ++i) {
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      // Beyond the first three channels (LFE, surround) loud values that
      // would show if they entered the mix.
      input[i * c.channels + ch] = ch < 3 ? GridSample(i, ch) : 1000.0f + static_cast<float>(ch);
    }
  }
  // One element more than the frames: it must still hold the filler at the end, which catches a
  // write past the last frame.
  std::vector<float> mono(kFrames + 1, kUntouched);
  ASSERT_TRUE(DownmixRenderBuffer({c.mask, c.channels, 4}, input.data(), kFrames, mono.data(), kFrames));
  for (uint32_t i = 0; i < kFrames; ++i) {
    const float expected = static_cast<float>(ReferenceMono(c.mask, &input[i * c.channels]));
    ASSERT_EQ(mono[i], expected) << "frame " << i;
  }
  EXPECT_EQ(mono[kFrames], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, DownmixLayoutTest,
                         ::testing::Values(LayoutCase{0x3, 2}, LayoutCase{0x4, 1}, LayoutCase{0xF, 4},
                                           LayoutCase{0x3F, 6}, LayoutCase{0xFF, 8}));

// Frames whose result depends on the order of the operations.
struct ExactCase {
  const char* name;
  uint32_t mask;
  uint32_t channels;
  float frame[8];
  float expected;
};

TEST(DownmixExact, OrderOfOperationsFixesTheResult) {
  // The expected values are literals because ReferenceMono would not do: in double, FLT_MAX +
  // FLT_MAX halves back to FLT_MAX, while the single-precision sum is already infinite. For 5.1,
  // 1e8 - 1e8 + 1 leaves 1, and a third of it is 0x1.555556p-2.
  const ExactCase cases[] = {
      // Halving each side first would lose the smallest subnormal.
      {"stereo sums before halving", 0x3, 2, {0x1p-149f, 0x1p-149f}, 0x1p-149f},
      {"stereo sum overflows", 0x3, 2, {FLT_MAX, FLT_MAX}, INFINITY},
      // FL + FR first: grouping FR + FC first would lose the 1.
      {"5.1 adds front left and right first", 0x3F, 6, {1e8f, -1e8f, 1.0f, 0, 0, 0}, 0x1.555556p-2f},
      // A division by 3: multiplying by the nearest float of 1/3 gives 0x1.aaaaacp+0.
      {"quad divides by three", 0xF, 4, {2.0f, 2.0f, 1.0f, 0}, 0x1.aaaaaap+0f},
      {"7.1 divides by three", 0xFF, 8, {2.0f, 2.0f, 1.0f, 0, 0, 0, 0, 0}, 0x1.aaaaaap+0f},
      {"mono is copied", 0x4, 1, {0x1.234566p-3f}, 0x1.234566p-3f},
  };
  for (const ExactCase& c : cases) {
    float mono = kUntouched;
    ASSERT_TRUE(DownmixRenderBuffer({c.mask, c.channels, 4}, c.frame, 1, &mono, 1)) << c.name;
    EXPECT_EQ(std::memcmp(&mono, &c.expected, sizeof(float)), 0) << c.name << ": " << mono;
  }
}

TEST(DownmixExact, MonoCopiesBitPatternsUnchanged) {
  // A NaN with a payload, negative zero, the smallest subnormal and negative infinity: arithmetic
  // could alter some of them, so mono has to be a plain copy. None is all zero bits, so the zeroed
  // output cannot match by chance.
  const uint32_t patterns[] = {0x7FC00001u, 0x80000000u, 0x00000001u, 0xFF800000u};
  float input[4];
  std::memcpy(input, patterns, sizeof(input));
  float mono[4] = {};
  ASSERT_TRUE(DownmixRenderBuffer({0x4, 1, 4}, input, 4, mono, 4));
  // NaN is unequal to itself, so a float comparison would fail even on a right copy.
  EXPECT_EQ(std::memcmp(mono, patterns, sizeof(mono)), 0);
}

struct NoReferenceCase {
  const char* name;
  RenderStreamLayout layout;
  uint32_t frames;
  uint32_t capacity;
};

TEST(DownmixRefused, LayoutsAndLengthsWithoutAReferenceWriteNothing) {
  // Several masks here have as many bits set as the stream has channels, such as 0x33 with 4, so a
  // matching count alone does not get a layout accepted.
  const NoReferenceCase cases[] = {
      {"quadraphonic mask 0x33", {0x33, 4, 4}, 480, 1920},
      {"mask 0", {0x0, 2, 4}, 480, 1920},
      {"front left only", {0x1, 1, 4}, 480, 1920},
      {"surround 0x107", {0x107, 4, 4}, 480, 1920},
      {"5.1 mask on a stereo stream", {0x3F, 2, 4}, 480, 1920},
      {"stereo mask on a 5.1 stream", {0x3, 6, 4}, 480, 1920},
      {"mono mask on a stereo stream", {0x4, 2, 4}, 480, 1920},
      {"16-bit containers", {0x3, 2, 2}, 480, 1920},
      {"more frames than a slot", {0x3, 2, 4}, 1921, 1920},
  };
  std::vector<float> input(8 * 1921, 0.5f);
  for (const NoReferenceCase& c : cases) {
    std::vector<float> mono(1921, kUntouched);
    EXPECT_FALSE(DownmixRenderBuffer(c.layout, input.data(), c.frames, mono.data(), c.capacity)) << c.name;
    EXPECT_EQ(mono[0], kUntouched) << c.name;
  }
  float mono = kUntouched;
  EXPECT_FALSE(DownmixRenderBuffer({0x3, 2, 4}, nullptr, 1, &mono, 1));
  EXPECT_FALSE(DownmixRenderBuffer({0x3, 2, 4}, input.data(), 1, nullptr, 1));
  EXPECT_EQ(mono, kUntouched);
}

// The limit is inclusive: a frame count equal to the capacity passes, and the last sample shows
// that the final frame was reached.
TEST(DownmixRefused, FullSlotIsAccepted) {
  std::vector<float> input(2 * kRingSlotFrames, 0.25f);
  std::vector<float> mono(kRingSlotFrames, kUntouched);
  EXPECT_TRUE(DownmixRenderBuffer({0x3, 2, 4}, input.data(), kRingSlotFrames, mono.data(), kRingSlotFrames));
  EXPECT_EQ(mono.back(), 0.25f);
}

// A ring on a heap block, as the shared section would hold it.
class RenderTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRingControl(ring_);
    block_.reset(new ReferenceRingSlot[kRingSlotCount]);
    ASSERT_TRUE(ConnectRingView(ring_, block_.get(), kRingSectionBytes));
  }

  int32_t WriteIndex() const { return RingSlotIndex(ring_, ring_.writeSlot.load()); }
  ReferenceRingSlot& Slot(uint32_t i) { return block_[i]; }

  ReferenceRingControl ring_{};
  std::unique_ptr<ReferenceRingSlot[]> block_;
};

// readerLive is still 0 here, and that alone holds the tap back: the layout and the connected ring
// would otherwise allow the write.
TEST_F(RenderTapTest, BeforeAnyCaptureBufferNothingIsWrittenOrAdvanced) {
  const float stereo[4] = {0.5f, 0.25f, 1.0f, 0.0f};
  EXPECT_FALSE(TapRenderBufferIntoRing(ring_, {0x3, 2, 4}, stereo, 2));
  EXPECT_EQ(WriteIndex(), 0);
  EXPECT_EQ(ring_.writerLive.load(), 0);
  EXPECT_EQ(Slot(0).validFrames, kRingSlotFrames);
  EXPECT_EQ(Slot(0).samples[0], 0.0f);
}

TEST_F(RenderTapTest, StereoBufferFillsTheSlotAndAdvances) {
  ring_.readerLive.store(1);
  std::vector<float> stereo(2 * 480);
  for (uint32_t i = 0; i < stereo.size(); ++i)
    stereo[i] = GridSample(i, 0);
  EXPECT_TRUE(TapRenderBufferIntoRing(ring_, {0x3, 2, 4}, stereo.data(), 480));
  EXPECT_EQ(Slot(0).validFrames, 480u);
  for (uint32_t i = 0; i < 480; ++i) {
    ASSERT_EQ(Slot(0).samples[i], static_cast<float>((static_cast<double>(stereo[2 * i]) + stereo[2 * i + 1]) * 0.5));
  }
  EXPECT_EQ(WriteIndex(), 1);
  EXPECT_EQ(ring_.writerLive.load(), 1);
}

// The return value tells whether a slot was filled, not whether the ring moved: both calls return
// false, yet the index goes from 0 to 2 and the writer counts as live. Slots passed over this way
// keep their earlier length and samples.
TEST_F(RenderTapTest, NoRuleOrLongBufferKeepsTheSlotButAdvances) {
  ring_.readerLive.store(1);
  Slot(0).validFrames = 123;
  Slot(0).samples[0] = 0.75f;
  Slot(1).validFrames = 321;
  Slot(1).samples[0] = 0.5f;
  std::vector<float> input(4 * 1921, 0.125f);
  EXPECT_FALSE(TapRenderBufferIntoRing(ring_, {0x33, 4, 4}, input.data(), 480));
  EXPECT_FALSE(TapRenderBufferIntoRing(ring_, {0x3, 2, 4}, input.data(), 1921));
  EXPECT_EQ(Slot(0).validFrames, 123u);
  EXPECT_EQ(Slot(0).samples[0], 0.75f);
  EXPECT_EQ(Slot(1).validFrames, 321u);
  EXPECT_EQ(Slot(1).samples[0], 0.5f);
  EXPECT_EQ(WriteIndex(), 2);
  EXPECT_EQ(ring_.writerLive.load(), 1);
}

// Ten writes take the index from 0 through 9 and back to 0. No reader takes part, and the unmoved
// read position does not hold the writer up.
TEST_F(RenderTapTest, AdvanceWrapsAroundTheTenSlots) {
  ring_.readerLive.store(1);
  const float mono[1] = {0.5f};
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    EXPECT_TRUE(TapRenderBufferIntoRing(ring_, {0x4, 1, 4}, mono, 1));
  }
  EXPECT_EQ(WriteIndex(), 0);
  EXPECT_EQ(Slot(9).validFrames, 1u);
}

TEST_F(RenderTapTest, InertRingIsLeftAlone) {
  ReferenceRingControl inert{};
  ClearRingControl(inert);
  // With the reader flag set, the missing view is the one thing that stops the write.
  inert.readerLive.store(1);
  const float mono[1] = {0.5f};
  EXPECT_FALSE(TapRenderBufferIntoRing(inert, {0x4, 1, 4}, mono, 1));
  EXPECT_EQ(inert.writerLive.load(), 0);
}

}  // namespace
}  // namespace vl
