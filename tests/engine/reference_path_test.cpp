// The far-end reference on its way to the echo canceller: at each render
// rate and buffer mode the reference resampler takes the block the render side
// delivers, and the whole engine removes the echo of a far-end-only call; a
// render rate that leaves 44.1 kHz and comes back starts the resampler afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/engine_scene.h"

namespace vl {
namespace {

using test::EngineFixture;
using test::EngineSettings;
using test::FramesPerBuffer;

struct ModeCase {
  const char* name;
  int32_t rate;  // capture and render
  uint8_t is448Mode;
  int32_t referenceBlock;  // 44.1 kHz samples the reference resampler takes per buffer (0: none)
};

const ModeCase kModes[] = {
    {"Rate48k", 48000, 0, 0},
    {"Rate44k", 44100, 0, 441},
    {"Rate44k448", 44100, 1, 448},
};

constexpr int32_t kSeconds = 8;
constexpr int32_t kMeasureFrom = 4;  // s: the canceller has converged
// A white far end alone, echoed at both microphones over two paths, above a
// faint noise floor. A reference block read with the wrong count drifts
// against the echo: the canceller then removes next to nothing (about 2 dB)
// and the whole engine about 17 dB; a matched block gives over 20 and 40 dB.
constexpr double kEngineFloor = 30.0;     // dB, microphone over output
constexpr double kCancellerFloor = 15.0;  // dB, what reaches the canceller over what it leaves

struct EchoFigures {
  double engine;     // dB, microphone 0 over the output, both at the device rate
  double canceller;  // dB, the canceller's input over its output, at 16 kHz
};

double Decibels(double over, double under) { return 10.0 * std::log10(over / (under + 1e-30)); }

EchoFigures MeasureEchoReduction(EngineFixture& f) {
  const int32_t frames = f.Frames();
  // The buffer's own pace: in the 448-frame mode 448 samples make 10 ms on
  // both sides.
  const double perSecond = 100.0 * frames;
  const int64_t path0 = static_cast<int64_t>(0.011 * perSecond);
  const int64_t path1 = static_cast<int64_t>(0.027 * perSecond);
  test::SceneNoise farNoise(3), noise0(5), noise1(9);
  std::vector<double> farEnd(static_cast<size_t>(kSeconds) * 100 * frames);
  auto farAt = [&](int64_t n) { return n >= 0 ? farEnd[static_cast<size_t>(n)] : 0.0; };
  std::vector<float> mic0(frames), mic1(frames), far(frames), out0(frames);
  double mic = 0.0, out = 0.0, near = 0.0, left = 0.0;
  for (int32_t b = 0; b < kSeconds * 100; ++b) {
    for (int32_t i = 0; i < frames; ++i) {
      const int64_t n = static_cast<int64_t>(b) * frames + i;
      farEnd[static_cast<size_t>(n)] = 0.1 * farNoise.Next();
      const double echo = 0.5 * farAt(n - path0) - 0.25 * farAt(n - path1);
      far[i] = static_cast<float>(farAt(n));
      mic0[i] = static_cast<float>(echo + 1e-4 * noise0.Next());
      mic1[i] = static_cast<float>(echo + 1e-4 * noise1.Next());
    }
    f.RunBuffer(mic0.data(), mic1.data(), far.data(), out0.data(), nullptr);
    if (b < kMeasureFrom * 100) continue;
    const EngineControl& c = f.Control();
    for (int32_t j = 0; j < kFrameLength; ++j) {
      near += static_cast<double>(c.nearFrame[j]) * c.nearFrame[j];
      left += static_cast<double>(c.echoOutFrame[j]) * c.echoOutFrame[j];
    }
    for (int32_t i = 0; i < frames; ++i) {
      mic += static_cast<double>(mic0[i]) * mic0[i];
      out += static_cast<double>(out0[i]) * out0[i];
    }
  }
  return {Decibels(mic, out), Decibels(near, left)};
}

class ReferenceMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ReferenceMode, ResamplerTakesTheRenderBlockAndTheEchoIsRemoved) {
  const ModeCase& c = GetParam();
  EngineFixture f;
  EngineSettings s;
  s.captureRate = c.rate;
  s.is448Mode = c.is448Mode;
  f.SetUp(s);
  f.SetRenderFormat(c.rate, FramesPerBuffer(c.rate, c.is448Mode));

  const EchoFigures r = MeasureEchoReduction(f);
  std::printf("%s: echo reduction %.1f dB, by the canceller %.1f dB\n", c.name, r.engine, r.canceller);
  EXPECT_GE(r.engine, kEngineFloor);
  EXPECT_GE(r.canceller, kCancellerFloor);
  if (c.referenceBlock > 0) {
    const SplineResampler& res = f.Resampler(kResamplerReference);
    EXPECT_EQ(res.resDirection, 2);
    EXPECT_EQ(res.resInCount, c.referenceBlock);
    EXPECT_EQ(res.resOutCount, kWideFrameLength);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReferenceMode, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// The render rate goes 44.1 -> 48 -> 44.1 kHz within one run of references:
// the first block after the return is resampled from a fresh start, exactly
// as an engine that meets 44.1 kHz for the first time resamples it, with
// nothing carried over from the blocks before the change.
TEST(ReferenceRateChange, ReturnTo44kStartsTheResamplerAfresh) {
  for (uint8_t is448Mode : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(testing::Message() << "448-frame mode " << int{is448Mode});
    const int32_t block44 = FramesPerBuffer(44100, is448Mode);
    EngineSettings s;
    s.captureRate = 48000;
    s.is448Mode = is448Mode;
    std::vector<float> ch(480, 0.01f), ref(480);
    test::SceneNoise noise(17);
    auto nextReference = [&] {
      for (float& x : ref)
        x = static_cast<float>(0.3 * noise.Next());
    };

    EngineFixture changed;
    changed.SetUp(s);
    changed.SetRenderFormat(44100, block44);
    for (int32_t b = 0; b < 5; ++b) {
      nextReference();
      changed.RunBuffer(ch.data(), ch.data(), ref.data(), nullptr, nullptr);
    }
    changed.SetRenderFormat(48000, 480);
    for (int32_t b = 0; b < 3; ++b) {
      nextReference();
      changed.RunBuffer(ch.data(), ch.data(), ref.data(), nullptr, nullptr);
    }
    ASSERT_EQ(changed.Converter().echoReady, 1);  // still the same run of references
    changed.SetRenderFormat(44100, block44);
    nextReference();
    changed.RunBuffer(ch.data(), ch.data(), ref.data(), nullptr, nullptr);
    ASSERT_EQ(changed.Converter().referenceConverted, 1);

    EngineFixture fresh;
    fresh.SetUp(s);
    fresh.SetRenderFormat(44100, block44);
    fresh.RunBuffer(ch.data(), ch.data(), ref.data(), nullptr, nullptr);
    ASSERT_EQ(fresh.Converter().referenceConverted, 1);

    EXPECT_EQ(changed.Resampler(kResamplerReference).resInCount, block44);
    for (int32_t i = 0; i < kWideFrameLength; ++i)
      ASSERT_EQ(changed.Frame().wideRefBuffer[i], fresh.Frame().wideRefBuffer[i]) << "48 kHz sample " << i;
  }
}

}  // namespace
}  // namespace vl
