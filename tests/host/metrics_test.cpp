// Output measurements against plain double-precision formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/metrics.h"

namespace {

using vl::host::SegmentKind;

// These tests give the measurement functions signals whose right answer is known beforehand,
// either worked out by hand or computed next to the call in double precision. Noise supplies
// repeatable signals: the seed fixes the sequence, and different seeds stand for unrelated
// signals. A typical test delays, scales or disturbs such a signal and then asks for the delay,
// gain or level back. The tests share no state and can run in any order.
std::vector<float> Noise(size_t n, uint64_t seed) {
  vl::host::SceneRandom r(seed);
  std::vector<float> v(n);
  for (float& s : v)
    s = static_cast<float>(r.Gaussian() * 0.1);
  return v;
}

TEST(Metrics, SelectTicksSkipsGuardsAndEarlyTicks) {
  using K = SegmentKind;
  const std::vector<K> kinds = {K::kFarEnd, K::kFarEnd, K::kFarEnd, K::kPause,
                                K::kFarEnd, K::kFarEnd, K::kFarEnd, K::kFarEnd};
  // The guard drops the first tick of each far-end stretch, at the start of the run and after the
  // pause. Ticks before a change are kept: tick 2 counts although the pause follows it.
  const std::vector<bool> guard1 = vl::host::SelectTicks(kinds, K::kFarEnd, 0, 1);
  EXPECT_EQ(guard1, (std::vector<bool>{false, true, true, false, false, true, true, true}));
  // With the earliest tick at 6 and no guard, only ticks 6 and 7 are left; tick 6 itself is
  // included.
  const std::vector<bool> late = vl::host::SelectTicks(kinds, K::kFarEnd, 6, 0);
  EXPECT_EQ(late, (std::vector<bool>{false, false, false, false, false, false, true, true}));
  const std::vector<bool> pause = vl::host::SelectTicks(kinds, K::kPause, 0, 0);
  EXPECT_EQ(pause, (std::vector<bool>{false, false, false, true, false, false, false, false}));
}

TEST(Metrics, LevelReductionIsTheEnergyRatioOverTheSelectedTicks) {
  const size_t tick = 48;
  const std::vector<float> before = Noise(tick * 6, 3);
  std::vector<float> after = Noise(tick * 6, 4);
  const std::vector<bool> ticks = {true, false, true, true, false, false};
  // The reference sums run in double over the same ticks, so the result can be held to a tolerance
  // of 1e-9.
  double eb = 0.0, ea = 0.0;
  for (size_t t = 0; t < ticks.size(); ++t) {
    if (!ticks[t]) continue;
    for (size_t i = t * tick; i < (t + 1) * tick; ++i) {
      eb += static_cast<double>(before[i]) * before[i];
      ea += static_cast<double>(after[i]) * after[i];
    }
  }
  const vl::host::Measurement m = vl::host::LevelReduction(before, after, ticks, tick);
  ASSERT_TRUE(m.valid);
  // Ticks 0, 2 and 3 are selected, which makes 3 * 48 = 144 frames.
  EXPECT_EQ(m.frames, 3 * tick);
  EXPECT_NEAR(m.db, 10.0 * std::log10(eb / ea), 1e-9);

  // A copy scaled by 0.1 is 20 dB down.
  std::vector<float> tenth(before.size());
  for (size_t i = 0; i < before.size(); ++i)
    tenth[i] = static_cast<float>(before[i] * 0.1);
  // The tolerance is wider than above because each scaled sample was rounded to float.
  EXPECT_NEAR(vl::host::LevelReduction(before, tenth, ticks, tick).db, 20.0, 1e-5);

  // Nothing selected, or a silent reference: no measurement. A silent output stays finite.
  EXPECT_FALSE(vl::host::LevelReduction(before, after, std::vector<bool>(6, false), tick).valid);
  EXPECT_FALSE(vl::host::LevelReduction(std::vector<float>(tick * 6, 0.0f), after, ticks, tick).valid);
  const vl::host::Measurement silent =
      vl::host::LevelReduction(before, std::vector<float>(tick * 6, 0.0f), ticks, tick);
  EXPECT_TRUE(silent.valid);
  EXPECT_TRUE(std::isfinite(silent.db));
}

TEST(Metrics, AlignedSimilarityFindsLagAndGain) {
  const std::vector<float> reference = Noise(4000, 7);
  // The 64 extra samples leave room for the shift of 23, so the end of the reference is not cut
  // off.
  std::vector<float> test(reference.size() + 64, 0.0f);
  const size_t lag = 23;
  for (size_t i = 0; i < reference.size(); ++i)
    test[i + lag] = reference[i] * 0.5f;
  const vl::host::Alignment a = vl::host::AlignedSimilarity(reference, test, 100, 3000, 40);
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.lag, lag);
  // The gain is the factor that brings the test signal back to the reference: it was halved, so
  // the answer is 2.
  EXPECT_NEAR(a.gain, 2.0, 1e-9);
  // Halving a float is exact, so almost no residual is left and the match is limited only by the
  // arithmetic.
  EXPECT_GT(a.db, 100.0);

