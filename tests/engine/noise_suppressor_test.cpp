// Noise suppressor on synthetic frames: attenuation of stationary noise by
// mode, what a 20 dB SNR signal keeps, residual-echo and beam-noise removal,
// the pass-through cases, and finiteness for hostile input.
#include "engine/noise_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/beamformer.h"
#include "fft/real_fft.h"
#include "primitives/aligned_alloc.h"
#include "tests/engine/noise_rig.h"
#include "tests/engine/stage_signals.h"

namespace vl {
namespace {

using test::BurstEnvelope;
using test::Db;
using test::Gaussian;
using test::InBurst;
using test::kFs;
using test::kHop;
using test::kPiD;
using test::LowPassNoise;
using test::NsRig;

constexpr size_t kDelay = 96;  // overlap-add latency

// Output power over input power (dB) of the samples where `use` holds,
// output read kDelay samples later.
template <typename Use>
double GainDb(const std::vector<double>& in, const std::vector<float>& out, size_t from, Use use) {
  // The predicate sees the input index n, and the output is read at n + kDelay, so the loop ends
  // 96 samples before the end of out. Both sums run over the same samples, which makes the ratio a
  // mean power gain; at least one selected input sample must be nonzero, since pin is the divisor.
  double pin = 0.0;
  double pout = 0.0;
  for (size_t n = from; n + kDelay < out.size(); ++n) {
    if (!use(n)) continue;
    pin += in[n] * in[n];
    pout += static_cast<double>(out[n + kDelay]) * out[n + kDelay];
  }
  return Db(pout / pin);
}

// Linear share of `signal` that reaches the output (dB), by projection.
template <typename Use>
double KeptDb(const std::vector<double>& signal, const std::vector<float>& out, size_t from, Use use) {
  // With out = a * signal + rest and the rest uncorrelated with the signal, so / ss tends to a, so
  // leftover noise hardly counts, unlike in GainDb. The ratio is one of amplitudes, hence 20
  // log10: a signal that comes through at half its amplitude gives 0.5, or -6.02 dB. The
  // projection must stay positive for the logarithm.
  double ss = 0.0;
  double so = 0.0;
  for (size_t n = from; n + kDelay < out.size(); ++n) {
    if (!use(n)) continue;
    ss += signal[n] * signal[n];
    so += signal[n] * out[n + kDelay];
  }
  return 20.0 * std::log10(so / ss);
}

// The measured gain must lie within expectDb plus or minus tolerance: for mode 2 that is -19.5 to
// -16.5 dB. The allowance grows with the depth of the attenuation.
struct ModeCase {
  int16_t mode;
  double expectDb;  // noise attenuation after convergence
  double tolerance;
};

class NoiseByMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NoiseByMode, StationaryNoiseMeetsTheModeFloor) {
  const ModeCase c = GetParam();
  NsRig rig(c.mode);
  const std::vector<double> noise = LowPassNoise(static_cast<size_t>(8 * kFs), 300.0, 3);
  const std::vector<float> out = rig.RunAll(noise);
  // The first 3 s are left out so that the noise estimate has settled, and the remaining 5 s are
  // averaged to steady the figure for random noise.
  const double g = GainDb(noise, out, static_cast<size_t>(3 * kFs), [](size_t) { return true; });
  EXPECT_NEAR(g, c.expectDb, c.tolerance) << "mode " << c.mode;
}

INSTANTIATE_TEST_SUITE_P(Modes, NoiseByMode,
                         ::testing::Values(ModeCase{0, 0.0, 0.5}, ModeCase{1, -9.0, 1.0}, ModeCase{2, -18.0, 1.5}));

// Tone bursts and speech-band noise bursts 20 dB above stationary noise.
TEST(NoiseSuppressor, SignalAt20DbSnrKeepsItsLevel) {
  const size_t n = static_cast<size_t>(12 * kFs);
  const size_t on = 8000;
  const size_t off = 8000;
  // The signal stays zero for the first 2 s, so the estimate meets the noise alone before a burst
  // arrives. The start is also a multiple of on + off, 16000 samples, so the signal begins at the
  // start of a burst period.
  const size_t start = static_cast<size_t>(2 * kFs);
  const std::vector<double> noise = LowPassNoise(n, 300.0, 5);
  const double noisePower = test::Power(noise, 0, n);
  Gaussian g(11);
  const std::vector<double> band = test::Filter(g.Block(n, 1.0), test::DelayedBandPass(300.0, 3400.0, kFs, 0.0));
  const double bandPower = test::Power(band, 0, n);

  for (int kind = 0; kind < 2; ++kind) {
    std::vector<double> signal(n, 0.0);
    for (size_t i = start; i < n; ++i) {
      const double env = BurstEnvelope(i, on, off, kFs);
      // A sine of amplitude A has power A * A / 2, so A = sqrt(2 * 100 * noisePower) puts the tone
      // at 100 times the noise power, which is 20 dB, where the envelope is 1. The noise band gets
      // there by dividing out its own measured power first.
      signal[i] = kind == 0 ? env * std::sqrt(2.0 * 100.0 * noisePower) * std::sin(2.0 * kPiD * 1000.0 * i / kFs)
                            : env * std::sqrt(100.0 * noisePower / bandPower) * band[i];
    }
    std::vector<double> mix(n);
    for (size_t i = 0; i < n; ++i)
      mix[i] = signal[i] + noise[i];
    for (int16_t mode : {1, 2}) {
      // A new rig for each kind and mode keeps the adapted noise estimate and gains of one run out
      // of the next.
      NsRig rig(mode);
      const std::vector<float> out = rig.RunAll(mix);
      // Skip the first 200 ms of each burst (gains rise) and judge the rest.
      const double kept =
          KeptDb(signal, out, start, [&](size_t i) { return InBurst(i, on, off) && i % (on + off) > 3200; });
      // The lower limit catches speech or tone lost to suppression, the upper one a gain that
      // lifts the signal above its input level.
      EXPECT_GE(kept, -1.5) << "kind " << kind << " mode " << mode;
      EXPECT_LE(kept, 0.5) << "kind " << kind << " mode " << mode;
      // Noise in the pauses, from 300 ms after each burst, still goes down.
      const double pause =
          GainDb(noise, out, start, [&](size_t i) { return !InBurst(i, on, off) && i % (on + off) > on + 4800; });
      // The signal is zero in the pauses, so the noise alone is the right input reference there.
      // The limits sit 2 and 4 dB above the stationary targets of -9 and -18 dB, which leaves room
      // for gains still falling after a burst.
      EXPECT_LT(pause, mode == 1 ? -7.0 : -14.0) << "kind " << kind << " mode " << mode;
    }
  }
}

TEST(NoiseSuppressor, ModeZeroIsTheInputDelayedBy96Samples) {
  NsRig rig(0);
  const size_t n = static_cast<size_t>(2 * kFs);
  std::vector<double> tone(n);
  for (size_t i = 0; i < n; ++i)
    tone[i] = 8000.0 * std::sin(2.0 * kPiD * 1000.0 * i / kFs + 0.3);
  const std::vector<float> out = rig.RunAll(tone);
  double worst = 0.0;
  // The first 8000 samples are skipped as start-up. The comparison is sample by sample, so a wrong
  // delay would fail as surely as a wrong level.
  for (size_t i = 8000; i + kDelay < n; ++i)
    worst = std::fmax(worst, std::fabs(out[i + kDelay] - tone[i]));
  EXPECT_LT(worst, 80.0);  // 1 % of the amplitude: only the window leakage into bins 0-2 is tapered
  for (int32_t b = 0; b < kNoiseBands; ++b)
    EXPECT_EQ(rig.Ns().bandGain[b], 1.0f);
}

TEST(NoiseSuppressor, DisabledEngineLeavesFrameAndStateAlone) {
  NsRig rig(2);
  std::vector<float> in(kHop);
  std::vector<float> out(kHop);
  for (size_t i = 0; i < kHop; ++i)
    in[i] = static_cast<float>(1000.0 * std::sin(0.3 * i));
  rig.Run(in.data(), out.data());
  // The frame before this ran with the engine on, so the state copied below comes from real
  // processing. The same frame is then run again with the engine off, and a stage that still
  // updated its counter, overlap tail or filter memory would show up against these copies.
  rig.Control().isEnabled = 0;
  const int16_t count = rig.Ns().warmUpCount;
  const float tail = rig.Ns().synthesisTail[5];
  const float mem = rig.Ns().preEmphMain;
  rig.Run(in.data(), out.data());
  // The match is exact and at the same index: a disabled engine hands the frame through without
  // the 96-sample delay that mode 0 still has.
  for (size_t i = 0; i < kHop; ++i)
    ASSERT_EQ(out[i], in[i]);
  EXPECT_EQ(rig.Ns().warmUpCount, count);
  EXPECT_EQ(rig.Ns().synthesisTail[5], tail);
  EXPECT_EQ(rig.Ns().preEmphMain, mem);
}

// Allocation hooks that fail, or count, while installed.
struct HookGuard {
  // The member initialiser saves the hooks before the body replaces allocate, and the destructor
  // puts the whole structure back, also when an ASSERT leaves the test early. The other hooks stay
  // as they were while the guard lives.
  explicit HookGuard(void* (*allocate)(size_t)) : saved(gAllocationHooks) { gAllocationHooks.allocate = allocate; }
  ~HookGuard() { gAllocationHooks = saved; }
  AllocationHooks saved;
};
// The hook is a plain function pointer and cannot carry state, so the count lives at namespace
// scope and the test must reset it before use.
int gAllocations = 0;
void* FailAllocate(size_t) { return nullptr; }
void* CountAllocate(size_t size) {
  ++gAllocations;
  return std::malloc(size);
}

TEST(NoiseSuppressor, WithoutItsTransformTheFramePassesUnchanged) {
  NsRig rig(2);
  NoiseSuppressorState& ns = rig.Ns();
  ASSERT_NE(ns.fftSpec, nullptr);
  // The initialisation below leaves fftSpec null when the allocation fails, so the existing
  // transform is released first, while its pointer is still at hand.
  RealFftFreeSpec(ns.fftSpec);
  {
    // The inner block ends the guard right after the initialisation, so the frames further down
    // run with the normal hooks and the missing transform is the one thing that differs.
    HookGuard fail(FailAllocate);
    InitNoiseSuppressor(ns, rig.Control());
  }
  EXPECT_EQ(ns.fftSpec, nullptr);
  EXPECT_EQ(ns.fftStatus, kStatusAllocationFailed);
  std::vector<float> in(kHop);
  std::vector<float> out(kHop);
  for (size_t i = 0; i < kHop; ++i)
    in[i] = static_cast<float>(i) - 80.0f;
  for (int k = 0; k < 30; ++k) {
    rig.Run(in.data(), out.data());
    for (size_t i = 0; i < kHop; ++i)
      ASSERT_EQ(out[i], in[i]);
  }
}

TEST(NoiseSuppressor, FramesAllocateNothing) {
  NsRig rig(1, 1);
  const std::vector<double> noise = LowPassNoise(50 * kHop, 300.0, 9);
  std::vector<float> frame(kHop);
  std::vector<float> out(kHop);
  // A nonzero leak gain, with both the noise reference and the echo estimate passed to Run, brings
  // the residual-echo and beam inputs into the count as well.
  rig.Control().echoLeakGain = 0.5f;
  // Declared after the rig, so it is destroyed before it and the rig is torn down with the
  // original hooks. Installing it after the set-up also keeps the rig's own allocations out of the
  // count.
  HookGuard count(CountAllocate);
  gAllocations = 0;
  for (size_t at = 0; at < noise.size(); at += kHop) {
    for (size_t i = 0; i < kHop; ++i)
      frame[i] = static_cast<float>(noise[at + i]);
    rig.Run(frame.data(), out.data(), frame.data(), frame.data());
  }
  EXPECT_EQ(gAllocations, 0);
}

// E1 by numerical integration of e^-t/t from v to 60 (independent of the
// series the stage uses).
double ReferenceE1(double v) {
  // In u the integrand becomes exp(-v * e^u), without the steep 1/t near a small v, so equal steps
  // serve the whole range. This is the trapezoidal rule, with half weight at both ends. Stopping
  // at 60 drops a tail below e^-60 / 60, about 1.5e-28. v must lie between 0 and 60.
  const int steps = 200000;
  // t = v e^u, dt/t = du, u from 0 to ln(60/v).
  const double top = std::log(60.0 / v);
  const double h = top / steps;
  double s = 0.0;
  for (int i = 0; i <= steps; ++i) {
    const double w = (i == 0 || i == steps) ? 0.5 : 1.0;
    s += w * std::exp(-v * std::exp(i * h));
  }
  return s * h;
}

TEST(NoiseSuppressor, GainTableAndBandEdges) {
  NsRig rig(1);
  const NoiseSuppressorState& ns = rig.Ns();
  EXPECT_NEAR(ns.lsaGainTable[0], 12.012312f, 2e-5);
  EXPECT_NEAR(ns.lsaGainTable[127], 1.3229800f, 2e-6);
  EXPECT_NEAR(ns.lsaGainTable[255], 1.0125353f, 2e-6);
  // The stride of 17 visits 16 entries, including both ends, since 255 = 15 * 17.
  for (int m = 0; m < 256; m += 17) {
    // The table has two step sizes: entries 0 to 127 cover v = 1/256 to 0.5 in steps of 1/256, and
    // entries 128 to 255 cover 33/64 to 2.5 in steps of 1/64. The finer steps lie where E1 changes
    // fastest.
    const double v = m < 128 ? (m + 1) / 256.0 : (m - 95) / 64.0;
    EXPECT_NEAR(ns.lsaGainTable[m], std::exp(ReferenceE1(v) / 2.0), 1e-5 * ns.lsaGainTable[m]) << m;
  }
  // Consecutive edges lie 4 apart up to 32, then 8 apart up to 112, and the last step is 15,
  // ending at 127.
  const int16_t edges[20] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 127};
  for (int j = 0; j < 20; ++j)
    EXPECT_EQ(ns.bandEdges[j], edges[j]) << j;
  EXPECT_EQ(ns.analysisWindow[0], 0.0f);
  EXPECT_EQ(ns.analysisWindow[95], 1.0f);
  EXPECT_EQ(ns.analysisWindow[160], 1.0f);
  // Where consecutive frames overlap, the falling ramp of one and the rising
  // ramp of the next sum to 1.
  for (int i = 0; i < 96; ++i)
    EXPECT_NEAR(ns.analysisWindow[160 + i] + ns.analysisWindow[i], 1.0f, 1e-6f) << i;
}

