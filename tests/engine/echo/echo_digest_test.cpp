// The canceller's output, bit for bit: fixed scenes through CancelEcho,
// hashed and held against the digests recorded for them. They take the paths
// a speed or structure change could move without a test noticing: adaptation
// and the filter swaps, an echo path change, double talk with near-end peaks,
// a partition count that is not a multiple of four, and a divergence reset.
// The canceller's tables use the C library's cos, sin and exp, so the digests
// are those of the native Linux build; the program is built only there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/echo/echo_canceller.h"
#include "tests/engine/echo/echo_scene.h"
#include "tests/engine/fnv1a64.h"

namespace {

namespace scene = vl::echo_scene;
using vl::test::Fnv1a64;

constexpr int32_t kF = 160;

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

enum class Twist {
  kNone,
  kPeaks,        // every 37th frame of the near end is boosted into saturation
  kLoudThenMute  // after 4 s the near end falls silent and the far end grows 8-fold: a divergence reset
};

struct DigestCase {
  const char* name;
  scene::SceneOptions options;
  int32_t tail;
  Twist twist;
  uint64_t digest;
};

uint64_t RunCase(const DigestCase& c, int32_t* resets) {
  scene::Scene s = scene::MakeScene(c.options);
  for (size_t i = 0; i < s.near.size(); ++i) {
    if (c.twist == Twist::kPeaks && (i / kF) % 37 == 5) s.near[i] = Clamp16(s.near[i] * 12);
    if (c.twist == Twist::kLoudThenMute && i >= 4 * 16000) {
      s.near[i] = 0;
      s.far[i] = Clamp16(s.far[i] * 8);
    }
  }
  std::unique_ptr<vl::EchoCancellerState, void (*)(vl::EchoCancellerState*)> st(
      vl::CreateEchoCanceller(kF, c.tail, 1, 1), vl::DestroyEchoCanceller);
  EXPECT_NE(st, nullptr);
  if (!st) return 0;
  vl::SetEchoCancellerRate(st.get(), 16000);
  Fnv1a64 h;
  int16_t out[kF];
  *resets = 0;
  for (size_t f = 0; f + kF <= s.near.size(); f += kF) {
    const int32_t before = st->frameCounter;
    float leak = 0.0f;
    vl::CancelEcho(st.get(), s.near.data() + f, s.far.data() + f, out, &leak);
    if (st->frameCounter != before + 1) ++*resets;
    h.AddBytes(out, sizeof out);
    h.AddBytes(&leak, sizeof leak);
  }
  return h.Value();
}

const DigestCase kCases[] = {
    {"PathChange", {.seconds = 8.0, .pathChangeAt = 4.0, .seed = 1}, 2560, Twist::kNone, 0x376B96EE4B485427ull},
    {"DoubleTalkPeaks",
     {.seconds = 6.0, .talkerStart = 2.0, .talkerEnd = 4.0, .seed = 2},
     2560,
     Twist::kPeaks,
     0x65D8AC64262C768Full},
    {"SeventeenPartitions", {.seconds = 4.0, .seed = 3}, 2561, Twist::kNone, 0x942F7141DFC0C086ull},
    {"DivergenceReset", {.seconds = 8.0, .seed = 7}, 2560, Twist::kLoudThenMute, 0x4140E31ECF64F272ull},
};

class EchoDigest : public ::testing::TestWithParam<int32_t> {};

TEST_P(EchoDigest, MatchesTheRecordedDigest) {
  const DigestCase& c = kCases[GetParam()];
  int32_t resets = 0;
  const uint64_t digest = RunCase(c, &resets);
  EXPECT_EQ(resets, c.twist == Twist::kLoudThenMute ? 1 : 0) << c.name;
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llXull", static_cast<unsigned long long>(digest));
  EXPECT_EQ(digest, c.digest) << c.name << " gives " << text;
}

INSTANTIATE_TEST_SUITE_P(Scenes, EchoDigest, ::testing::Range(0, static_cast<int32_t>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return std::string(kCases[i.param].name); });

}  // namespace