  // Independent noise added at a known level: the match is the signal-to-noise ratio.
  const std::vector<float> other = Noise(test.size(), 8);
  std::vector<float> noisy = test;
  for (size_t i = 0; i < noisy.size(); ++i)
    noisy[i] += other[i] * 0.05f;
  const vl::host::Alignment b = vl::host::AlignedSimilarity(reference, noisy, 100, 3900, 40);
  ASSERT_TRUE(b.valid);
  EXPECT_EQ(b.lag, lag);
  // Residual = 0.05 noise / 0.5 gain, i.e. 20 dB below the reference.
  EXPECT_NEAR(b.db, 20.0, 0.5);
  // The range from 10 to 10 holds no samples, so there is nothing to compare.
  EXPECT_FALSE(vl::host::AlignedSimilarity(reference, test, 10, 10, 4).valid);
}

TEST(Metrics, BitEqualComparesBitsNotValues) {
  const float nanA = std::numeric_limits<float>::quiet_NaN();
  // A quiet NaN with its lowest payload bit set, so its bits differ from those of the usual quiet
  // NaN.
  uint32_t bits = 0x7FC00001u;
  float nanB;
  // Copying the bytes keeps the pattern; an assignment would convert the integer to a float value.
  std::memcpy(&nanB, &bits, 4);
  // Both directions of the difference are covered: == would call the equal NaNs different here,
  // and the two zeros below equal.
  EXPECT_TRUE(vl::host::BitEqual({1.0f, nanA}, {1.0f, nanA}));
  EXPECT_FALSE(vl::host::BitEqual({0.0f}, {-0.0f}));
  EXPECT_FALSE(vl::host::BitEqual({nanA}, {nanB}));
  EXPECT_FALSE(vl::host::BitEqual({1.0f}, {1.0f, 1.0f}));
  EXPECT_TRUE(vl::host::BitEqual({}, {}));
}

TEST(Metrics, ChannelsNonFiniteAndRealTimeFactor) {
  const std::vector<float> v = {1, 2, 3, 4, 5, 6};
  // The arguments are the channel count and then the channel, counted from 0. Channel 2 of two
  // does not exist and gives an empty result.
  EXPECT_EQ(vl::host::Deinterleave(v, 2, 1), (std::vector<float>{2, 4, 6}));
  EXPECT_EQ(vl::host::Deinterleave(v, 3, 0), (std::vector<float>{1, 4}));
  EXPECT_TRUE(vl::host::Deinterleave(v, 2, 2).empty());
  // Infinity and NaN count; negative zero is an ordinary finite value.
  EXPECT_EQ(vl::host::CountNonFinite(
                {1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), -0.0f}),
            2u);
  // Processing time over audio length: 1.5 s for 30 s is 0.05. An audio length of zero gives 0 and
  // no division.
  EXPECT_DOUBLE_EQ(vl::host::RealTimeFactor(1.5, 30.0), 0.05);
  EXPECT_EQ(vl::host::RealTimeFactor(1.0, 0.0), 0.0);
}

