// Beam direction check: the normalised correlation and the refined peak
// against double-precision references, the delay a known source gives, and
// the in-beam decision as the source moves against the beam angles.
#include "engine/direction_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/engine/beam_rig.h"

namespace vl {
namespace {

using test::BeamRig;
using test::MakeScene;
using test::TwoMicScene;

constexpr size_t kSecond = 16000;

// Index of the first largest value.
int ArgMax(const float* v, int n) {
  int at = 0;
  for (int k = 1; k < n; ++k)
    if (v[k] > v[at]) at = k;
  return at;
}

TEST(CorrelateChannels, MatchesTheNormalisedCorrelationAndFindsTheLag) {
  test::Gaussian g(40);
  std::vector<float> a(kFrameLength);
  std::vector<float> b(kFrameLength);
  std::vector<double> src = g.Block(kFrameLength + 20, 1000.0);
  for (int32_t i = 0; i < kFrameLength; ++i) {
    a[i] = static_cast<float>(src[i + 10 - 3]);  // channel 0 lags channel 1 by 3
    b[i] = static_cast<float>(src[i + 10]);
  }
  for (int16_t lo : {-5, 2}) {
    const int16_t hi = lo < 0 ? 5 : 6;
    float out[16] = {};
    CorrelateChannels(a.data(), b.data(), kFrameLength, out, lo, hi);
    const int m = kFrameLength - (hi - lo) - 1;
    for (int i = 0; i <= hi - lo; ++i) {
      const float* r = lo < 0 ? a.data() - lo : b.data() + lo;
      const float* s = (lo < 0 ? b.data() : a.data()) + i;
      double rs = 0.0, rr = 0.0, ss = 0.0;
      for (int k = 0; k < m; ++k) {
        rs += static_cast<double>(r[k]) * s[k];
        rr += static_cast<double>(r[k]) * r[k];
        ss += static_cast<double>(s[k]) * s[k];
      }
      EXPECT_NEAR(out[i], rs / std::sqrt(rr * ss), 1e-4) << lo << " " << i;
    }
    if (lo < 0) {
      // Lag lo + i = -3: channel 0 at t is channel 1 at t - 3.
      EXPECT_NEAR(out[-3 - lo], 1.0f, 1e-5f);
    }
  }
}

// v interpolated by sinc at idx + f, zeros beyond the vector.
double Interpolate(const std::vector<float>& v, int idx, double f) {
  double s = 0.0;
  for (int k = -8; k <= 8; ++k) {
    const int at = idx + k;
    if (at < 0 || at >= static_cast<int>(v.size())) continue;
    const double x = (f - k) * test::kPiD;
    s += v[at] * (x == 0.0 ? 1.0 : std::sin(x) / x);
  }
  return s;
}

TEST(RefineCorrelationPeak, FindsFractionalDelaysAndReadsZerosPastTheEnds) {
  BeamRig rig(50, 20);
  for (double centre : {14.75, 16.5, 16.0, 1.3, 0.0, 31.6, 32.0}) {
    std::vector<float> v(kDelayTaps);
    for (int k = 0; k < kDelayTaps; ++k) {
      const double x = (k - centre) * test::kPiD * 0.8;
      v[k] = static_cast<float>(0.6 * (x == 0.0 ? 1.0 : std::sin(x) / x));
    }
    float peak = 0.0f;
    int16_t d16 = 0;
    RefineCorrelationPeak(v.data(), kDelayTaps, &peak, &d16, rig.Bf());
    // Reference: the same 31-point curve in double with zero padding.
    const int idx = ArgMax(v.data(), kDelayTaps);
    int best = 0;
    double bestValue = -1e9;
    for (int j = 0; j < 31; ++j) {
      const double value = j == 15 ? v[idx] : Interpolate(v, idx, (j - 15) / 16.0);
      if (value > bestValue) {
        bestValue = value;
        best = j;
      }
    }
    EXPECT_NEAR(peak, bestValue, 1e-4) << centre;
    EXPECT_EQ(d16, (16 - idx) * 16 - best + 15) << centre;
    if (centre > 8.0 && centre < 24.0) {
      EXPECT_NEAR(d16, (16.0 - centre) * 16.0, 1.0) << centre;
    }
  }
}

struct DirectionCase {
  int16_t spacing;
  int16_t beamAngle;
  double sourceAngle;
  uint8_t inBeam;  // on voice frames once the estimator has settled
  uint8_t corrInBeam;
};

class DirectionDecision : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(DirectionDecision, FollowsTheAngles) {
  const DirectionCase c = GetParam();
  BeamRig rig(c.spacing, c.beamAngle);
  // Bursts stop at 5 s so that the estimator is not trained further.
  const TwoMicScene s = MakeScene({{c.sourceAngle, 0, 6 * kSecond, 1000.0}}, c.spacing, 6 * kSecond, 10.0, 41);
  size_t voice = 0, inBeam = 0, corrInBeam = 0;
  rig.Run(s, [&](size_t frame, const BeamformerState& bf) {
    if (!bf.isVoice) {
      EXPECT_EQ(bf.inBeam, 0);
      EXPECT_EQ(bf.corrInBeam, 0);
      return;
    }
    if (frame * kFrameLength < 2 * kSecond) return;
    ++voice;
    inBeam += bf.inBeam;
    corrInBeam += bf.corrInBeam;
  });
  ASSERT_GT(voice, 100u);
  EXPECT_EQ(inBeam * 10 > voice * 9, c.inBeam == 1) << inBeam << " of " << voice;
  EXPECT_EQ(inBeam * 10 < voice, c.inBeam == 0) << inBeam << " of " << voice;
  EXPECT_EQ(corrInBeam * 10 > voice * 9, c.corrInBeam == 1) << corrInBeam << " of " << voice;
  EXPECT_EQ(corrInBeam * 10 < voice, c.corrInBeam == 0) << corrInBeam << " of " << voice;
}

// 120 mm: whole samples, largest delay 5; 20 degrees steers +-1, 45 degrees
// +-3, and a source 3 samples off is in the beam (inclusive bounds) but not by
// correlation (exclusive). 50 mm: sixteenths, largest 37; 20 degrees steers
// +-12, 40 degrees +-24; 30 degrees lies 19 sixteenths off, one whole sample
// (16) by correlation.
INSTANTIATE_TEST_SUITE_P(Angles, DirectionDecision,
                         ::testing::Values(DirectionCase{120, 20, 0.0, 1, 1}, DirectionCase{120, 20, 32.0, 0, 0},
                                           DirectionCase{120, 20, -32.0, 0, 0}, DirectionCase{120, 45, 20.0, 1, 1},
                                           DirectionCase{120, 45, 32.0, 1, 0}, DirectionCase{120, 45, 90.0, 0, 0},
                                           DirectionCase{50, 20, 0.0, 1, 1}, DirectionCase{50, 20, 30.0, 0, 0},
                                           DirectionCase{50, 40, 30.0, 1, 1}, DirectionCase{50, 20, -30.0, 0, 0}));

TEST(CheckBeamDirection, KnownDelayGivesItsPeak) {
  for (double delay : {2.0, -3.0}) {
    BeamRig rig(120, 20);
    const double angle = std::asin(delay / (120.0 / 340000.0 * 16000.0)) * 180.0 / test::kPiD;
    const TwoMicScene s = MakeScene({{angle, 0, 3 * kSecond, 1000.0}}, 120.0, 3 * kSecond, 10.0, 42);
    float corr[kMaxCorrelationLags] = {};
    bool checked = false;
    rig.Run(s, [&](size_t frame, const BeamformerState& bf) {
      if (!bf.isVoice || frame * kFrameLength < 2 * kSecond || checked) return;
      const int idx = ArgMax(bf.stageAWeights, kDelayTaps);
      EXPECT_EQ(16 - idx, static_cast<int>(delay));
      EXPECT_EQ(bf.corrStrong, 1);
      checked = true;
    });
    EXPECT_TRUE(checked);
    // The correlation of the two channels peaks at the same lag.
    std::vector<float> a(kFrameLength), b(kFrameLength);
    const size_t at = test::kBurstOn + test::kBurstOff + 1600;  // inside a burst
    for (int32_t i = 0; i < kFrameLength; ++i) {
      a[i] = static_cast<float>(s.ch0[at + i]);
      b[i] = static_cast<float>(s.ch1[at + i]);
    }
    CorrelateChannels(a.data(), b.data(), kFrameLength, corr, -5, 5);
    const int ci = ArgMax(corr, 11);
    EXPECT_EQ(5 - ci, static_cast<int>(delay));
    EXPECT_GT(corr[ci], 0.9f);
  }
}

// The two strength tests on a voice frame: the largest normalised
// correlation of the channels over the lag range must exceed 0.65, and with
// fine steering the refined estimator peak must reach 0.3. Rows set the
// channels' coherence (channel 0 is channel 1 plus independent noise) or the
// estimator's weights (one spike on the centre tap, silent channels, so the
// estimator does not move).
struct StrengthCase {
  const char* name;
  int16_t spacing;
  double noiseOverSignal;  // < 0: silent channels
  float spike;
  uint8_t corrStrong, peakStrong;
};

class StrengthTests : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(StrengthTests, CorrelationAbove065AndPeakFrom03) {
  const StrengthCase c = GetParam();
  BeamRig rig(c.spacing, 20);
  BeamformerState& bf = rig.Bf();
  EngineFrameState& fr = rig.Frame();
  test::Gaussian g(43);
  const std::vector<double> src = g.Block(kFrameLength, 1000.0);
  const std::vector<double> noise = g.Block(kFrameLength, 1000.0 * std::fabs(c.noiseOverSignal));
  for (int32_t i = 0; i < kFrameLength; ++i) {
    fr.ch1Buffer[i] = c.noiseOverSignal < 0.0 ? 0.0f : static_cast<float>(src[i]);
    fr.ch0Buffer[i] = c.noiseOverSignal < 0.0 ? 0.0f : static_cast<float>(src[i] + noise[i]);
  }
  if (c.spike > 0.0f) {
    for (int32_t k = 0; k < kDelayTaps; ++k)
      bf.stageAWeights[k] = k == 16 ? c.spike : 0.0f;
  }
  if (c.noiseOverSignal >= 0.0) {
    // Largest correlation over the lags the stage searches, in double.
    const int lo = bf.fineSteering ? static_cast<int>(std::floor(bf.maxDelayNeg * 0.0625)) : bf.maxDelayNeg;
    const int hi = bf.fineSteering ? static_cast<int>(std::ceil(bf.maxDelayPos * 0.0625)) : bf.maxDelayPos;
    const int m = kFrameLength - (hi - lo) - 1;
    double best = -2.0;
    for (int i = 0; i <= hi - lo; ++i) {
      double rs = 0.0, rr = 0.0, ss = 0.0;
      for (int k = 0; k < m; ++k) {
        const double r = fr.ch0Buffer[k - lo];
        const double q = fr.ch1Buffer[i + k];
        rs += r * q;
        rr += r * r;
        ss += q * q;
      }
      best = std::fmax(best, rs / std::sqrt(rr * ss));
    }
    ASSERT_EQ(best > 0.65, c.corrStrong == 1) << c.name << " correlation " << best;  // the row is what it says
    ASSERT_GT(std::fabs(best - 0.65), 0.01) << c.name;
  }
  bf.isVoice = 1;
  bf.corrStrong = 1 - c.corrStrong;
  CheckBeamDirection(fr, bf);
  EXPECT_EQ(bf.corrStrong, c.corrStrong) << c.name;
  EXPECT_EQ(bf.peakStrong, c.peakStrong) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Frames, StrengthTests,
                         // Correlation 1 / sqrt(1 + n^2): n = 1.1 gives 0.67, n = 1.25 gives 0.62.
                         ::testing::Values(StrengthCase{"coherent", 120, 0.1, 0.0f, 1, 0},
                                           StrengthCase{"justCoherent", 120, 1.1, 0.0f, 1, 0},
                                           StrengthCase{"justIncoherent", 120, 1.25, 0.0f, 0, 0},
                                           StrengthCase{"incoherent", 120, 3.0, 0.0f, 0, 0},
                                           StrengthCase{"peakAtThreshold", 50, -1.0, 0.3f, 0, 1},
                                           StrengthCase{"peakAbove", 50, -1.0, 0.31f, 0, 1},
                                           StrengthCase{"peakBelow", 50, -1.0, 0.29f, 0, 0}),
                         [](const ::testing::TestParamInfo<StrengthCase>& i) { return std::string(i.param.name); });

TEST(CheckBeamDirection, PausesFadeTheEstimateAndSilenceIsNoEvidence) {
  BeamRig rig(120, 20);
  BeamformerState& bf = rig.Bf();
  EngineFrameState& fr = rig.Frame();
  for (int32_t i = 0; i < kFrameLength; ++i) {
    fr.ch0Buffer[i] = 0.0f;
    fr.ch1Buffer[i] = static_cast<float>(1000.0 * std::sin(0.4 * i));
  }
  std::vector<float> before(bf.stageAWeights, bf.stageAWeights + kDelayTaps);
  bf.isVoice = 0;
  bf.inBeam = 1;
  CheckBeamDirection(fr, bf);
  EXPECT_EQ(bf.inBeam, 0);
  for (int k = 0; k < kDelayTaps; ++k)
    EXPECT_EQ(bf.stageAWeights[k], 0.9f * before[k]) << k;
  // A voice frame with one silent channel: correlations are not numbers.
  bf.isVoice = 1;
  bf.corrStrong = 1;
  CheckBeamDirection(fr, bf);
  EXPECT_EQ(bf.corrStrong, 0);
  EXPECT_EQ(bf.corrInBeam, 0);
}

}  // namespace
}  // namespace vl
