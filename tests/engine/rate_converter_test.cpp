// Rate conversion: counts, DC gains, the spline resampler, aliasing
// rejection, and the bypass round trip through the whole driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/rate_converter.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/signal_fit.h"

namespace vl {
namespace {

using test::EngineFixture;
using test::EngineSettings;
using test::FitSine;
using test::kTwoPi;

EngineSettings Bypass(int32_t rate, uint8_t is448 = 0) {
  EngineSettings s;
  s.captureRate = rate;
  s.is448Mode = is448;
  s.isBypass = 1;
  return s;
}

double Sum(const float* t, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    s += t[i];
  return s;
}

TEST(RateTables, SymmetricWithTheirSums) {
  EXPECT_NEAR(Sum(Decimate69Taps.data(), 69), 0.99811, 5e-6);
  EXPECT_NEAR(Sum(Interp24Taps.data(), 24), 1.01095, 5e-6);
  EXPECT_NEAR(Sum(Interp48Taps.data(), 48), 1.01138, 5e-6);
  for (int i = 0; i < 69; ++i)
    EXPECT_EQ(Decimate69Taps[i], Decimate69Taps[68 - i]);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(Interp24Taps[i], Interp24Taps[23 - i]);
  for (int i = 0; i < 48; ++i)
    EXPECT_EQ(Interp48Taps[i], Interp48Taps[47 - i]);
  for (int k = 0; k < 23; ++k)
    EXPECT_EQ(kDecimate69Rows[1][k], Decimate69Taps[3 * k + 1]);
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(kInterp48Rows[3][k], Interp48Taps[4 * k + 3]);
}

TEST(RateConversion, DcGainsAt48k) {
  EngineFixture f;
  f.SetUp(Bypass(48000));
  std::vector<float> dc(480, 1.0f / 32768.0f), out(480);
  for (int b = 0; b < 4; ++b)
    f.RunBuffer(dc.data(), dc.data(), nullptr, out.data(), nullptr);
  // The 16 kHz frame: the decimator's tap sum.
  const double decimated = Sum(Decimate69Taps.data(), 69);
  for (int j = 0; j < 160; ++j)
    EXPECT_NEAR(f.Frame().ch0Buffer[j], decimated, 2e-6);
  // Back at 48 kHz: each phase gains three times its row sum.
  for (int i = 0; i < 480; ++i) {
    const double phase = 3.0 * Sum(kDecimate69Rows[i % 3], 23);
    EXPECT_NEAR(out[i] * 32768.0, decimated * phase, 4e-6) << i;
  }
  EXPECT_NEAR(3.0 * Sum(kDecimate69Rows[0], 23), 0.998096, 1e-6);
  EXPECT_NEAR(3.0 * Sum(kDecimate69Rows[1], 23), 0.998138, 1e-6);
}

TEST(RateConversion, CountsAtEveryRate) {
  struct Case {
    int32_t rate;
    uint8_t is448;
    int32_t frames;
  };
  for (const Case& k :
       std::vector<Case>{{44100, 0, 441}, {44100, 1, 448}, {48000, 0, 480}, {96000, 0, 960}, {192000, 0, 1920}}) {
    SCOPED_TRACE(testing::Message() << k.rate << " Hz, " << k.frames);
    EngineFixture f;
    f.SetUp(Bypass(k.rate, k.is448));
    ASSERT_EQ(f.Frames(), k.frames);
    EngineParameterBlock& b = f.Block();
    for (int i = 0; i < k.frames; ++i)
      b.channel0[i] = b.channel1[i] = float(i + 1);
    EXPECT_TRUE(ConvertInputRate(f.Frame(), f.Converter()));
    if (k.rate == 44100) {
      EXPECT_EQ(f.Resampler(0).resInCount, k.frames);
      EXPECT_EQ(f.Resampler(0).resOutCount, 480);
      EXPECT_EQ(f.Resampler(kResamplerOutput).resOutCount, k.frames);
    }
    if (k.rate >= 96000) {  // every second or fourth sample, from the first
      const int factor = k.rate / 48000;
      for (int m = 0; m < 480; ++m)
        ASSERT_EQ(f.Frame().wideBuffer[1][m], float(factor * m + 1)) << m;
    }
  }
}

TEST(RateConversion, DownSamplingCountIsCheckedBeforeWriting) {
  EngineFixture f;
  EngineSettings s = Bypass(96000);
  f.SetUp(s);
  f.SetCaptureFormat(96000, 961);
  InitRateConverters(f.Block(), f.Frame(), f.Converter(), 0, 0);  // set up for the odd count
  f.Frame().wideBuffer[0][0] = 77.0f;
  for (int i = 0; i < 961; ++i)
    f.Block().channel0[i] = 1.0f;
  EXPECT_FALSE(ConvertInputRate(f.Frame(), f.Converter()));
  EXPECT_EQ(f.Frame().wideBuffer[0][0], 77.0f);
}

TEST(RateConversion, UnsupportedRateConvertsNothing) {
  EngineFixture f;
  f.SetUp(Bypass(88200));
  f.Frame().ch0Buffer[5] = 3.0f;
  for (int i = 0; i < 882; ++i)
    f.Block().channel0[i] = 0.5f;
  EXPECT_FALSE(ConvertInputRate(f.Frame(), f.Converter()));
  EXPECT_EQ(f.Frame().ch0Buffer[5], 3.0f);
  ConvertOutputRate(f.Frame(), f.Converter());
  EXPECT_EQ(f.Block().channel0[0], 0.5f);
}

TEST(SplineResampler, WholePositionYieldsTheInputSample) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int16_t direction : {1, 2}) {
    SplineResampler res{};
    InitSplineResampler(res, direction, 0);
    for (int run = 0; run < 3; ++run) {
      std::vector<float> in(res.resInCount);
      for (float& v : in)
        v = u(rng);
      std::copy(in.begin(), in.end(), res.resIn + 5);
      RunSplineResampler(res);
      // The last output sits on input point resInCount: new sample resInCount - 5.
      EXPECT_EQ(res.resOut[res.resOutCount - 1], in[res.resInCount - 5]);
    }
  }
}