TEST(Metrics, ChannelLevelsAgainstThePlainFormulas) {
  struct Case {
    const char* name;
    std::vector<float> interleaved;  // two channels
    size_t frames;
    double rms0, peak0, rms1, peak1;  // dBFS, computed by hand; -inf for silence
    size_t clipped0, clipped1;
  };
  const double kInf = std::numeric_limits<double>::infinity();
  // The largest positive 16-bit sample as a float. It lies just under 1.0, so a threshold of 1.0
  // would miss clipping in 16-bit recordings.
  const float kClip = 32767.0f / 32768.0f;
  const float kBelowClip = std::nextafter(kClip, 0.0f);
  // In the clipping case channel 0 holds 1.0, -1.5 and 0, and channel 1 the threshold, one step
  // below it and the negative threshold, so each has two clipped samples. Levels are not capped at
  // full scale: a peak of 1.5 is about +3.5 dBFS.
  const Case cases[] = {
      // Channel 0: 0.5 and -0.5: RMS 0.5 = -6.0206 dBFS, peak the same. Channel 1: silence.
      {"half scale and silence",
       {0.5f, 0.0f, -0.5f, 0.0f},
       2,
       20 * std::log10(0.5),
       20 * std::log10(0.5),
       -kInf,
       -kInf,
       0,
       0},
      // Full-scale and beyond count as clipped; the 16-bit maximum too, one step below it does not.
      {"clipping threshold",
       {1.0f, kClip, -1.5f, kBelowClip, 0.0f, -kClip},
       3,
       10 * std::log10((1.0 + 2.25) / 3.0),
       20 * std::log10(1.5),
       10 * std::log10((double(kClip) * kClip + double(kBelowClip) * kBelowClip + double(kClip) * kClip) / 3.0),
       20 * std::log10(double(kClip)),
       2,
       2},
      // Only the first `frames` frames count.
      {"frame limit",
       {0.25f, 0.1f, 1.0f, 1.0f},
       1,
       20 * std::log10(0.25),
       20 * std::log10(0.25),
       20 * std::log10(double(0.1f)),
       20 * std::log10(double(0.1f)),
       0,
       0},
  };
  for (const Case& c : cases) {
    const std::vector<vl::host::ChannelLevel> l = vl::host::ChannelLevels(c.interleaved, 2, c.frames);
    ASSERT_EQ(l.size(), 2u) << c.name;
    const double expected[2][2] = {{c.rms0, c.peak0}, {c.rms1, c.peak1}};
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = 0; k < 2; ++k) {
        const double got = k == 0 ? l[ch].rmsDbfs : l[ch].peakDbfs;
        // Silence needs its own branch because the difference of two infinities is NaN, which no
        // tolerance accepts. The sign is checked too, as positive infinity would be wrong.
        if (std::isinf(expected[ch][k])) {
          EXPECT_TRUE(std::isinf(got) && got < 0) << c.name << " ch" << ch;
        } else {
          EXPECT_NEAR(got, expected[ch][k], 1e-9) << c.name << " ch" << ch << (k == 0 ? " rms" : " peak");
        }
      }
    }
    EXPECT_EQ(l[0].clipped, c.clipped0) << c.name;
    EXPECT_EQ(l[1].clipped, c.clipped1) << c.name;
  }
  // Zero channels give an empty result rather than a division by zero.
  EXPECT_TRUE(vl::host::ChannelLevels({1.0f}, 0, 1).empty());
}

TEST(Metrics, SamplesThatAreNotFiniteAreCountedAndLeftOutOfTheLevels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Channel 0: 0.5, NaN, -0.5, +inf: the finite two give 0.5 RMS and peak. Channel 1: NaN only.
  const std::vector<vl::host::ChannelLevel> l =
      vl::host::ChannelLevels({0.5f, nan, nan, nan, -0.5f, nan, inf, nan}, 2, 4);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].nonFinite, 2u);
  // The mean is taken over the finite samples only: (0.25 + 0.25) / 2 gives 0.5. Dividing by all
  // four frames would give about -9 dBFS in place of -6.
  EXPECT_NEAR(l[0].rmsDbfs, 20 * std::log10(0.5), 1e-9);
  EXPECT_NEAR(l[0].peakDbfs, 20 * std::log10(0.5), 1e-9);
  // The infinity is counted as not finite and must not be counted as clipped as well.
  EXPECT_EQ(l[0].clipped, 0u);
  EXPECT_EQ(l[1].nonFinite, 4u);
  // With no finite sample left, the level is that of silence and not NaN.
  EXPECT_TRUE(std::isinf(l[1].rmsDbfs) && l[1].rmsDbfs < 0);
}