// Echo bursts that the stationary estimate cannot follow: removed when the
// echo stage reports leakage, kept when it reports none.
TEST(NoiseSuppressor, ResidualEchoFollowsTheLeakGain) {
  const size_t n = static_cast<size_t>(6 * kFs);
  Gaussian g(21);
  const std::vector<double> band = test::Filter(g.Block(n, 2000.0), test::DelayedBandPass(300.0, 3400.0, kFs, 0.0));
  const std::vector<double> floorNoise = LowPassNoise(n, 20.0, 22);
  std::vector<double> echo(n);
  // Bursts from 1 s on, after the warm-up has taken the quiet floor.
  for (size_t i = 16000; i < n; ++i)
    echo[i] = BurstEnvelope(i, 4800, 4800, kFs) * band[i];
  for (float leak : {0.0f, 1.0f}) {
    NsRig rig(1, 1);
    std::vector<float> out(n);
    std::vector<float> in(kHop);
    std::vector<float> est(kHop);
    for (size_t at = 0; at + kHop <= n; at += kHop) {
      for (size_t i = 0; i < kHop; ++i) {
        // The estimate holds the exact echo without the floor noise, so a leak gain of 1 declares
        // the whole burst to be residual echo, while 0 declares none of it. The input is the same
        // in both runs.
        in[i] = static_cast<float>(echo[at + i] + floorNoise[at + i]);
        est[i] = static_cast<float>(echo[at + i]);
      }
      rig.Control().echoLeakGain = leak;
      rig.Run(in.data(), out.data() + at, nullptr, est.data());
    }
    // The echo alone is the reference. Bursts repeat every 9600 samples, and the first 1600 of
    // each are skipped while the gains move, so samples 1601 to 4799 of each period are judged.
    const double g2 = GainDb(echo, out, static_cast<size_t>(2 * kFs),
                             [](size_t i) { return InBurst(i, 4800, 4800) && i % 9600 > 1600; });
    if (leak == 0.0f)
      EXPECT_GT(g2, -1.5);
    else
      EXPECT_LT(g2, -7.5);
  }
}