TEST(SplineResampler, FollowsARampExactlyAcrossRuns) {
  for (int16_t direction : {1, 2}) {
    for (uint8_t is448 : {0, 1}) {
      SplineResampler res{};
      InitSplineResampler(res, direction, is448);
      const int inCount = res.resInCount;
      for (int run = 0; run < 4; ++run) {
        for (int t = 0; t < inCount; ++t)
          res.resIn[5 + t] = 0.001f * float(run * inCount + t) - 0.5f;
        RunSplineResampler(res);
        if (run == 0) continue;  // the first run starts from zeros
        for (int i = 0; i < res.resOutCount; ++i) {
          // Input point k of this run is sample run * inCount + k - 5 of the stream.
          const double t = run * inCount + double(res.resPositions[i]) - 5.0;
          ASSERT_NEAR(res.resOut[i], 0.001 * t - 0.5, 2e-5) << direction << " " << run << " " << i;
        }
      }
    }
  }
}

// The 16 kHz frame of a tone after the input conversion, in the 16-bit scale.
double AliasLevel(int32_t rate, double toneHz, double aliasHz) {
  EngineFixture f;
  f.SetUp(Bypass(rate));
  const int n = f.Frames();
  std::vector<float> x(n);
  std::vector<double> frames;
  for (int b = 0; b < 30; ++b) {
    for (int i = 0; i < n; ++i)
      x[i] = float(0.5 * std::sin(kTwoPi * toneHz * double(b * n + i) / rate));
    f.RunBuffer(x.data(), x.data(), nullptr, nullptr, nullptr);
    for (int j = 0; j < 160; ++j)
      frames.push_back(f.Frame().ch0Buffer[j]);
  }
  return FitSine(frames, 160 * 10, kTwoPi * aliasHz / 16000.0).amplitude / 16384.0;
}

