// The engine's output, bit for bit: a few seconds of a fixed scene through
// every stage, at each processor level, hashed and held against the digests
// recorded for it. A change meant only for speed or structure keeps every one
// of them; a change that moves one has changed what the engine computes.
//
// The levels may differ from one another (their reductions add in different
// orders), so each level has its own digest. The scene is made from
// additions and multiplications alone; the engine's own uses of the C
// library's elementary functions give the same digests with glibc and with
// the mingw-w64 runtime, so one table serves both builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>

#include "engine/engine_storage.h"
#include "primitives/processor_level.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/engine_scene.h"
#include "tests/engine/fnv1a64.h"

namespace vl {
namespace {

using test::EngineFixture;
using test::EngineSettings;
using test::Fnv1a64;
using test::Scene;

constexpr int32_t kBuffers = 300;   // 3 s of 10 ms buffers
constexpr int32_t kDropFrom = 140;  // the reference is absent for buffers 140 .. 189
constexpr int32_t kDropUntil = 190;

struct DigestCase {
  const char* name;
  int32_t captureRate;
  uint8_t is448Mode;
  int16_t micSpacing;  // mm
  int32_t renderRate;
  int16_t suppressionMode;
  uint64_t digest[3];  // levels 0, 1, 2
};

// The fixed-point check the table below stands on: a known string's digest.
TEST(OutputDigest, HashIsFnv1a64) {
  Fnv1a64 h;
  const float x = 1.0f;  // bytes 00 00 80 3F
  h.AddFloats(&x, 1);
  uint64_t ref = 0xCBF29CE484222325ull;
  for (uint8_t byte : {0x00, 0x00, 0x80, 0x3F}) {
    ref ^= byte;
    ref *= 0x100000001B3ull;
  }
  EXPECT_EQ(h.Value(), ref);
  EXPECT_NE(h.Value(), Fnv1a64{}.Value());
}

// Every case runs two microphones, the echo canceller against a far end that
// drops out and comes back, and the noise suppressor. 30 mm takes the
// close-pair stage, 50 and 80 mm the finely steered beamformer, 150 mm the
// coarsely steered one.
const DigestCase kCases[] = {
    {"Rate48k", 48000, 0, 50, 48000, 1, {0x7D3D36DCA45F1059ull, 0x83E57634A147A9C0ull, 0x6BDCE9E918619D94ull}},
    {"Rate44k", 44100, 0, 50, 48000, 1, {0xD6CB1F527407F201ull, 0xF518EE006823CC42ull, 0xE868DCFA8CB841F2ull}},
    {"Rate44k448", 44100, 1, 80, 44100, 1, {0xC7CF07A0BC41620Dull, 0x2AB279D16F9077FFull, 0x93A1C76AFCF45038ull}},
    {"Rate96k", 96000, 0, 50, 48000, 2, {0x6D52DB67C2F7B031ull, 0x2E220A8225562408ull, 0x5B91781ACA1A018Eull}},
    {"Rate192k", 192000, 0, 150, 48000, 1, {0xC1903926BB7728A4ull, 0x42CCAB077C84F9DAull, 0xECE1BB49A961719Full}},
    {"ClosePair48k", 48000, 0, 30, 48000, 1, {0x4446BF9AE48DC288ull, 0x60A10F0C85D3337Eull, 0x9959C08AB26F886Eull}},
    {"ClosePair44k448", 44100, 1, 30, 44100, 0, {0xA50FAF691418D4A0ull, 0xAB09ED33CC1F365Bull, 0x2FF77A0D018F5EE9ull}},
};

uint64_t RunCase(const DigestCase& c, int32_t level) {
  EngineFixture f;
  EngineSettings s;
  s.captureRate = c.captureRate;
  s.is448Mode = c.is448Mode;
  s.micSpacing = c.micSpacing;
  s.suppressionMode = c.suppressionMode;
  f.SetUp(s);
  const int32_t renderFrames = test::FramesPerBuffer(c.renderRate, c.is448Mode);
  f.SetRenderFormat(c.renderRate, renderFrames);
  EXPECT_TRUE(RunEngineAtLevel(level));
  EXPECT_EQ(CurrentProcessorLevel(), level);

  Scene scene(c.captureRate, f.Frames(), c.renderRate, renderFrames);
  std::vector<float> out0(static_cast<size_t>(f.Frames()));
  std::vector<float> out1(out0.size());
  Fnv1a64 h;
  for (int32_t b = 0; b < kBuffers; ++b) {
    scene.Next();
    const bool referenceHere = b < kDropFrom || b >= kDropUntil;
    f.RunBuffer(scene.Mic0(), scene.Mic1(), referenceHere ? scene.Far() : nullptr, out0.data(), out1.data());
    h.AddFloats(out0.data(), f.Frames());
    h.AddFloats(out1.data(), f.Frames());
  }
  return h.Value();
}

class OutputDigest : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {
 protected:
  void SetUp() override { saved_ = CurrentProcessorLevel(); }
  void TearDown() override { ProcessorLevel.store(saved_, std::memory_order_relaxed); }

 private:
  int32_t saved_ = 0;
};

TEST_P(OutputDigest, MatchesTheRecordedDigest) {
  const DigestCase& c = kCases[std::get<0>(GetParam())];
  const int32_t level = std::get<1>(GetParam());
  if ((level == 1 && HasSse3() == 0) || (level == 2 && HasSsse3() == 0))
    GTEST_SKIP() << "processor lacks level " << level;
  const uint64_t digest = RunCase(c, level);
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llXull", static_cast<unsigned long long>(digest));
  EXPECT_EQ(digest, c.digest[level]) << c.name << " at level " << level << " gives " << text;
}

// Twice in one process, the same case gives the same output: nothing carries
// over from one engine to the next.
TEST(OutputDigestRepeat, SecondEngineGivesTheSameOutput) {
  const int32_t saved = CurrentProcessorLevel();
  EXPECT_EQ(RunCase(kCases[0], 0), RunCase(kCases[0], 0));
  ProcessorLevel.store(saved, std::memory_order_relaxed);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int32_t, int32_t>>& info) {
  return std::string(kCases[std::get<0>(info.param)].name) + "Level" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputDigest,
                         ::testing::Combine(::testing::Range(0, static_cast<int32_t>(std::size(kCases))),
                                            ::testing::Values(0, 1, 2)),
                         CaseName);

}  // namespace
}  // namespace vl
