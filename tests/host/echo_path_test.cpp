// Echo-path measurement on scenes with a known delay, and the lead that places it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/echo_path.h"
#include "host/scene.h"

namespace {

using vl::host::EchoAfterReferenceMs;
using vl::host::EchoPath;
using vl::host::MeasureEchoPath;
using vl::host::RenderLeadFor;
using vl::host::Scene;
using vl::host::SceneConfig;
using vl::host::SignalSource;
using vl::host::SynthesiseScene;

constexpr double kDelayToleranceMs = 0.25;  // four samples at the 16 kHz analysis rate

// A source over interleaved samples, read `shift` frames late (negative: early).
SignalSource Source(const std::vector<float>& samples, unsigned channels, uint32_t rate, long long shift = 0) {
  SignalSource s;
  s.rate = rate;
  s.channels = channels;
  s.frames = samples.size() / channels;
  s.read = [&samples, channels, shift](size_t first, size_t frames, float* out) {
    const long long total = static_cast<long long>(samples.size() / channels);
    for (size_t i = 0; i < frames; ++i) {
      const long long at = static_cast<long long>(first + i) - shift;
      for (unsigned c = 0; c < channels; ++c)
        out[i * channels + c] = at >= 0 && at < total ? samples[static_cast<size_t>(at) * channels + c] : 0.0f;
    }
  };
  return s;
}

Scene MakeScene(double delayMs, uint32_t rate, uint64_t seed = 1, unsigned farChannels = 2) {
  SceneConfig config;
  config.echoDelayMs = delayMs;
  config.sampleRate = rate;
  config.seed = seed;
  config.farChannels = farChannels;
  return SynthesiseScene(config);
}

TEST(EchoPath, FindsTheDirectPathOfAKnownDelay) {
  struct Case {
    double delayMs;
    uint32_t rate;
    unsigned farChannels;
  };
  const Case cases[] = {{0.0, 48000, 2}, {3.0, 48000, 1}, {20.0, 44100, 6}, {150.0, 96000, 8}, {400.0, 48000, 2}};
  for (const Case& c : cases) {
    const Scene scene = MakeScene(c.delayMs, c.rate, 1, c.farChannels);
    const EchoPath path =
        MeasureEchoPath(Source(scene.farEnd, scene.farChannels, c.rate), Source(scene.mic, 2, c.rate));
    ASSERT_TRUE(path.measured) << c.delayMs << " ms: " << path.peakDb << " dB";
    EXPECT_NEAR(path.delayMs, c.delayMs, kDelayToleranceMs) << c.rate;
  }
}

TEST(EchoPath, AMicrophoneAheadOfTheFarEndGivesANegativeDelay) {
  const Scene scene = MakeScene(10.0, 48000);
  const long long early = -48 * 40;  // the microphone recording starts 40 ms late
  const EchoPath path = MeasureEchoPath(Source(scene.farEnd, 2, 48000), Source(scene.mic, 2, 48000, early));
  ASSERT_TRUE(path.measured);
  EXPECT_NEAR(path.delayMs, -30.0, kDelayToleranceMs);
}

TEST(EchoPath, RecordingsAtDifferentRatesMeetAtOneAnalysisRate) {
  // One seed draws the same syllables at either rate: the far end at 48 kHz, its echo at 44.1 kHz.
  const Scene farScene = MakeScene(7.0, 48000);
  const Scene micScene = MakeScene(7.0, 44100);
  const EchoPath path = MeasureEchoPath(Source(farScene.farEnd, 2, 48000), Source(micScene.mic, 2, 44100));
  ASSERT_TRUE(path.measured) << path.peakDb;
  EXPECT_NEAR(path.delayMs, 7.0, 2 * kDelayToleranceMs);
}

TEST(EchoPath, NothingIsMeasuredWithoutAnEcho) {
  const Scene scene = MakeScene(20.0, 48000, 1);
  const Scene other = MakeScene(20.0, 48000, 2);
  const std::vector<float> silence(scene.farEnd.size(), 0.0f);
  EXPECT_FALSE(MeasureEchoPath(Source(silence, 2, 48000), Source(scene.mic, 2, 48000)).measured);
  // Another far end's echo only: no tap stands out.
  const EchoPath unrelated = MeasureEchoPath(Source(scene.farEnd, 2, 48000), Source(other.mic, 2, 48000));
  EXPECT_FALSE(unrelated.measured) << unrelated.peakDb << " dB at " << unrelated.delayMs << " ms";
  // An echo beyond the longest path looked for.
  const Scene late = MakeScene(1300.0, 48000);
  EXPECT_FALSE(MeasureEchoPath(Source(late.farEnd, 2, 48000), Source(late.mic, 2, 48000)).measured);
}

TEST(EchoPath, TheLeadPutsEveryDelayAtTheSamePlaceAfterTheReference) {
  for (double delay : {-40.0, 0.0, 3.0, 20.0, 150.0, 600.0}) {
    for (double buffer : {10.0, 448.0 / 44.1}) {
      const double lead = RenderLeadFor(delay, buffer);
      EXPECT_NEAR(EchoAfterReferenceMs(delay, lead, buffer), vl::host::kEchoPlacementMs, 1e-9) << delay;
    }
  }
  // No lead: the reference trails the far end by one render buffer.
  EXPECT_DOUBLE_EQ(EchoAfterReferenceMs(3.0, 0.0, 10.0), -7.0);
}

}  // namespace
