// Close-pair front end: the sum and equalised difference beams against their
// double-precision formulas, the band filters, the front-source test for
// sources in front of the pair and along its axis, and recovery after
// digital silence and identical channels.
#include "engine/close_pair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "tests/engine/engine_fixture.h"
#include "tests/engine/signal_fit.h"
#include "tests/engine/stage_signals.h"

namespace vl {
namespace {

using test::EngineFixture;
using test::EngineSettings;
using test::kPiD;

constexpr double kWide = 48000.0;

class PairRig : public EngineFixture {
 public:
  PairRig() {
    EngineSettings s;
    s.micSpacing = 30;
    SetUp(s);
  }
  // One frame from 480 samples of each channel at 48 kHz; returns both outputs.
  void Run(const double* c0, const double* c1, float* out0 = nullptr, float* out1 = nullptr) {
    EngineFrameState& fr = Frame();
    for (int32_t i = 0; i < kWideFrameLength; ++i) {
      fr.wideBuffer[0][i] = static_cast<float>(c0[i]);
      fr.wideBuffer[1][i] = static_cast<float>(c1[i]);
    }
    RunClosePairStage(fr, Storage().closePairStage, Control());
    EXPECT_EQ(fr.frontEndRate, kProcessRate);
    EXPECT_EQ(fr.frontEndSamples, kFrameLength);
    for (int32_t i = 0; i < kFrameLength; ++i) {
      if (out0 != nullptr) out0[i] = fr.ch0Buffer[i];
      if (out1 != nullptr) out1[i] = fr.ch1Buffer[i];
    }
  }
  // Every whole frame of two 48 kHz signals; the 16 kHz outputs appended.
  void RunAll(const std::vector<double>& c0, const std::vector<double>& c1, std::vector<double>* out0,
              std::vector<double>* out1) {
    float a[kFrameLength];
    float b[kFrameLength];
    for (size_t at = 0; at + kWideFrameLength <= c0.size(); at += kWideFrameLength) {
      Run(c0.data() + at, c1.data() + at, a, b);
      for (int32_t i = 0; i < kFrameLength; ++i) {
        if (out0 != nullptr) out0->push_back(a[i]);
        if (out1 != nullptr) out1->push_back(b[i]);
      }
    }
  }
  // The close-pair stage keeps its own record.
  ClosePairState& Bf() { return Storage().closePairStage; }
};

std::vector<double> Tone(size_t n, double hz, double amplitude) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = amplitude * std::sin(2.0 * kPiD * hz * i / kWide);
  return v;
}

TEST(ClosePair, SumAndDifferenceBeams) {
  const double a = 4000.0;
  const double hz = 1000.0;
  const std::vector<double> tone = Tone(48000, hz, a);
  std::vector<double> minus(tone.size());
  for (size_t i = 0; i < tone.size(); ++i)
    minus[i] = -tone[i];
  const double w16 = 2.0 * kPiD * hz / 16000.0;

  // Identical channels: the sum is the tone, the difference exactly nothing.
  {
    PairRig rig;
    std::vector<double> s, d;
    rig.RunAll(tone, tone, &s, &d);
    EXPECT_NEAR(test::FitSine(s, 1600, w16).amplitude, a, a * 0.01);
    for (double x : d)
      ASSERT_EQ(x, 0.0);
  }
  // Opposite channels: no sum; the difference 2a / 1.925 through the
  // integrator 1 / (1 - 0.925 z^-1).
  {
    PairRig rig;
    std::vector<double> s, d;
    rig.RunAll(tone, minus, &s, &d);
    const std::complex<double> z = std::polar(1.0, -2.0 * kPiD * hz / kWide);
    const double expect = 2.0 * a / 1.925 / std::abs(1.0 - 0.925 * z);
    EXPECT_NEAR(test::FitSine(d, 1600, w16).amplitude, expect, expect * 0.01);
    for (double x : s)
      ASSERT_EQ(x, 0.0);
  }
}

TEST(ClosePair, BandFilters) {
  PairRig rig;
  const float* lp = rig.Bf().lowPassTaps;
  const float* bp = rig.Bf().bandPassTaps;
  EXPECT_NEAR(test::Response(lp, kBandFilterTaps, 0.0, kWide), 1.0, 1e-6);
  EXPECT_NEAR(test::Response(lp, kBandFilterTaps, 3000.0, kWide), 0.5, 0.02);
  for (double f = 0.0; f <= 2500.0; f += 100.0)
    EXPECT_NEAR(test::Response(lp, kBandFilterTaps, f, kWide), 1.0, 0.03) << f;
  for (double f = 4000.0; f <= 24000.0; f += 100.0)
    EXPECT_LT(test::Response(lp, kBandFilterTaps, f, kWide), 1e-3) << f;
  EXPECT_NEAR(test::Response(bp, kBandFilterTaps, 10500.0, kWide), 1.0, 1e-6);
  EXPECT_NEAR(test::Response(bp, kBandFilterTaps, 5000.0, kWide), 0.5, 0.03);
  EXPECT_NEAR(test::Response(bp, kBandFilterTaps, 16000.0, kWide), 0.5, 0.03);
  for (double f = 6000.0; f <= 12000.0; f += 250.0)
    EXPECT_NEAR(test::Response(bp, kBandFilterTaps, f, kWide), 1.0, 0.02) << f;
  for (double f = 0.0; f <= 4000.0; f += 100.0)
    EXPECT_LT(test::Response(bp, kBandFilterTaps, f, kWide), 4e-4) << f;
}

// A broadband source `delay` samples (48 kHz) later at channel 0, with each
// microphone's own noise 40 dB down.
void MakePair(double delay, size_t n, uint64_t seed, std::vector<double>* c0, std::vector<double>* c1) {
  test::Gaussian g(seed);
  const std::vector<double> src = g.Block(n, 2000.0);
  *c0 = test::Filter(src, test::DelayedBandPass(100.0, 20000.0, kWide, delay / 2));
  *c1 = test::Filter(src, test::DelayedBandPass(100.0, 20000.0, kWide, -delay / 2));
  for (size_t i = 0; i < n; ++i) {
    (*c0)[i] += 20.0 * g.Next();
    (*c1)[i] += 20.0 * g.Next();
  }
}

struct SourceCase {
  const char* where;
  double delay;  // samples at 48 kHz: 30 mm along the axis is 4.24
  uint8_t inBeam;
};

class FrontSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(FrontSource, DecisionFollowsTheDirection) {
  const SourceCase c = GetParam();
  PairRig rig;
  std::vector<double> c0, c1;
  MakePair(c.delay, 48000, 50, &c0, &c1);
  int agree = 0;
  int frames = 0;
  for (size_t at = 0; at + kWideFrameLength <= c0.size(); at += kWideFrameLength) {
    rig.Run(c0.data() + at, c1.data() + at);
    if (at < 10 * kWideFrameLength) continue;
    ++frames;
    agree += rig.Bf().inBeam == c.inBeam;
  }
  EXPECT_EQ(agree, frames) << c.where << " front ratio " << rig.Bf().frontRatio;
}

INSTANTIATE_TEST_SUITE_P(Sources, FrontSource,
                         ::testing::Values(SourceCase{"front", 0.0, 1}, SourceCase{"slightlyOff", 0.5, 1},
                                           SourceCase{"axisNear", -4.24, 0}, SourceCase{"axisFar", 4.24, 0},
                                           SourceCase{"oblique", 3.0, 0}),
                         [](const ::testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.where); });