TEST(NoiseSuppressor, ResidualEchoSpectrumDecaysValueByValue) {
  NsRig rig(1, 1);
  std::vector<float> in(kHop, 0.0f);
  std::vector<float> echo(kHop);
  std::vector<float> out(kHop);
  for (size_t i = 0; i < kHop; ++i)
    echo[i] = static_cast<float>(3000.0 * std::sin(0.7 * i) + 500.0 * std::cos(2.1 * i));
  rig.Control().echoLeakGain = 1.0f;
  for (int k = 0; k < 3; ++k)
    rig.Run(in.data(), out.data(), nullptr, echo.data());
  // A copy is needed because the next Run updates the spectrum in place.
  std::vector<float> before(rig.Control().residualEchoSpectrum, rig.Control().residualEchoSpectrum + kSpectrumLength);
  // A silent estimate: the analysis still sees the last 96 samples of the
  // previous frame, so look at a frame later, when the history is silent too.
  rig.Control().echoLeakGain = 0.0f;
  std::fill(echo.begin(), echo.end(), 0.0f);
  rig.Run(in.data(), out.data(), nullptr, echo.data());
  std::vector<float> mid(rig.Control().residualEchoSpectrum, rig.Control().residualEchoSpectrum + kSpectrumLength);
  rig.Run(in.data(), out.data(), nullptr, echo.data());
  for (int j = 0; j < kSpectrumLength; ++j) {
    // With a leak gain of 0 the new frame adds nothing, so a value of 100 must go to 60 here and
    // to 36 one frame later. Equality is exact, which pins the factor to 0.6f in single precision.
    EXPECT_EQ(mid[j], std::fmax(0.6f * before[j], 0.0f)) << j;
    EXPECT_EQ(rig.Control().residualEchoSpectrum[j], 0.6f * mid[j]) << j;
  }
}

