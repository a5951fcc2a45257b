// The whole engine with every stage on, through ProcessEngineBuffer at
// 48 kHz with the microphones 50 mm (beamformer) and 30 mm (close-pair stage)
// apart: whatever the input, the output is finite and within full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/stage_signals.h"

namespace vl {
namespace {

using test::EngineFixture;
using test::EngineSettings;

// The limit is the top 16-bit value, 32767, on a scale of 32768. It is tested against the
// magnitude, so an output of exactly -1.0 fails as well.
constexpr float kFullScale = 32767.0f / 32768.0f;

struct InputCase {
  const char* name;
  // n runs on across buffers, so a signal has no seam at a buffer edge.
  float (*sample)(size_t n, int ch);
};

float Silence(size_t, int) { return 0.0f; }
// Hashes the sample index and channel instead of drawing from a generator, so any sample can be
// computed alone and each run sees the same noise. The 32-bit result divided by 2^31, less one,
// spans -1 to 1.
float LoudNoise(size_t n, int ch) {
  uint32_t x = static_cast<uint32_t>(n * 2654435761u + ch * 40503u);
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return static_cast<float>(x) / 2147483648.0f - 1.0f;
}
// Changes sign every 24 samples, which is 1 kHz at 48 kHz, with the channels in opposite phase and
// both beyond full scale.
float ClippedSquare(size_t n, int ch) { return ((n / 24) % 2 ? 1.5f : -1.5f) * (ch ? -1.0f : 1.0f); }
float Huge(size_t n, int) { return (n % 7 == 0) ? 1e6f : -3e5f; }
float Alternating(size_t n, int) { return n % 2 ? 1.0f : -1.0f; }
float IdenticalTone(size_t n, int) { return 0.5f * static_cast<float>(std::sin(0.01 * n)); }
float DcStep(size_t n, int ch) { return (n / 4800) % 2 ? 0.99f : (ch ? -0.99f : 0.0f); }
// 997 is two buffers of 480 plus 37, so each impulse lands 37 samples later in its buffer than the
// one before.
float Impulses(size_t n, int ch) { return (n % 997 == 0) ? (ch ? -1.0f : 1.0f) : 0.0f; }

class AnyInput : public ::testing::TestWithParam<std::tuple<int16_t, InputCase>> {};

TEST_P(AnyInput, OutputFiniteAndWithinFullScale) {
  const int16_t spacing = std::get<0>(GetParam());
  const InputCase c = std::get<1>(GetParam());
  // Each mode gets a new engine, so nothing adapted in mode 1 reaches mode 2.
  for (int16_t mode : {1, 2}) {
    EngineFixture f;
    EngineSettings s;
    s.captureRate = 48000;
    s.micSpacing = spacing;
    s.suppressionMode = mode;
    f.SetUp(s);
    const int32_t frames = f.Frames();
    std::vector<float> ch0(frames), ch1(frames), ref(480), out0(frames), out1(frames);
    for (int b = 0; b < 300; ++b) {
      for (int32_t i = 0; i < frames; ++i) {
        const size_t n = static_cast<size_t>(b) * frames + i;
        ch0[i] = c.sample(n, 0);
        ch1[i] = c.sample(n, 1);
      }
      for (int32_t i = 0; i < 480; ++i)
        ref[i] = 0.3f * LoudNoise(static_cast<size_t>(b) * 480 + i, 2);
      // The far end comes and goes.
      f.RunBuffer(ch0.data(), ch1.data(), (b / 50) % 2 ? ref.data() : nullptr, out0.data(), out1.data());
      for (int32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(std::isfinite(out0[i])) << c.name << " buffer " << b;
        // A NaN fails this comparison too, which is why channel 1 needs no finiteness check of its
        // own.
        ASSERT_LE(std::fabs(out0[i]), kFullScale) << c.name << " buffer " << b;
        ASSERT_LE(std::fabs(out1[i]), kFullScale) << c.name << " buffer " << b;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AnyInput,
    ::testing::Combine(::testing::Values(int16_t{50}, int16_t{30}),
                       ::testing::Values(InputCase{"silence", Silence}, InputCase{"noise", LoudNoise},
                                         InputCase{"square", ClippedSquare}, InputCase{"huge", Huge},
                                         InputCase{"alternating", Alternating}, InputCase{"identical", IdenticalTone},
                                         InputCase{"dcStep", DcStep}, InputCase{"impulses", Impulses})),
    [](const ::testing::TestParamInfo<std::tuple<int16_t, InputCase>>& i) {
      return std::string(std::get<1>(i.param).name) + "_" + std::to_string(std::get<0>(i.param)) + "mm";
    });

}  // namespace
}  // namespace vl