TEST(ClosePair, SilenceAndIdenticalChannelsDoNotLockTheDecision) {
  std::vector<double> front0, front1, axis0, axis1;
  MakePair(0.0, 24000, 51, &front0, &front1);
  MakePair(4.24, 96000, 52, &axis0, &axis1);
  const std::vector<double> zero(kWideFrameLength, 0.0);

  PairRig rig;
  // One second of digital silence (ratio not a number) ...
  for (int k = 0; k < 100; ++k) {
    rig.Run(zero.data(), zero.data());
    EXPECT_EQ(rig.Bf().inBeam, 0);
    ASSERT_TRUE(std::isfinite(rig.Bf().frontRatio));
  }
  // ... then a talker in front is recognised.
  int frame = 0;
  for (size_t at = 0; at + kWideFrameLength <= front0.size() && !rig.Bf().inBeam; at += kWideFrameLength, ++frame)
    rig.Run(front0.data() + at, front1.data() + at);
  EXPECT_EQ(rig.Bf().inBeam, 1);
  EXPECT_LT(frame, 5);

  // One second of identical channels (ratio infinite) ...
  for (int k = 0; k < 100; ++k) {
    rig.Run(front0.data() + k % 40 * kWideFrameLength, front0.data() + k % 40 * kWideFrameLength);
    EXPECT_EQ(rig.Bf().inBeam, 1);
    ASSERT_TRUE(std::isfinite(rig.Bf().frontRatio));
  }
  // ... then a source along the axis is let go within about a second.
  frame = 0;
  for (size_t at = 0; at + kWideFrameLength <= axis0.size() && rig.Bf().inBeam; at += kWideFrameLength, ++frame)
    rig.Run(axis0.data() + at, axis1.data() + at);
  EXPECT_EQ(rig.Bf().inBeam, 0);
  EXPECT_LT(frame, 120);
}