// The front end's noise reference is removed even with the switch off; a
// talker in the beam lowers the over-subtraction from 5 to 0.5.
TEST(NoiseSuppressor, BeamNoiseIsRemovedWithTheSwitchOff) {
  const std::vector<double> noise = LowPassNoise(static_cast<size_t>(3 * kFs), 300.0, 31);
  for (uint8_t inBeam : {0, 1}) {
    NsRig rig(2);
    // With the stationary suppression off and no echo estimate passed to Run, the reference is the
    // source of noise left for the stage to remove.
    rig.Control().isNoiseSuppress = 0;
    rig.Bf().isActive = 1;
    rig.Bf().inBeam = inBeam;
    std::vector<float> out(noise.size());
    std::vector<float> frame(kHop);
    std::vector<float> ref(kHop);
    for (size_t at = 0; at + kHop <= noise.size(); at += kHop) {
      for (size_t i = 0; i < kHop; ++i) {
        frame[i] = static_cast<float>(noise[at + i]);
        // The reference is an exact copy of the frame at 0.3 of its amplitude, so the two runs
        // differ in inBeam and nothing else.
        ref[i] = 0.3f * frame[i];
      }
      rig.Run(frame.data(), out.data() + at, ref.data());
    }
    // The first second is left out as settling time. Out of the beam the result must come near the
    // mode 2 floor of -18 dB; in the beam the same input may lose at most 1.5 dB.
    const double g2 = GainDb(noise, out, static_cast<size_t>(kFs), [](size_t) { return true; });
    if (inBeam)
      EXPECT_GT(g2, -1.5);
    else
      EXPECT_LT(g2, -16.0);
  }
}