TEST(RateConversion, AliasingRejectionOfTheFilters) {
  struct Case {
    int32_t rate;
    double tone;   // at the device rate
    double at48k;  // where it lies at 48 kHz after plain down-sampling
    double alias;  // where the decimator folds it at 16 kHz
  };
  for (const Case& k : std::vector<Case>{{48000, 12000, 12000, 4000},
                                         {48000, 10500, 10500, 5500},
                                         {96000, 36000, 12000, 4000},
                                         {192000, 60000, 12000, 4000}}) {
    SCOPED_TRACE(testing::Message() << k.rate << " Hz, tone " << k.tone);
    const double expected = test::Response(Decimate69Taps.data(), 69, k.at48k, 48000.0);
    const double measured = AliasLevel(k.rate, k.tone, k.alias);
    EXPECT_LT(20.0 * std::log10(measured), -85.0);
    EXPECT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(expected), 1.5);
  }
}

struct RoundTripCase {
  int32_t rate;
  uint8_t is448;
  double delay;  // device samples the filters delay the signal
};

// 0.5 full scale in, both channels, bypass: level, THD+N and delay of channel 0.
void CheckRoundTrip(const RoundTripCase& k, double toneHz) {
  SCOPED_TRACE(testing::Message() << k.rate << " Hz" << (k.is448 ? " (448)" : "") << ", tone " << toneHz);
  EngineFixture f;
  f.SetUp(Bypass(k.rate, k.is448));
  const int n = f.Frames();
  const double w = kTwoPi * toneHz / k.rate;  // per device sample; 448-frame buffers count as 10 ms too
  std::vector<float> x(n), out(n);
  std::vector<double> y;
  const int buffers = 40;
  for (int b = 0; b < buffers; ++b) {
    for (int i = 0; i < n; ++i)
      x[i] = float(0.5 * std::sin(w * double(b * n + i)));
    f.RunBuffer(x.data(), x.data(), nullptr, out.data(), nullptr);
    y.insert(y.end(), out.begin(), out.end());
  }
  const test::SineFit fit = FitSine(y, size_t(n) * 8, w);
  EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);
  const double thdn = 20.0 * std::log10(fit.residual / (fit.amplitude / std::sqrt(2.0)));
  EXPECT_LE(thdn, -65.0);
  // sin(w (n - D)): the fitted phase is -w D, modulo a period.
  double delay = -fit.phase / w;
  const double period = kTwoPi / w;
  while (delay < 0.0)
    delay += period;
  while (delay >= period)
    delay -= period;
  if (period > 2.0 * k.delay) {  // unambiguous within one period
    EXPECT_NEAR(delay, k.delay, 0.1);
  }
  if (std::getenv("VL_ENGINE_VERBOSE") != nullptr)
    std::printf("%6d Hz%s %6.0f Hz: level %+.4f dB, THD+N %.1f dB, delay %.3f\n", k.rate, k.is448 ? " 448" : "    ",
                toneHz, 20.0 * std::log10(fit.amplitude / 0.5), thdn, delay);
}

TEST(RateConversion, BypassRoundTripKeepsLevelFrequencyAndDelay) {
  // Delays: 48 to 16 kHz and back is 32 + 34 samples at 48 kHz; the
  // interpolators add (taps - 1) / 2; each spline direction adds five input
  // samples less one output sample.
  const std::vector<RoundTripCase> cases = {
      {48000, 0, 66.0},
      {96000, 0, 2 * 66.0 + 11.5},
      {192000, 0, 4 * 66.0 + 23.5},
      {44100, 0, 4.0 + 70.0 * 441.0 / 480.0},
      {44100, 1, 4.0 + 70.0 * 448.0 / 480.0},
  };
  for (const RoundTripCase& k : cases)
    for (double tone : {300.0, 1000.0, 3000.0, 6000.0})
      CheckRoundTrip(k, tone);
}

}  // namespace
}  // namespace vl