// The front-source decision, frame by frame from the smoothed band
// energies: q = (sum low / difference low) x (sum high / difference high),
// smoothed as 0.6 q + 0.4 of the last ratio after the first frame; a talker
// counts as in front when the ratio exceeds 6.5. The source moves off the
// front in steps, so the ratio sweeps across the threshold.
TEST(ClosePair, FrontRatioIsTheSmoothedProductOfBandRatios) {
  PairRig rig;
  int inFront = 0, off = 0, justAbove = 0, justBelow = 0;
  float prevRatio = 0.0f;
  bool first = true;
  // The ratio passes 6.5 at a delay of about 1.1 samples.
  for (double delay : {0.0, 1.0, 1.04, 1.07, 1.1, 1.13, 1.16, 1.2, 2.0, 1.12, 1.09, 1.06, 0.5}) {
    std::vector<double> c0, c1;
    MakePair(delay, 30 * kWideFrameLength, 54 + static_cast<uint64_t>(10 * delay), &c0, &c1);
    for (size_t at = 0; at + kWideFrameLength <= c0.size(); at += kWideFrameLength) {
      rig.Run(c0.data() + at, c1.data() + at);
      const ClosePairState& bf = rig.Bf();
      const float q = (bf.bandEnergy[0] / bf.bandEnergy[2]) / (bf.bandEnergy[3] / bf.bandEnergy[1]);
      const double ratio = first ? q : 0.6 * q + 0.4 * prevRatio;
      ASSERT_NEAR(bf.frontRatio, ratio, 1e-5 * ratio) << "delay " << delay;
      ASSERT_EQ(bf.inBeam, bf.frontRatio > 6.5f ? 1 : 0) << "delay " << delay << " ratio " << bf.frontRatio;
      inFront += bf.inBeam;
      off += 1 - bf.inBeam;
      justAbove += bf.frontRatio > 6.5f && bf.frontRatio < 6.8f;
      justBelow += bf.frontRatio <= 6.5f && bf.frontRatio > 6.2f;
      prevRatio = bf.frontRatio;
      first = false;
    }
  }
  EXPECT_GT(inFront, 0);
  EXPECT_GT(off, 0);
  EXPECT_GT(justAbove, 0);
  EXPECT_GT(justBelow, 0);
  std::printf("frames in front %d, off %d, within 0.3 above the threshold %d, below %d\n", inFront, off, justAbove,
              justBelow);
}

TEST(ClosePair, InactiveStagePassesChannel0Decimated) {
  PairRig rig;
  const std::vector<double> tone = Tone(48000, 500.0, 3000.0);
  std::vector<double> c1(tone.size(), 1234.0);
  rig.Control().isTwoMic = 0;
  const float ratio = rig.Bf().frontRatio;
  std::vector<double> s, d;
  rig.RunAll(tone, c1, &s, &d);
  EXPECT_EQ(rig.Bf().isActive, 0);
  EXPECT_EQ(rig.Bf().warmUpCount, 0);
  EXPECT_EQ(rig.Bf().frontRatio, ratio);
  EXPECT_NEAR(test::FitSine(s, 1600, 2.0 * kPiD * 500.0 / 16000.0).amplitude, 3000.0, 30.0);
  for (double x : d)
    ASSERT_EQ(x, 0.0);
}

TEST(ClosePair, OnlyTheFirstActiveFrameIsUnsmoothed) {
  PairRig rig;
  std::vector<double> c0, c1;
  MakePair(2.0, 3 * kWideFrameLength, 53, &c0, &c1);
  rig.Run(c0.data(), c1.data());
  EXPECT_EQ(rig.Bf().inWarmUp, 1);
  const float first = rig.Bf().bandEnergy[0];
  rig.Run(c0.data() + kWideFrameLength, c1.data() + kWideFrameLength);
  EXPECT_EQ(rig.Bf().inWarmUp, 0);
  EXPECT_EQ(rig.Bf().warmUpCount, 1);
  // The second frame's energy is 0.8 of its own plus 0.2 of the first.
  const float* taps = rig.Bf().lowPassTaps;
  std::vector<double> sum(2 * kWideFrameLength);
  for (size_t i = 0; i < sum.size(); ++i)
    sum[i] = 0.5 * (c0[i] + c1[i]);
  double e = 0.0;
  for (size_t j = kWideFrameLength; j < sum.size(); ++j) {
    double y = 0.0;
    for (int k = 0; k < kBandFilterTaps; ++k)
      y += taps[k] * sum[j - (kBandFilterTaps - 1) + k];
    e += y * y;
  }
  EXPECT_NEAR(rig.Bf().bandEnergy[0], 0.8 * e + 0.2 * first, 1e-4 * rig.Bf().bandEnergy[0]);
}

}  // namespace
}  // namespace vl