// Hostile frames: the output and every level stay finite.
struct HostileCase {
  // The name becomes the suffix of the test's name, so it must be unique and made of characters
  // GoogleTest accepts there.
  const char* name;
  // The argument counts samples from the start of the run, not from the start of a frame, so n /
  // 160 gives the frame number.
  float (*sample)(size_t n);
  uint8_t isNoiseSuppress;
};

float Silence(size_t) { return 0.0f; }
float FullScaleSquare(size_t n) { return (n / 40) % 2 ? 32767.0f : -32767.0f; }
float NanBursts(size_t n) {
  // Frames 3, 10, 17 and so on carry 32 NaNs among their 160 samples. The six finite frames
  // between them show whether a NaN has lodged in the recursive state.
  if ((n / 160) % 7 == 3 && n % 5 == 0) return std::nanf("");
  return static_cast<float>(500.0 * std::sin(0.05 * n));
}
float InfinityBursts(size_t n) {
  // Multiples of 3 are odd and even in turn, so the infinities alternate in sign within frames 4,
  // 15, 26 and so on, and sums over such a frame can turn into NaN.
  if ((n / 160) % 11 == 4 && n % 3 == 0) return (n % 2) ? INFINITY : -INFINITY;
  return static_cast<float>(500.0 * std::sin(0.05 * n));
}
float SmallTone(size_t n) { return static_cast<float>(100.0 * std::sin(0.2 * n)); }

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, NothingButFiniteValuesLeave) {
  const HostileCase c = GetParam();
  for (int16_t mode : {0, 1, 2}) {
    NsRig rig(mode, 1);
    rig.Control().isNoiseSuppress = c.isNoiseSuppress;
    std::vector<float> in(kHop);
    std::vector<float> out(kHop);
    for (size_t at = 0; at < 300 * kHop; at += kHop) {
      for (size_t i = 0; i < kHop; ++i)
        in[i] = c.sample(at + i);
      // Even frames report no leakage and odd ones full leakage, so the residual echo keeps
      // switching between decay and renewal.
      rig.Control().echoLeakGain = (at / kHop) % 2 ? 1.0f : 0.0f;
      // The same frame serves as input, noise reference and echo estimate, so bad values enter by
      // all three routes at once.
      rig.Run(in.data(), out.data(), in.data(), in.data());
      ASSERT_TRUE(test::AllFinite(out.data(), kHop)) << c.name << " mode " << mode << " frame " << at / kHop;
    }
    // The output is checked frame by frame, the state just here. The last NaN frame of the 300 is
    // number 297, so the levels are read two frames after a burst.
    const NoiseSuppressorState& ns = rig.Ns();
    EXPECT_TRUE(test::AllFinite(ns.noiseEstimate, kNoiseBands)) << c.name;
    EXPECT_TRUE(test::AllFinite(ns.cleanLevel, kNoiseBands)) << c.name;
    EXPECT_TRUE(test::AllFinite(ns.bandGain, kNoiseBands)) << c.name;
    EXPECT_TRUE(test::AllFinite(ns.synthesisTail, kNoiseHistory)) << c.name;
    EXPECT_TRUE(test::AllFinite(rig.Control().residualEchoSpectrum, kSpectrumLength)) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, HostileInput,
                         ::testing::Values(HostileCase{"silence", Silence, 1},
                                           HostileCase{"square", FullScaleSquare, 1}, HostileCase{"nan", NanBursts, 1},
                                           HostileCase{"inf", InfinityBursts, 1},
                                           HostileCase{"silenceZeroTotal", Silence, 0},
                                           HostileCase{"toneZeroTotal", SmallTone, 0}),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// A zero noise total (switch off, no echo, front end off) takes the bounds.
TEST(NoiseSuppressor, ZeroNoiseTotalTakesTheBounds) {
  NsRig rig(2);
  rig.Control().isNoiseSuppress = 0;
  std::vector<float> in(kHop);
  std::vector<float> out(kHop);
  for (int k = 0; k < 40; ++k) {
    for (size_t i = 0; i < kHop; ++i)
      in[i] = k < 30 ? 0.0f : static_cast<float>(2000.0 * std::sin(0.3 * (k * kHop + i)));
    rig.Run(in.data(), out.data());
    // Frame 29 is the last silent one. With no signal over no noise the gain must equal the floor
    // exactly, and this has to be read before the tone starts in frame 30.
    if (k == 29) {
      for (int32_t b = 0; b < kNoiseBands; ++b)
        EXPECT_EQ(rig.Ns().bandGain[b], rig.Ns().gainFloor) << b;
    }
  }
  // Signal over no noise: xi = gamma = 63, the largest gain of the table.
  const double g0 = 63.0 / 64.0;
  // The gain is xi / (1 + xi) * exp(E1(v) / 2) with v = gamma * xi / (1 + xi). Here v = 63 * 63 /
  // 64, about 62, far past the end of the table, so the last entry applies, that of v = 2.5:
  // 0.984375 * 1.0125353 gives about 0.99671.
  const float expect = static_cast<float>(g0 * std::exp(ReferenceE1(2.5) / 2.0));
  for (int32_t b = 0; b < kNoiseBands; ++b) {
    // Bands the tone does not reach may have no clean level, and the largest gain is expected just
    // where there is signal over a zero total.
    if (rig.Ns().totalNoise[b] == 0.0f && rig.Ns().cleanLevel[b] > 0.0f) {
      EXPECT_NEAR(rig.Ns().bandGain[b], expect, 1e-5) << b;
    }
  }
  EXPECT_EQ(rig.Ns().totalNoise[5], 0.0f);
}

}  // namespace
}  // namespace vl