TEST(Metrics, EstimateLagFindsTheDelayOfTheLoudestStretch) {
  // A quiet noise bed with one loud burst; the test signal is the reference
  // delayed by `lag` and scaled, with other noise added.
  struct Case {
    size_t lag;
    double gain;
    size_t burstAt;
  };
  // The lags run from none to 199, just inside the maximum of 200, with gains on both sides of 1.
  // The burst at 400 lies close to the start.
  const Case cases[] = {{0, 1.0, 2000}, {37, 0.5, 2000}, {120, 2.0, 6000}, {199, 1.0, 400}};
  const size_t n = 9000, step = 100, window = 1000, maxLag = 200;
  for (const Case& c : cases) {
    std::vector<float> ref = Noise(n, 7);
    // This puts the bed about 40 dB below the burst, so the loudest window is clearly the one
    // holding the burst.
    for (float& s : ref)
      s *= 0.01f;
    const std::vector<float> burst = Noise(window, 8);
    for (size_t i = 0; i < window; ++i)
      ref[c.burstAt + i] += burst[i];
    std::vector<float> test(n, 0.0f);
    const std::vector<float> other = Noise(n, 9);
    // The first samples, as many as the lag, stay zero because the delayed reference has not begun
    // yet.
    for (size_t i = c.lag; i < n; ++i)
      test[i] = static_cast<float>(c.gain * ref[i - c.lag]) + 0.001f * other[i];
    const vl::host::Alignment a = vl::host::EstimateLag(ref, test, window, step, maxLag);
    ASSERT_TRUE(a.valid) << c.lag;
    EXPECT_EQ(a.lag, c.lag);
    // The gain leads from the test signal back to the reference, so a signal scaled by 0.5 reports
    // about 2.
    EXPECT_NEAR(a.gain, 1.0 / c.gain, 0.02) << c.lag;
    EXPECT_GT(a.db, 20.0) << c.lag;
  }
  // A maximum lag of 60 does not fit in 50 samples, so no valid result may come back.
  EXPECT_FALSE(vl::host::EstimateLag(std::vector<float>(50, 1.0f), std::vector<float>(50, 1.0f), 10, 5, 60).valid);
}

TEST(Metrics, TicksPerValueSharesTheRunBetweenASettingsValues) {
  struct Case {
    const char* name;
    // Each pair is the tick of a change and the value that holds from that tick on. Every row
    // lists its changes in rising tick order.
    std::vector<std::pair<size_t, unsigned>> changes;
    unsigned initial;
    size_t ticks;
    std::array<size_t, 3> held;  // counted by hand
  };
  // In "two changes" value 1 holds for ticks 0 to 9, value 0 for 10 to 39 and value 2 for 40 to
  // 99, giving {30, 10, 60}. Of two changes in one tick, the later one wins and the first holds
  // for no ticks. Ticks with a value above 2 are left out, so that row adds up to 20 of its 40
  // ticks.
  const Case cases[] = {
      {"no change", {}, 1, 100, {0, 100, 0}},
      {"two changes", {{10, 0}, {40, 2}}, 1, 100, {30, 10, 60}},
      {"change at the start", {{0, 2}}, 1, 50, {0, 0, 50}},
      {"back to the first value", {{5, 0}, {20, 1}}, 1, 30, {15, 15, 0}},
      {"changes after the end count nowhere", {{80, 0}, {200, 2}}, 1, 100, {20, 80, 0}},
      {"two changes in one tick", {{10, 0}, {10, 2}}, 1, 20, {0, 10, 10}},
      {"a value above 2 holds nowhere", {{10, 7}, {30, 0}}, 1, 40, {10, 10, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vl::host::TicksPerValue(c.changes, c.initial, c.ticks), c.held) << c.name;
  }
}

}  // namespace
