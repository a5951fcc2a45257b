// Echo canceller adaptation frame by frame against its rules: the
// slow-divergence count and reset, the step before and after adaptation, the
// partition weights and residual ratio of adapted frames, the hand-over and
// reset of the filters at their thresholds, and the unrounded de-emphasis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/echo/echo_canceller.h"
#include "tests/engine/echo/echo_rig.h"
#include "tests/engine/echo/echo_scene.h"

namespace {

using vl::EchoCancellerState;
namespace scene = vl::echo_scene;
using namespace vl::echo_scene;  // the canceller rig and the scene

// Both filters hold a flat gain in partition 0, so the foreground echo is
// exactly g times the pre-emphasised far frame. A far end this quiet
// (frame energy below N x 1000) gives step size 0: neither filter moves.
void FlatGain(float* filter, float g) {
  for (int32_t i = 0; i < kN; ++i)
    filter[i] = (i == 0 || i % 2 == 1) ? g : 0.0f;
}

void HoldFlatEcho(EchoCancellerState* st, float g) {
  FlatGain(st->foregroundFilter, g);
  FlatGain(st->backgroundFilter, g);
}

// Sine frames with a whole number of periods, the same every frame.
int16_t SineSample(double amplitude, int32_t periods, size_t n) {
  return scene::ToInt16(amplitude * std::sin(2.0 * kPi * periods * static_cast<double>(n % kF) / kF));
}

// y[n] = x[n] - 0.9 x[n-1] in double over one frame, the memory the last raw sample.
std::vector<double> PreEmphasised(const int16_t* x, double& memory) {
  std::vector<double> y(kF);
  for (int32_t i = 0; i < kF; ++i) {
    y[i] = x[i] - 0.9 * memory;
    memory = x[i];
  }
  return y;
}

// The slow-divergence test: a frame counts when the foreground error energy
// exceeds the near-end energy by more than N x 10000. Each row sets the
// foreground error energy (less the near-end energy) to a multiple of that
// margin, with or without a near-end tone beside the echo.
struct DivergenceCase {
  const char* name;
  double nearLevel;  // near-end energy over the margin
  double excess;     // (foreground error energy - near-end energy) over the margin
  bool divergent;
};

class EchoCancellerDivergence : public ::testing::TestWithParam<DivergenceCase> {};

TEST_P(EchoCancellerDivergence, FramesCountAgainstTheMarginAboveTheNearEnd) {
  const DivergenceCase c = GetParam();
  const double margin = kN * 10000.0;
  constexpr int32_t kFarPeriods = 8;
  constexpr int32_t kNearPeriods = 20;
  // Energies of the pre-emphasised steady frames: a sine of amplitude a and w
  // radians per sample has 80 a^2 |1 - 0.9 e^-jw|^2.
  auto steadyEnergy = [](double a, int32_t periods) {
    const double w = 2.0 * kPi * periods / kF;
    return 80.0 * a * a * (1.81 - 1.8 * std::cos(w));
  };
  const double farAmp = 100.0;
  const double nearAmp = std::sqrt(c.nearLevel * margin / steadyEnergy(1.0, kNearPeriods));
  const float g = static_cast<float>(std::sqrt(c.excess * margin / steadyEnergy(farAmp, kFarPeriods)));
  Canceller st = MakeEngineCanceller();
  ASSERT_NE(st, nullptr);
  HoldFlatEcho(st.get(), g);
  std::vector<int16_t> nearEnd(kF), farEnd(kF), out(kF);
  double nearMem = 0.0, farMem = 0.0;
  int32_t count = 0;
  for (int32_t f = 0; f < 10; ++f) {
    for (int32_t i = 0; i < kF; ++i) {
      nearEnd[i] = SineSample(nearAmp, kNearPeriods, i);
      farEnd[i] = SineSample(farAmp, kFarPeriods, i);
    }
    const std::vector<double> nearPre = PreEmphasised(nearEnd.data(), nearMem);
    const std::vector<double> farPre = PreEmphasised(farEnd.data(), farMem);
    double sff = 0.0, sdd = 0.0, sxx = 0.0;
    for (int32_t i = 0; i < kF; ++i) {
      const double e = nearPre[i] - g * farPre[i];
      sff += e * e;
      sdd += nearPre[i] * nearPre[i];
      sxx += farPre[i] * farPre[i];
    }
    ASSERT_LT(sxx, kN * 1000.0);  // no adaptation: the filters stay as set
    const bool divergent = sff > margin + sdd;
    if (f > 0) {
      ASSERT_EQ(divergent, c.divergent) << c.name << " frame " << f;  // the row is what it says
    }
    count = divergent ? count + 1 : 0;
    float leak = -1.0f;
    vl::CancelEcho(st.get(), nearEnd.data(), farEnd.data(), out.data(), &leak);
    EXPECT_EQ(st->divergenceCount, count) << c.name << " frame " << f;
    EXPECT_EQ(st->frameCounter, f + 1) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Margins, EchoCancellerDivergence,
                         ::testing::Values(DivergenceCase{"aboveTheMargin", 0.0, 1.1, true},
                                           DivergenceCase{"belowTheMargin", 0.0, 0.9, false},
                                           DivergenceCase{"nearEndRaisesTheBar", 0.5, 0.9, false},
                                           DivergenceCase{"aboveWithNearEnd", 0.5, 1.1, true}),
                         [](const ::testing::TestParamInfo<DivergenceCase>& i) { return std::string(i.param.name); });

// Fifty divergent frames in a row reset the canceller on the fiftieth, and
// only then; one good frame starts the count again. The slow reset keeps that
// frame's output. Rows: 'D' a divergent frame (far end on), '.' a frame with
// a silent far end.
TEST(EchoCancellerFrame, FiftyDivergentFramesInARowReset) {
  struct Case {
    std::string frames;
    int32_t resetAt;  // frame index, -1: none
  };
  const Case cases[] = {
      {std::string(49, 'D'), -1},
      {std::string(50, 'D'), 49},
      {std::string(49, 'D') + "." + std::string(49, 'D'), -1},
      {std::string(30, 'D') + "..." + std::string(50, 'D'), 82},
  };
  const float g = 7.0f;  // echo energy about 1.5 times the margin
  for (const Case& c : cases) {
    Canceller st = MakeEngineCanceller();
    ASSERT_NE(st, nullptr);
    HoldFlatEcho(st.get(), g);
    std::vector<int16_t> nearEnd(kF, 0), farEnd(kF), out(kF);
    int32_t run = 0;
    for (size_t f = 0; f < c.frames.size(); ++f) {
      const bool on = c.frames[f] == 'D';
      for (int32_t i = 0; i < kF; ++i)
        farEnd[i] = on ? SineSample(100.0, 8, i) : 0;
      const float storedLeak = st->leakEstimate;  // what a reset frame reports
      float leak = -1.0f;
      vl::CancelEcho(st.get(), nearEnd.data(), farEnd.data(), out.data(), &leak);
      run = on ? run + 1 : 0;
      if (static_cast<int32_t>(f) == c.resetAt) {
        EXPECT_EQ(st->frameCounter, 0) << c.frames.size() << " frame " << f;
        EXPECT_EQ(st->divergenceCount, 0);
        EXPECT_TRUE(AllZero(st->foregroundFilter, 16 * kN));
        EXPECT_TRUE(AllZero(st->backgroundFilter, 16 * kN));
        EXPECT_EQ(leak, storedLeak);
        EXPECT_NE(out, std::vector<int16_t>(kF, 0)) << "a slow reset does not mute";
        break;
      }
      ASSERT_EQ(st->divergenceCount, run) << c.frames.size() << " frame " << f;
      ASSERT_EQ(st->frameCounter, static_cast<int32_t>(f) + 1) << c.frames.size() << " frame " << f;
    }
    if (c.resetAt < 0) {
      EXPECT_FALSE(AllZero(st->foregroundFilter, kN)) << c.frames.size();
    }
  }
}

// The step before adaptation, on the first frame of a fresh canceller: the
// rate is min(Sxx, See) / (4 See) when the far frame's energy Sxx exceeds
// N x 1000, else 0, with See the error energy (here the pre-emphasised near
// end, at least N x 100); each bin's step is the rate over its smoothed far
// power + 10, the smoothed power 1 + (0.35 / 16) |X_k|^2 after one frame.
struct FirstStepCase {
  const char* name;
  double farEnergy;   // pre-emphasised far frame energy over N x 1000
  double nearEnergy;  // pre-emphasised near frame energy over N x 1000
};

class EchoCancellerFirstStep : public ::testing::TestWithParam<FirstStepCase> {};

// An int16 frame of Gaussian noise whose pre-emphasised energy (after a
// silent frame) is close to `energy`.
std::vector<int16_t> FrameWithEnergy(double energy, uint32_t seed) {
  scene::Gaussian g(seed);
  std::vector<double> v(kF);
  for (double& x : v)
    x = g();
  double e = 0.0;
  for (int32_t i = 0; i < kF; ++i)
    e += (v[i] - 0.9 * (i > 0 ? v[i - 1] : 0.0)) * (v[i] - 0.9 * (i > 0 ? v[i - 1] : 0.0));
  std::vector<int16_t> out(kF);
  for (int32_t i = 0; i < kF; ++i)
    out[i] = scene::ToInt16(v[i] * std::sqrt(energy / e));
  return out;
}

TEST_P(EchoCancellerFirstStep, FollowsTheFarToErrorEnergyRatio) {
  const FirstStepCase c = GetParam();
  const std::vector<int16_t> farEnd = FrameWithEnergy(c.farEnergy * kN * 1000.0, 21);
  const std::vector<int16_t> nearEnd = FrameWithEnergy(c.nearEnergy * kN * 1000.0, 22);
  double farMem = 0.0, nearMem = 0.0;
  const std::vector<double> farPre = PreEmphasised(farEnd.data(), farMem);
  const std::vector<double> nearPre = PreEmphasised(nearEnd.data(), nearMem);
  double sxx = 0.0, see = 0.0;
  for (int32_t i = 0; i < kF; ++i) {
    sxx += farPre[i] * farPre[i];
    see += nearPre[i] * nearPre[i];
  }
  see = std::max(see, kN * 100.0);
  const double rate = sxx > kN * 1000.0 ? std::min(0.25 * sxx, 0.25 * see) / see : 0.0;

  Canceller st = MakeEngineCanceller();
  ASSERT_NE(st, nullptr);
  std::vector<int16_t> out(kF);
  float leak = -1.0f;
  vl::CancelEcho(st.get(), nearEnd.data(), farEnd.data(), out.data(), &leak);
  EXPECT_EQ(st->isAdapted, 0);
  EXPECT_NEAR(st->adaptationSum, rate, 1e-6 * rate) << c.name;
  for (int32_t k = 0; k <= kF; ++k) {
    // |X_k|^2 of the 320-point window: a silent frame, then this one; scaled by 1/N.
    double re = 0.0, im = 0.0;
    for (int32_t n = 0; n < kF; ++n) {
      re += farPre[n] * std::cos(2.0 * kPi * k * (kF + n) / kN);
      im -= farPre[n] * std::sin(2.0 * kPi * k * (kF + n) / kN);
    }
    const double power = (re * re + im * im) / (double(kN) * kN);
    const double step = rate / (1.0 + 0.35 / 16.0 * power + 10.0);
    EXPECT_NEAR(st->stepSize[k], step, 1e-5 * step) << c.name << " bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Energies, EchoCancellerFirstStep,
                         ::testing::Values(FirstStepCase{"farBelowTheGate", 0.95, 0.1},
                                           FirstStepCase{"farJustAboveTheGate", 1.05, 0.1},
                                           FirstStepCase{"farAboveNear", 50.0, 10.0},
                                           FirstStepCase{"nearAboveFar", 10.0, 40.0},
                                           FirstStepCase{"silentNear", 50.0, 0.0}),
                         [](const ::testing::TestParamInfo<FirstStepCase>& i) { return std::string(i.param.name); });

// With the far end 6 dB above its echo every rate before adaptation is the
// cap 1/4. The filter counts as adapted on the first frame whose rates so far
// sum past the 16 partitions while its leak estimate is above 0.03. From then
// on each bin's step is (0.7 r + 0.3 R e) / ((smoothed far power + 10) e), r
// the leaked echo power (at most e / 2), e the error power + 1, R one ratio
// per frame of at most 0.5. Rows: the sum the canceller starts from, and the
// frame that adapts (-1: none).
TEST(EchoCancellerFrame, StepRuleChangesWhenTheRatesSumPastThePartitions) {
  struct Case {
    float startSum;
    int32_t frames;
    int32_t adaptedAt;
  };
  // 15.5 + 2 x 0.25 is 16, not past it: the fourth frame adapts. From 0 the
  // leak estimate has fallen below 0.03 by the time the sum passes 16 (frame
  // 66), and the canceller stays with the first rule.
  for (const Case c : {Case{15.5f, 10, 3}, Case{0.0f, 80, -1}}) {
    Canceller st = MakeEngineCanceller();
    ASSERT_NE(st, nullptr);
    st->adaptationSum = c.startSum;
    const scene::Scene s = scene::MakeScene({.seconds = 1.0, .seed = 6});
    std::vector<int16_t> out(kF);
    int32_t adaptedAt = -1;
    for (int32_t f = 0; f < c.frames; ++f) {
      const float sumBefore = st->adaptationSum;
      float leak = -1.0f;
      vl::CancelEcho(st.get(), s.near.data() + f * kF, s.far.data() + f * kF, out.data(), &leak);
      if (st->isAdapted == 0) {
        ASSERT_EQ(st->adaptationSum - sumBefore, 0.25f) << c.startSum << " frame " << f;
        if (sumBefore > 16.0f) {
          ASSERT_LE(leak, 0.03f) << c.startSum << " frame " << f;
        }
        for (int32_t k = 0; k <= kF; ++k) {
          ASSERT_NEAR(st->stepSize[k] * (st->farPowerSmooth[k] + 10.0), 0.25, 1e-6)
              << c.startSum << " frame " << f << " bin " << k;
        }
        continue;
      }
      if (adaptedAt < 0) {
        adaptedAt = f;
        EXPECT_GT(sumBefore, 16.0f);
        EXPECT_GT(leak, 0.03f);
        EXPECT_EQ(st->adaptationSum, sumBefore);  // the adapted rule adds no rate
      }
      double lo = 1e9, hi = -1e9;
      for (int32_t k = 0; k <= kF; ++k) {
        const double e = st->errorPower[k] + 1.0;
        const double r = std::min(double(st->leakEstimate) * st->echoPower[k], 0.5 * e);
        const double share = st->stepSize[k] * (st->farPowerSmooth[k] + 10.0) - 0.7 * r / e;  // 0.3 R
        lo = std::min(lo, share);
        hi = std::max(hi, share);
      }
      EXPECT_GT(lo, 0.0) << "frame " << f;
      EXPECT_LE(hi, 0.15 + 1e-6) << "frame " << f;
      EXPECT_LT(hi - lo, 1e-5) << "frame " << f;
    }
    EXPECT_EQ(adaptedAt, c.adaptedAt) << c.startSum;
  }
}

// Once adapted, frame by frame through echo, double talk and echo again:
// the partition weights follow the background filter's energy as it stood
// before the frame (t_m = sqrt(1 + |block m|^2) + 0.1 max(t, 1), w_m = 0.99 t_m
// / (1 + sum t)); the residual ratio R of the step rule is
// max((3 leak Syy + 0.0001 Sxx) / See, Sey^2 / (Syy See + 1)), at most 0.5;
// and on every frame that keeps both filters as they are, none of the
// hand-over or reset tests fired.
TEST(EchoCancellerFrame, AdaptedFramesFollowTheFilterEnergyAndTheResidualRatio) {
  Canceller st = MakeEngineCanceller();
  ASSERT_NE(st, nullptr);
  st->adaptationSum = 15.5f;  // adapted from the fourth frame on (see above)
  const scene::Scene s = scene::MakeScene({.seconds = 3.0, .talkerStart = 1.5, .talkerEnd = 2.2, .seed = 7});
  std::vector<int16_t> out(kF);
  std::vector<float> background(16 * kN);
  int32_t reweighted = 0, capped = 0, kept = 0, handed = 0;
  const int32_t frames = static_cast<int32_t>(s.near.size()) / kF;
  for (int32_t f = 0; f < frames; ++f) {
    const bool adapted = st->isAdapted != 0;
    std::copy(st->backgroundFilter, st->backgroundFilter + 16 * kN, background.begin());
    const float fast = st->diffMeanFast, varFast = st->diffVarFast;
    float leak = -1.0f;
    vl::CancelEcho(st.get(), s.near.data() + f * kF, s.far.data() + f * kF, out.data(), &leak);
    ASSERT_EQ(st->frameCounter, f + 1);
    if (!adapted) continue;

    // Partition weights.
    double t[16], mx = 1.0, sum = 1.0;
    for (int32_t m = 0; m < 16; ++m) {
      double e = 1.0;
      for (int32_t i = 0; i < kN; ++i)
        e += double(background[m * kN + i]) * background[m * kN + i];
      t[m] = std::sqrt(e);
      mx = std::max(mx, t[m]);
    }
    for (double& v : t) {
      v += 0.1 * mx;
      sum += v;
    }
    for (int32_t m = 0; m < 16; ++m) {
      ASSERT_NEAR(st->partitionWeights[m], 0.99 * t[m] / sum, 1e-5 * t[m] / sum) << "frame " << f << " partition " << m;
    }
    ++reweighted;

    // Residual ratio, from the frame's background error and echo left in the record.
    double syy = 0.0, sey = 0.0, see = 0.0, sxx = 0.0;
    for (int32_t i = kF; i < kN; ++i) {
      syy += double(st->echoTime[i]) * st->echoTime[i];
      sey += double(st->errorTime[i]) * st->echoTime[i];
      see += double(st->errorTime[i]) * st->errorTime[i];
      sxx += double(st->farTime[i]) * st->farTime[i];
    }
    see = std::max(see, kN * 100.0);
    double ratio = std::max((3.0 * st->leakEstimate * syy + 0.0001 * sxx) / see, sey * sey / (syy * see + 1.0));
    if (ratio > 0.5) {
      ratio = 0.5;
      ++capped;
    }
    double share = 0.0;
    for (int32_t k = 0; k <= kF; ++k) {
      const double e = st->errorPower[k] + 1.0;
      const double r = std::min(double(st->leakEstimate) * st->echoPower[k], 0.5 * e);
      share += (st->stepSize[k] * (st->farPowerSmooth[k] + 10.0) - 0.7 * r / e) / (kF + 1);
    }
    ASSERT_NEAR(share, 0.3 * ratio, 1e-5 + 1e-4 * ratio) << "frame " << f;

    // Filter choice. A hand-over or reset clears the statistics and leaves
    // both filters equal; otherwise the statistics of this frame show that
    // no test fired: D = Sff - See and Sff x Dbf follow from their updates.
    const bool equal = std::equal(st->foregroundFilter, st->foregroundFilter + 16 * kN, st->backgroundFilter);
    if (equal && st->diffMeanFast == 0.0f && st->diffVarFast == 0.0f) {
      ++handed;
      continue;
    }
    const double d = (st->diffMeanFast - 0.6 * fast) / 0.4;
    const double sffDbf = (st->diffVarFast - 0.36 * varFast) / 0.16;
    const double nf = st->diffMeanFast, ns = st->diffMeanSlow;
    const double slack = 1.0 + 1e-3;  // rounding of the recovered terms
    EXPECT_LE(d * std::fabs(d), sffDbf * slack + 1e-3 * std::fabs(d * d)) << "frame " << f;
    EXPECT_LE(nf * std::fabs(nf), 0.5 * st->diffVarFast * slack) << "frame " << f;
    EXPECT_LE(ns * std::fabs(ns), 0.25 * st->diffVarSlow * slack) << "frame " << f;
    EXPECT_LE(-d * std::fabs(d), 4.0 * sffDbf * slack + 1e-3 * std::fabs(d * d)) << "frame " << f;
    EXPECT_LE(-nf * std::fabs(nf), 4.0 * st->diffVarFast * slack) << "frame " << f;
    EXPECT_LE(-ns * std::fabs(ns), 4.0 * st->diffVarSlow * slack) << "frame " << f;
    ++kept;
  }
  std::printf("adapted frames %d (ratio capped %d), kept %d, handed over or reset %d\n", reweighted, capped, kept,
              handed);
  EXPECT_GT(reweighted, 250);
  EXPECT_GT(kept, 50);
  EXPECT_GT(handed, 20);
}

// The filter choice on one frame, with both filters flat gains (foreground
// g, background b g) and a silent near end, so that the foreground and
// background errors are -g x and -b g x of the pre-emphasised far frame x.
// The background takes over when D |D| > Sff Dbf (D = Sff - See, Dbf = 10 +
// the energy of the two echoes' difference), or the fast or slow mean of D
// passes 0.5 or 0.25 of its variance statistic; it is reset from the
// foreground when -D |D| > 4 Sff Dbf or a mean passes 4 times its statistic
// on the negative side. Rows set b, or the statistics carried in, so that
// one test lies 10 % to one side of its threshold.
struct ChoiceCase {
  const char* name;
  float b;
  char statistic;  // 'D': the frame's own difference; 'F', 'S': the fast or slow mean carried in
  double margin;   // signed: mean^2 over its threshold x variance statistic, negative for D < 0
  char expect;     // 'H' hand-over to the background, 'R' background reset, '-' neither
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class EchoCancellerChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(EchoCancellerChoice, FiltersChangeOnlyPastTheirThresholds) {
  const ChoiceCase c = GetParam();
  constexpr float kG = 5.0f;
  constexpr double kVariance = 1e16;  // keeps the tests a row does not aim at quiet
  Canceller st = MakeEngineCanceller();
  ASSERT_NE(st, nullptr);
  FlatGain(st->foregroundFilter, kG);
  FlatGain(st->backgroundFilter, c.b * kG);
  st->diffVarFast = static_cast<float>(kVariance);
  st->diffVarSlow = static_cast<float>(kVariance);
  // The carried mean m and statistic V become 0.6 m and 0.36 V (fast), or
  // 0.85 m and 0.7225 V (slow), the frame's own share being negligible.
  const double sign = c.margin > 0.0 ? 1.0 : -1.0;
  if (c.statistic == 'F') {
    const double threshold = c.margin > 0.0 ? 0.5 : 4.0;
    st->diffMeanFast = static_cast<float>(sign * std::sqrt(std::fabs(c.margin) * threshold * 0.36 * kVariance) / 0.6);
  }
  if (c.statistic == 'S') {
    const double threshold = c.margin > 0.0 ? 0.25 : 4.0;
    st->diffMeanSlow =
        static_cast<float>(sign * std::sqrt(std::fabs(c.margin) * threshold * 0.7225 * kVariance) / 0.85);
  }

  std::vector<int16_t> nearEnd(kF, 0), farEnd(kF), out(kF);
  for (int32_t i = 0; i < kF; ++i)
    farEnd[i] = SineSample(100.0, 8, i);
  if (c.statistic == 'D') {
    // The row's margin, from the reference energies.
    double mem = 0.0, x = 0.0;
    for (double v : PreEmphasised(farEnd.data(), mem))
      x += v * v;
    const double g = kG, gb = double(c.b) * kG;
    const double sff = g * g * x, see = gb * gb * x, d = sff - see, dbf = 10.0 + (g - gb) * (g - gb) * x;
    const double ratio = d * std::fabs(d) / (sff * dbf) / (d > 0.0 ? 1.0 : -4.0);
    ASSERT_NEAR(ratio, std::fabs(c.margin), 0.02) << c.name;
  }
  float leak;
  vl::CancelEcho(st.get(), nearEnd.data(), farEnd.data(), out.data(), &leak);
  const bool cleared =
      st->diffMeanFast == 0.0f && st->diffMeanSlow == 0.0f && st->diffVarFast == 0.0f && st->diffVarSlow == 0.0f;
  const bool equal = std::equal(st->foregroundFilter, st->foregroundFilter + kN, st->backgroundFilter);
  switch (c.expect) {
    case 'H':
      EXPECT_TRUE(cleared && equal) << c.name;
      EXPECT_NEAR(st->foregroundFilter[1], c.b * kG, 1e-3) << c.name;
      break;
    case 'R':
      EXPECT_TRUE(cleared && equal) << c.name;
      EXPECT_EQ(st->backgroundFilter[1], kG) << c.name;
      break;
    default:
      EXPECT_FALSE(cleared) << c.name;
      EXPECT_EQ(st->foregroundFilter[1], kG) << c.name;
      EXPECT_NEAR(st->backgroundFilter[1], c.b * kG, 1e-3) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, EchoCancellerChoice,
                         // D |D| / (Sff Dbf) is (1 + b)^2 less a little for the 10: b = 0.05 gives
                         // 1.10, b = -0.05 gives 0.90; for b = 1.1, -D |D| / (4 Sff Dbf) is 1.10.
                         ::testing::Values(ChoiceCase{"differenceAbove", 0.05f, 'D', 1.1025, 'H'},
                                           ChoiceCase{"differenceBelow", -0.05f, 'D', 0.9025, '-'},
                                           ChoiceCase{"negativeDifferenceAbove", 1.1f, 'D', -1.1025, 'R'},
                                           ChoiceCase{"fastMeanAbove", 1.0f, 'F', 1.1, 'H'},
                                           ChoiceCase{"fastMeanBelow", 1.0f, 'F', 0.9, '-'},
                                           ChoiceCase{"negativeFastMeanAbove", 1.0f, 'F', -1.1, 'R'},
                                           ChoiceCase{"negativeFastMeanBelow", 1.0f, 'F', -0.9, '-'},
                                           ChoiceCase{"slowMeanAbove", 1.0f, 'S', 1.1, 'H'},
                                           ChoiceCase{"slowMeanBelow", 1.0f, 'S', 0.9, '-'},
                                           ChoiceCase{"negativeSlowMeanAbove", 1.0f, 'S', -1.1, 'R'},
                                           ChoiceCase{"negativeSlowMeanBelow", 1.0f, 'S', -0.9, '-'}),
                         [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

// The output de-emphasis carries the value before rounding: with a flat
// foreground gain g and a silent near end, the output is -g far[n] rounded,
// frame after frame, for gains that leave fractions.
TEST(EchoCancellerFrame, DeEmphasisCarriesTheUnroundedOutput) {
  for (float g : {0.37f, 1.61f, 2.3f}) {
    Canceller st = MakeEngineCanceller();
    ASSERT_NE(st, nullptr);
    HoldFlatEcho(st.get(), g);
    std::vector<int16_t> nearEnd(kF, 0), farEnd(kF), out(kF);
    int32_t checked = 0;
    for (int32_t f = 0; f < 20; ++f) {
      for (int32_t i = 0; i < kF; ++i)
        farEnd[i] = SineSample(90.0, 7, f * kF + i + 3);
      float leak;
      vl::CancelEcho(st.get(), nearEnd.data(), farEnd.data(), out.data(), &leak);
      for (int32_t i = 0; i < kF; ++i) {
        const double v = -double(g) * farEnd[i];
        if (std::fabs(v - std::floor(v) - 0.5) < 0.01) continue;  // too close to a half to call
        ASSERT_EQ(out[i], static_cast<int16_t>(std::floor(v + 0.5))) << g << " frame " << f << " sample " << i;
        ++checked;
      }
    }
    EXPECT_GT(checked, 3000) << g;
  }
}

}  // namespace
