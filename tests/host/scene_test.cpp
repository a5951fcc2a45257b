// The built-in scene: timeline, levels, geometry and determinism, checked with
// plain sums over the synthesised recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "host/scene.h"

namespace {

using vl::host::Scene;
using vl::host::SceneConfig;
using vl::host::SegmentKind;

// RMS of channel `c` of a two-channel recording over the ticks of `kind`, in dB full scale.
double RmsDb(const Scene& s, unsigned c, SegmentKind kind) {
  double e = 0.0;
  size_t n = 0;
  for (size_t t = 0; t < s.tickKinds.size(); ++t) {
    if (s.tickKinds[t] != kind) continue;
    // Leave out the first 200 ms: the echo tail of the previous stretch.
    if (t < 20 || s.tickKinds[t - 20] != kind) continue;
    for (size_t i = t * s.tickFrames; i < (t + 1) * s.tickFrames; ++i) {
      e += static_cast<double>(s.mic[2 * i + c]) * s.mic[2 * i + c];
      ++n;
    }
  }
  return 10.0 * std::log10(e / n);
}

class SceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scene_ = new Scene(vl::host::SynthesiseScene(SceneConfig{})); }
  static void TearDownTestSuite() { delete scene_; }
  static Scene* scene_;
};
Scene* SceneTest::scene_ = nullptr;

TEST_F(SceneTest, TimelineAndSizes) {
  const Scene& s = *scene_;
  EXPECT_EQ(s.sampleRate, 48000u);
  EXPECT_EQ(s.tickFrames, 480u);
  EXPECT_EQ(s.tickKinds.size(), 2700u);
  EXPECT_DOUBLE_EQ(vl::host::SceneCycleSeconds(), 27.0);
  EXPECT_EQ(s.frames, 2700u * 480u);
  EXPECT_EQ(s.mic.size(), 2 * s.frames);
  EXPECT_EQ(s.farEnd.size(), 2 * s.frames);
  size_t count[4] = {};
  for (SegmentKind k : s.tickKinds)
    ++count[static_cast<int>(k)];
  EXPECT_EQ(count[static_cast<int>(SegmentKind::kPause)], 600u);
  EXPECT_EQ(count[static_cast<int>(SegmentKind::kFarEnd)], 1300u);
  EXPECT_EQ(count[static_cast<int>(SegmentKind::kNearEnd)], 400u);
  EXPECT_EQ(count[static_cast<int>(SegmentKind::kDoubleTalk)], 400u);
  EXPECT_EQ(s.tickKinds.front(), SegmentKind::kFarEnd);  // the echo canceller converges first
}

TEST_F(SceneTest, LevelsOfTheConditions) {
  const Scene& s = *scene_;
  for (unsigned c = 0; c < 2; ++c) {
    EXPECT_NEAR(RmsDb(s, c, SegmentKind::kPause), -60.0, 1.5) << c;    // background noise only
    EXPECT_NEAR(RmsDb(s, c, SegmentKind::kNearEnd), -26.0, 1.5) << c;  // talker over the noise
    EXPECT_GT(RmsDb(s, c, SegmentKind::kFarEnd), -40.0) << c;          // echo well above the noise
    EXPECT_LT(RmsDb(s, c, SegmentKind::kFarEnd), -15.0) << c;
  }
  float peak = 0.0f;
  for (float v : s.mic)
    peak = std::fmax(peak, std::fabs(v));
  EXPECT_LT(peak, 1.0f);
  EXPECT_GT(peak, 0.05f);
  // No far-end speech in pauses and near-end-only stretches.
  for (size_t t = 0; t < s.tickKinds.size(); ++t) {
    if (s.tickKinds[t] != SegmentKind::kPause && s.tickKinds[t] != SegmentKind::kNearEnd) continue;
    for (size_t i = t * s.tickFrames; i < (t + 1) * s.tickFrames; ++i) {
      ASSERT_EQ(s.farEnd[2 * i], 0.0f);
    }
  }
}

TEST_F(SceneTest, TalkerArrivesAtTheSecondMicrophoneLater) {
  const Scene& s = *scene_;
  // Cross-correlation of the two microphones over near-end speech, at lags -3..3.
  const double tau = 50.0 * std::sin(10.0 * std::numbers::pi / 180.0) / 340000.0 * 48000.0;  // 1.23 samples
  int best = 0;
  double bestValue = -1e300;
  for (int lag = -3; lag <= 3; ++lag) {
    double sum = 0.0;
    for (size_t t = 0; t < s.tickKinds.size(); ++t) {
      if (s.tickKinds[t] != SegmentKind::kNearEnd) continue;
      for (size_t i = t * s.tickFrames; i < (t + 1) * s.tickFrames; ++i) {
        sum += static_cast<double>(s.mic[2 * i]) * s.mic[2 * (i + lag) + 1];
      }
    }
    if (sum > bestValue) {
      bestValue = sum;
      best = lag;
    }
  }
  EXPECT_EQ(best, static_cast<int>(std::lround(tau)));
}

TEST_F(SceneTest, EveryFarEndLayoutCarriesTheSameSpeechInItsFrontChannels) {
  const Scene& reference = *scene_;
  for (unsigned channels : {1u, 6u}) {
    SceneConfig config;
    config.farChannels = channels;
    const Scene s = vl::host::SynthesiseScene(config);
    ASSERT_EQ(s.farChannels, channels);
    ASSERT_EQ(s.farEnd.size(), channels * s.frames);
    EXPECT_EQ(s.mic, reference.mic) << channels;  // the room hears the same playback
    double side = 0.0;
    for (size_t i = 0; i < s.frames; ++i) {
      const float x = reference.farEnd[2 * i];
      for (unsigned c = 0; c < channels && c < 3; ++c) {
        ASSERT_EQ(s.farEnd[i * channels + c], x);
      }
      for (unsigned c = 3; c < channels; ++c)
        side += std::fabs(s.farEnd[i * channels + c]);
    }
    if (channels > 3) {
      EXPECT_GT(side, 0.0);
    }
  }
  SceneConfig bad;
  bad.farChannels = 3;
  EXPECT_EQ(vl::host::SynthesiseScene(bad).frames, 0u);
}

TEST_F(SceneTest, AnotherSeedGivesAnotherScene) {
  // (The same seed gives the same microphones: see the layout test above.)
  SceneConfig b;
  b.seed = 2;
  EXPECT_NE(vl::host::SynthesiseScene(b).mic, scene_->mic);
}

TEST(Scene, FractionalDelayShiftsBandLimitedSignals) {
  std::vector<double> impulse(64, 0.0);
  impulse[10] = 1.0;
  const std::vector<double> shifted = vl::host::FractionalDelay(impulse, 5.0);
  for (size_t i = 0; i < shifted.size(); ++i)
    EXPECT_NEAR(shifted[i], i == 15 ? 1.0 : 0.0, 1e-12) << i;

  const double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
  std::vector<double> sine(2000);
  for (size_t n = 0; n < sine.size(); ++n)
    sine[n] = std::sin(w * n);
  const std::vector<double> half = vl::host::FractionalDelay(sine, 20.5);
  for (size_t n = 100; n < 1900; ++n)
    ASSERT_NEAR(half[n], std::sin(w * (n - 20.5)), 2e-3) << n;
}

}  // namespace
