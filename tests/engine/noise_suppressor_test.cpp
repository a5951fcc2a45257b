// Noise suppressor on synthetic frames: attenuation of stationary noise by
// mode, what a 20 dB SNR signal keeps, residual-echo and beam-noise removal,
// the pass-through cases, and finiteness for hostile input.
#include "engine/noise_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/beamformer.h"
#include "fft/real_fft.h"
#include "primitives/aligned_alloc.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/stage_signals.h"

namespace vl {
namespace {

using test::BurstEnvelope;
using test::Db;
using test::EngineFixture;
using test::EngineSettings;
using test::Gaussian;
using test::InBurst;
using test::kPiD;

constexpr size_t kHop = 160;
constexpr size_t kDelay = 96;  // overlap-add latency
constexpr double kFs = 16000.0;

// The stage alone: the engine is set up, then frames go straight to
// RunNoiseSuppressor with the front end off and no echo.
class NsRig : public EngineFixture {
 public:
  explicit NsRig(int16_t mode, uint8_t echo = 0) {
    EngineSettings s;
    s.suppressionMode = mode;
    s.isEchoCancel = echo;
    SetUp(s);
    Bf().isActive = 0;
    Bf().isVoice = 0;
    Bf().inBeam = 0;
  }
  // ch0 through the stage; ch1 and the echo estimate optional.
  void Run(const float* in, float* out, const float* ref = nullptr, const float* echo = nullptr) {
    EngineFrameState& fr = Frame();
    for (size_t i = 0; i < kHop; ++i) {
      fr.ch0Buffer[i] = in[i];
      fr.ch1Buffer[i] = ref != nullptr ? ref[i] : 0.0f;
      fr.refBuffer[i] = echo != nullptr ? echo[i] : 0.0f;
    }
    RunNoiseSuppressor(fr, Ns(), Control());
    for (size_t i = 0; i < kHop; ++i) out[i] = fr.ch0Buffer[i];
  }
  std::vector<float> RunAll(const std::vector<double>& in) {
    std::vector<float> out(in.size(), 0.0f);
    std::vector<float> frame(kHop);
    for (size_t at = 0; at + kHop <= in.size(); at += kHop) {
      for (size_t i = 0; i < kHop; ++i) frame[i] = static_cast<float>(in[at + i]);
      Run(frame.data(), out.data() + at);
    }
    return out;
  }
};

// Stationary noise with no energy at the band edge 8 kHz: white noise through 1 + z^-1.
std::vector<double> LowPassNoise(size_t n, double sigma, uint64_t seed) {
  Gaussian g(seed);
  const std::vector<double> w = g.Block(n + 1, sigma);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = w[i] + w[i + 1];
  return y;
}

// Output power over input power (dB) of the samples where `use` holds,
// output read kDelay samples later.
template <typename Use>
double GainDb(const std::vector<double>& in, const std::vector<float>& out, size_t from, Use use) {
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
  double ss = 0.0;
  double so = 0.0;
  for (size_t n = from; n + kDelay < out.size(); ++n) {
    if (!use(n)) continue;
    ss += signal[n] * signal[n];
    so += signal[n] * out[n + kDelay];
  }
  return 20.0 * std::log10(so / ss);
}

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
      signal[i] = kind == 0 ? env * std::sqrt(2.0 * 100.0 * noisePower) * std::sin(2.0 * kPiD * 1000.0 * i / kFs)
                            : env * std::sqrt(100.0 * noisePower / bandPower) * band[i];
    }
    std::vector<double> mix(n);
    for (size_t i = 0; i < n; ++i) mix[i] = signal[i] + noise[i];
    for (int16_t mode : {1, 2}) {
      NsRig rig(mode);
      const std::vector<float> out = rig.RunAll(mix);
      // Skip the first 200 ms of each burst (gains rise) and judge the rest.
      const double kept =
          KeptDb(signal, out, start, [&](size_t i) { return InBurst(i, on, off) && i % (on + off) > 3200; });
      EXPECT_GE(kept, -1.5) << "kind " << kind << " mode " << mode;
      EXPECT_LE(kept, 0.5) << "kind " << kind << " mode " << mode;
      // Noise in the pauses, from 300 ms after each burst, still goes down.
      const double pause =
          GainDb(noise, out, start, [&](size_t i) { return !InBurst(i, on, off) && i % (on + off) > on + 4800; });
      EXPECT_LT(pause, mode == 1 ? -7.0 : -14.0) << "kind " << kind << " mode " << mode;
    }
  }
}

TEST(NoiseSuppressor, ModeZeroIsTheInputDelayedBy96Samples) {
  NsRig rig(0);
  const size_t n = static_cast<size_t>(2 * kFs);
  std::vector<double> tone(n);
  for (size_t i = 0; i < n; ++i) tone[i] = 8000.0 * std::sin(2.0 * kPiD * 1000.0 * i / kFs + 0.3);
  const std::vector<float> out = rig.RunAll(tone);
  double worst = 0.0;
  for (size_t i = 8000; i + kDelay < n; ++i) worst = std::fmax(worst, std::fabs(out[i + kDelay] - tone[i]));
  EXPECT_LT(worst, 80.0);  // 1 % of the amplitude: only the window leakage into bins 0-2 is tapered
  for (int32_t b = 0; b < kNoiseBands; ++b) EXPECT_EQ(rig.Ns().bandGain[b], 1.0f);
}

TEST(NoiseSuppressor, DisabledEngineLeavesFrameAndStateAlone) {
  NsRig rig(2);
  std::vector<float> in(kHop);
  std::vector<float> out(kHop);
  for (size_t i = 0; i < kHop; ++i) in[i] = static_cast<float>(1000.0 * std::sin(0.3 * i));
  rig.Run(in.data(), out.data());
  rig.Control().isEnabled = 0;
  const int16_t count = rig.Ns().warmUpCount;
  const float tail = rig.Ns().synthesisTail[5];
  const float mem = rig.Ns().preEmphMain;
  rig.Run(in.data(), out.data());
  for (size_t i = 0; i < kHop; ++i) ASSERT_EQ(out[i], in[i]);
  EXPECT_EQ(rig.Ns().warmUpCount, count);
  EXPECT_EQ(rig.Ns().synthesisTail[5], tail);
  EXPECT_EQ(rig.Ns().preEmphMain, mem);
}

// Allocation hooks that fail, or count, while installed.
struct HookGuard {
  explicit HookGuard(void* (*allocate)(size_t)) : saved(gAllocationHooks) { gAllocationHooks.allocate = allocate; }
  ~HookGuard() { gAllocationHooks = saved; }
  AllocationHooks saved;
};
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
  RealFftFreeSpec(ns.fftSpec);
  {
    HookGuard fail(FailAllocate);
    InitNoiseSuppressor(ns, rig.Control());
  }
  EXPECT_EQ(ns.fftSpec, nullptr);
  EXPECT_EQ(ns.fftStatus, kStatusAllocationFailed);
  std::vector<float> in(kHop);
  std::vector<float> out(kHop);
  for (size_t i = 0; i < kHop; ++i) in[i] = static_cast<float>(i) - 80.0f;
  for (int k = 0; k < 30; ++k) {
    rig.Run(in.data(), out.data());
    for (size_t i = 0; i < kHop; ++i) ASSERT_EQ(out[i], in[i]);
  }
}

TEST(NoiseSuppressor, FramesAllocateNothing) {
  NsRig rig(1, 1);
  const std::vector<double> noise = LowPassNoise(50 * kHop, 300.0, 9);
  std::vector<float> frame(kHop);
  std::vector<float> out(kHop);
  rig.Control().echoLeakGain = 0.5f;
  HookGuard count(CountAllocate);
  gAllocations = 0;
  for (size_t at = 0; at < noise.size(); at += kHop) {
    for (size_t i = 0; i < kHop; ++i) frame[i] = static_cast<float>(noise[at + i]);
    rig.Run(frame.data(), out.data(), frame.data(), frame.data());
  }
  EXPECT_EQ(gAllocations, 0);
}

// E1 by numerical integration of e^-t/t from v to 60 (independent of the
// series the stage uses).
double ReferenceE1(double v) {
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
  for (int m = 0; m < 256; m += 17) {
    const double v = m < 128 ? (m + 1) / 256.0 : (m - 95) / 64.0;
    EXPECT_NEAR(ns.lsaGainTable[m], std::exp(ReferenceE1(v) / 2.0), 1e-5 * ns.lsaGainTable[m]) << m;
  }
  const int16_t edges[20] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 127};
  for (int j = 0; j < 20; ++j) EXPECT_EQ(ns.bandEdges[j], edges[j]) << j;
  EXPECT_EQ(ns.analysisWindow[0], 0.0f);
  EXPECT_EQ(ns.analysisWindow[95], 1.0f);
  EXPECT_EQ(ns.analysisWindow[160], 1.0f);
  // Where consecutive frames overlap, the falling ramp of one and the rising
  // ramp of the next sum to 1.
  for (int i = 0; i < 96; ++i) EXPECT_NEAR(ns.analysisWindow[160 + i] + ns.analysisWindow[i], 1.0f, 1e-6f) << i;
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
  for (size_t i = 16000; i < n; ++i) echo[i] = BurstEnvelope(i, 4800, 4800, kFs) * band[i];
  for (float leak : {0.0f, 1.0f}) {
    NsRig rig(1, 1);
    std::vector<float> out(n);
    std::vector<float> in(kHop);
    std::vector<float> est(kHop);
    for (size_t at = 0; at + kHop <= n; at += kHop) {
      for (size_t i = 0; i < kHop; ++i) {
        in[i] = static_cast<float>(echo[at + i] + floorNoise[at + i]);
        est[i] = static_cast<float>(echo[at + i]);
      }
      rig.Control().echoLeakGain = leak;
      rig.Run(in.data(), out.data() + at, nullptr, est.data());
    }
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
  for (int k = 0; k < 3; ++k) rig.Run(in.data(), out.data(), nullptr, echo.data());
  std::vector<float> before(rig.Control().residualEchoSpectrum, rig.Control().residualEchoSpectrum + kSpectrumLength);
  // A silent estimate: the analysis still sees the last 96 samples of the
  // previous frame, so look at a frame later, when the history is silent too.
  rig.Control().echoLeakGain = 0.0f;
  std::fill(echo.begin(), echo.end(), 0.0f);
  rig.Run(in.data(), out.data(), nullptr, echo.data());
  std::vector<float> mid(rig.Control().residualEchoSpectrum, rig.Control().residualEchoSpectrum + kSpectrumLength);
  rig.Run(in.data(), out.data(), nullptr, echo.data());
  for (int j = 0; j < kSpectrumLength; ++j) {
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
    rig.Control().isNoiseSuppress = 0;
    rig.Bf().isActive = 1;
    rig.Bf().inBeam = inBeam;
    std::vector<float> out(noise.size());
    std::vector<float> frame(kHop);
    std::vector<float> ref(kHop);
    for (size_t at = 0; at + kHop <= noise.size(); at += kHop) {
      for (size_t i = 0; i < kHop; ++i) {
        frame[i] = static_cast<float>(noise[at + i]);
        ref[i] = 0.3f * frame[i];
      }
      rig.Run(frame.data(), out.data() + at, ref.data());
    }
    const double g2 = GainDb(noise, out, static_cast<size_t>(kFs), [](size_t) { return true; });
    if (inBeam)
      EXPECT_GT(g2, -1.5);
    else
      EXPECT_LT(g2, -16.0);
  }
}

// Band levels of channel 0 as the noise estimate sees them, in double: the
// pre-emphasised frame after the last 96 samples of the one before, the
// trapezoid window, a 256-point DFT scaled by 1/16, and per band the sum of
// |re| + |im| + 2 |re im| over its bins.
class ReferenceAnalysis {
 public:
  std::vector<double> Frame(const float* x) {
    std::vector<double> buf(256, 0.0);
    for (size_t i = 0; i < 96; ++i) buf[i] = history_[i];
    for (size_t i = 0; i < kHop; ++i) {
      buf[96 + i] = x[i] - 0.925 * memory_;
      memory_ = x[i];
    }
    for (size_t i = 0; i < 96; ++i) history_[i] = buf[160 + i];
    for (size_t i = 0; i < 96; ++i) {
      buf[i] *= i / 95.0;
      buf[255 - i] *= i / 95.0;
    }
    static constexpr int kEdges[20] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 127};
    std::vector<double> level(kNoiseBands, 0.0);
    for (int b = 0; b < kNoiseBands; ++b) {
      for (int k = kEdges[b]; k < kEdges[b + 1]; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int n = 0; n < 256; ++n) {
          re += buf[n] * std::cos(2.0 * kPiD * k * n / 256.0);
          im -= buf[n] * std::sin(2.0 * kPiD * k * n / 256.0);
        }
        re /= 16.0;
        im /= 16.0;
        level[b] += std::fabs(re) + std::fabs(im) + 2.0 * std::fabs(re * im);
      }
    }
    return level;
  }

 private:
  double history_[96] = {};
  double memory_ = 0.0;
};

struct AnalysisCase {
  const char* name;
  float (*sample)(size_t n);
};
void PrintTo(const AnalysisCase& c, std::ostream* os) { *os << c.name; }

float ImpulseAt40(size_t n) { return n == 40 ? 3000.0f : 0.0f; }
float ImpulseInOverlap(size_t n) { return n == 200 ? -3000.0f : 0.0f; }  // sample 40 of the second frame
float LowTone(size_t n) { return static_cast<float>(2000.0 * std::sin(2.0 * kPiD * 200.0 * n / kFs)); }
float HighTone(size_t n) { return static_cast<float>(2000.0 * std::sin(2.0 * kPiD * 5100.0 * n / kFs + 1.0)); }
float Noise(size_t n) {
  static const std::vector<double> v = LowPassNoise(3 * kHop, 500.0, 51);
  return static_cast<float>(v[n]);
}

class BandAnalysis : public ::testing::TestWithParam<AnalysisCase> {};

// The first frame copies its levels into the noise estimate; the next ones
// average them in. Both see the pre-emphasis the output path undoes.
TEST_P(BandAnalysis, LevelsAreThoseOfThePreEmphasisedWindowedFrame) {
  const AnalysisCase c = GetParam();
  NsRig rig(1);
  ReferenceAnalysis ref;
  std::vector<float> frame(kHop);
  std::vector<float> out(kHop);
  std::vector<double> estimate(kNoiseBands, 0.0);
  for (size_t f = 0; f < 3; ++f) {
    for (size_t i = 0; i < kHop; ++i) frame[i] = c.sample(f * kHop + i);
    rig.Run(frame.data(), out.data());
    const std::vector<double> level = ref.Frame(frame.data());
    for (int32_t b = 0; b < kNoiseBands; ++b) {
      estimate[b] = f == 0 ? level[b] : 0.5 * estimate[b] + 0.5 * level[b];
      // Rounding of the float transform, carried through the |re im| term.
      const double tol = 1e-4 * level[b] + 2e-3 * std::sqrt(level[b]) + 1e-3;
      EXPECT_NEAR(rig.Ns().bandLevelMain[b], level[b], tol) << c.name << " frame " << f << " band " << b;
      EXPECT_NEAR(rig.Ns().noiseEstimate[b], std::fmax(estimate[b], 4e-8),
                  1e-4 * estimate[b] + 2e-3 * std::sqrt(estimate[b]) + 1e-3)
          << c.name << " frame " << f << " band " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, BandAnalysis,
                         ::testing::Values(AnalysisCase{"impulse", ImpulseAt40},
                                           AnalysisCase{"impulseInOverlap", ImpulseInOverlap},
                                           AnalysisCase{"lowTone", LowTone}, AnalysisCase{"highTone", HighTone},
                                           AnalysisCase{"noise", Noise}),
                         [](const ::testing::TestParamInfo<AnalysisCase>& i) { return std::string(i.param.name); });

// The stationary noise estimate, band by band and frame by frame: the
// smoothed level S = 0.65 S + 0.35 L of this frame's level L; during the 21
// warm-up frames the estimate averages L in (the first frame copies it), then
// it falls as 0.985 old + 0.015 S or rises as 0.9975 old + 0.0025 S (S at
// most 8 old), by at most 0.5 % down and 0.2 % up per frame. Each row steps
// the noise level after the warm-up and names the regimes it must exercise.
struct TrackingCase {
  const char* name;
  double warmSigma;
  double laterSigma;
  bool freeFall, limitedFall, freeRise, limitedRise;  // regimes the row must reach
};
void PrintTo(const TrackingCase& c, std::ostream* os) { *os << c.name; }

class NoiseTracking : public ::testing::TestWithParam<TrackingCase> {};

TEST_P(NoiseTracking, EstimateFollowsTheSmoothedLevelWithinItsLimits) {
  const TrackingCase c = GetParam();
  constexpr size_t kWarm = 30;
  constexpr size_t kLater = 120;
  NsRig rig(1);
  const std::vector<double> warm = LowPassNoise(kWarm * kHop, c.warmSigma, 61);
  const std::vector<double> later = LowPassNoise(kLater * kHop, c.laterSigma, 62);
  std::vector<float> frame(kHop);
  std::vector<float> out(kHop);
  std::vector<double> smooth(kNoiseBands, 0.005);
  int seen[4] = {};  // free fall, limited fall, free rise, limited rise
  for (size_t f = 0; f < kWarm + kLater; ++f) {
    for (size_t i = 0; i < kHop; ++i) frame[i] = static_cast<float>(f < kWarm ? warm[f * kHop + i] : later[(f - kWarm) * kHop + i]);
    const std::vector<float> old(rig.Ns().noiseEstimate, rig.Ns().noiseEstimate + kNoiseBands);
    rig.Run(frame.data(), out.data());
    const NoiseSuppressorState& ns = rig.Ns();
    ASSERT_EQ(ns.inWarmUp, f <= 20 ? 1 : 0) << "frame " << f;
    for (int32_t b = 0; b < kNoiseBands; ++b) {
      const double level = ns.bandLevelMain[b];
      smooth[b] = 0.65 * smooth[b] + 0.35 * level;
      ASSERT_NEAR(ns.bandLevelSmooth[b], smooth[b], 1e-5 * smooth[b]) << "frame " << f << " band " << b;
      const double sm = ns.bandLevelSmooth[b];  // the stage's own, for the update below
      double expect = 0.0;
      if (f == 0) {
        expect = level;
      } else if (f <= 20) {
        expect = 0.5 * old[b] + 0.5 * level;
      } else {
        const double o = old[b];
        const double w = o > sm ? 0.985 * o + 0.015 * sm : 0.9975 * o + 0.0025 * std::fmin(sm, 8.0 * o);
        expect = std::fmax(std::fmin(w, 1.002 * o), 0.995 * o);
        const bool falling = o > sm;
        const bool limited = expect != w;
        ++seen[(falling ? 0 : 2) + (limited ? 1 : 0)];
      }
      expect = std::fmax(expect, 4e-8);
      ASSERT_NEAR(ns.noiseEstimate[b], expect, 2e-6 * expect) << c.name << " frame " << f << " band " << b;
    }
  }
  const bool wanted[4] = {c.freeFall, c.limitedFall, c.freeRise, c.limitedRise};
  for (int r = 0; r < 4; ++r) {
    if (wanted[r]) {
      EXPECT_GT(seen[r], 0) << c.name << " regime " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, NoiseTracking,
                         ::testing::Values(TrackingCase{"steady", 300.0, 300.0, true, false, true, false},
                                           TrackingCase{"stepDown", 300.0, 100.0, false, true, false, false},
                                           TrackingCase{"stepUp", 100.0, 300.0, false, false, false, true}),
                         [](const ::testing::TestParamInfo<TrackingCase>& i) { return std::string(i.param.name); });

// The band gains by the log-spectral-amplitude rule, from the stage's own
// levels: gamma = S / N (S times the speech band weight, 2 over 1.5-4 kHz,
// on frames that freeze the noise), at most 63; xi = 0.01 max(gamma - 1, 0)
// + 0.99 clean / N within 0.0031622 .. 63, clean the band's level after its
// gain on the frame before; G = xi / (1 + xi) times the table entry at
// v = G0 gamma, within the floor and 1. Rows: mode and voice pattern.
struct GainRuleCase {
  const char* name;
  int16_t mode;
  const char* voice;  // per frame after the warm-up, repeated: 'V' voice, '.' not
};
void PrintTo(const GainRuleCase& c, std::ostream* os) { *os << c.name; }

class GainRule : public ::testing::TestWithParam<GainRuleCase> {};

TEST_P(GainRule, BandGainsFollowFromTheLevels) {
  const GainRuleCase c = GetParam();
  static constexpr int kWeight[kNoiseBands] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1};
  const double floorGain = c.mode == 1 ? 0.355 : 0.126;
  constexpr size_t kFrames = 150;
  NsRig rig(c.mode);
  const std::vector<double> noise = LowPassNoise(kFrames * kHop, 300.0, 71);
  std::vector<float> frame(kHop);
  std::vector<float> out(kHop);
  const size_t period = std::strlen(c.voice);
  int checked = 0;
  int weighted = 0;
  for (size_t f = 0; f < kFrames; ++f) {
    const bool voice = f > 25 && c.voice[f % period] == 'V';
    rig.Bf().isVoice = voice ? 1 : 0;
    for (size_t i = 0; i < kHop; ++i) {
      const size_t n = f * kHop + i;
      // Tone bursts over the noise, so gains range from the floor to 1.
      const double tone = (f / 10) % 2 ? 3000.0 * std::sin(2.0 * kPiD * (400.0 + 9.0 * f) * n / kFs) : 0.0;
      frame[i] = static_cast<float>(noise[n] + tone);
    }
    const std::vector<float> clean(rig.Ns().cleanLevel, rig.Ns().cleanLevel + kNoiseBands);
    rig.Run(frame.data(), out.data());
    const NoiseSuppressorState& ns = rig.Ns();
    if (f <= 20) continue;
    for (int32_t b = 0; b < kNoiseBands; ++b) {
      const double n = ns.totalNoise[b];
      ASSERT_EQ(ns.totalNoise[b], ns.noiseEstimate[b]);  // no echo, no front end
      const double sig = (ns.updateNoise ? 1.0 : kWeight[b]) * static_cast<double>(ns.bandLevelSmooth[b]);
      const double gamma = std::fmin(sig / n, 63.0);
      const double xi = std::fmin(std::fmax(0.01 * std::fmax(gamma - 1.0, 0.0) + 0.99 * clean[b] / n, 0.0031622), 63.0);
      const double g0 = xi / (1.0 + xi);
      const double v = g0 * gamma;
      const double at = v <= 0.5 ? 256.0 * v : 64.0 * v + 96.0;
      if (std::fabs(at - std::round(at)) < 1e-3) continue;  // a table step apart in float
      const int index = static_cast<int>(std::fmin(std::fmax(std::trunc(at), 1.0), 256.0));
      const double g = std::fmin(std::fmax(g0 * ns.lsaGainTable[index - 1], floorGain), 1.0);
      ASSERT_NEAR(ns.bandGain[b], g, 2e-5) << c.name << " frame " << f << " band " << b;
      ++checked;
      if (!ns.updateNoise && kWeight[b] == 2) ++weighted;
    }
  }
  EXPECT_GT(checked, 100 * kNoiseBands) << c.name;
  if (std::strchr(c.voice, 'V') != nullptr) {
    EXPECT_GT(weighted, 50) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, GainRule,
                         ::testing::Values(GainRuleCase{"modeOneNoVoice", 1, "."},
                                           GainRuleCase{"modeOneVoiceRuns", 1, "VVVVVVVV............"},
                                           GainRuleCase{"modeTwoShortVoice", 2, "VV..."}),
                         [](const ::testing::TestParamInfo<GainRuleCase>& i) { return std::string(i.param.name); });

// The front end's noise reference: its band levels are those of the
// pre-emphasised, windowed channel 1 (smoothed 0.65 / 0.35 in close-pair
// mode), and they enter the noise total with the over-subtraction of the
// front end: 0.5 in the beam and 5 outside with whole-sample steering, 0.75
// and 10 with fine steering; in close-pair mode 0.5 in the beam, 2.5 on
// frames that adapt the noise, else the band's own level over the
// reference's (and a floor of 0.125 for that band).
struct FrontEndCase {
  const char* name;
  uint8_t fineSteering, closePair, inBeam, clipped, noiseSwitch;
  double factor;  // < 0: the level ratio of the band
};
void PrintTo(const FrontEndCase& c, std::ostream* os) { *os << c.name; }

class FrontEndNoise : public ::testing::TestWithParam<FrontEndCase> {};

TEST_P(FrontEndNoise, EntersTheNoiseTotalWithItsOverSubtraction) {
  const FrontEndCase c = GetParam();
  NsRig rig(2);
  rig.Control().isNoiseSuppress = c.noiseSwitch;
  rig.Bf().isActive = 1;
  rig.Bf().fineSteering = c.fineSteering;
  rig.Bf().closePair = c.closePair;
  rig.Bf().inBeam = c.inBeam;
  constexpr size_t kFrames = 30;
  const std::vector<double> main = LowPassNoise(kFrames * kHop, 300.0, 81);
  const std::vector<double> reference = LowPassNoise(kFrames * kHop, 100.0, 82);
  ReferenceAnalysis analysis;
  std::vector<double> smoothed(kNoiseBands, 0.005);
  std::vector<float> frame(kHop), ref(kHop), out(kHop);
  for (size_t f = 0; f < kFrames; ++f) {
    for (size_t i = 0; i < kHop; ++i) {
      frame[i] = static_cast<float>(main[f * kHop + i]);
      ref[i] = static_cast<float>(reference[f * kHop + i]);
    }
    rig.Control().clipFlag = f > 21 ? c.clipped : 0;
    rig.Run(frame.data(), out.data(), ref.data());
    const std::vector<double> level = analysis.Frame(ref.data());
    const NoiseSuppressorState& ns = rig.Ns();
    for (int32_t b = 0; b < kNoiseBands; ++b) {
      smoothed[b] = c.closePair ? 0.65 * smoothed[b] + 0.35 * level[b] : level[b];
      const double tol = 1e-4 * smoothed[b] + 2e-3 * std::sqrt(smoothed[b]) + 1e-3;
      ASSERT_NEAR(ns.bandLevelBeamNoise[b], smoothed[b], tol) << c.name << " frame " << f << " band " << b;
      const double beam = ns.bandLevelBeamNoise[b];
      const bool ratio = c.factor < 0.0 && !ns.updateNoise;  // clipped frames from frame 22 on
      const double factor = ratio ? ns.bandLevelSmooth[b] / beam : c.factor < 0.0 ? 2.5 : c.factor;
      const double total = (c.noiseSwitch ? ns.noiseEstimate[b] : 0.0) + factor * beam;
      ASSERT_NEAR(ns.totalNoise[b], total, 1e-5 * total) << c.name << " frame " << f << " band " << b;
      if (ratio) {
        ASSERT_GE(ns.bandGain[b], 0.125f) << c.name << " frame " << f << " band " << b;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FrontEnds, FrontEndNoise,
    ::testing::Values(FrontEndCase{"wideInBeam", 0, 0, 1, 0, 1, 0.5}, FrontEndCase{"wideOutside", 0, 0, 0, 0, 1, 5.0},
                      FrontEndCase{"fineInBeam", 1, 0, 1, 0, 1, 0.75},
                      FrontEndCase{"fineOutside", 1, 0, 0, 0, 0, 10.0},
                      FrontEndCase{"closeInBeam", 0, 1, 1, 0, 1, 0.5},
                      FrontEndCase{"closeAdapting", 0, 1, 0, 0, 1, 2.5},
                      FrontEndCase{"closeFrozen", 0, 1, 0, 1, 1, -1.0}),
    [](const ::testing::TestParamInfo<FrontEndCase>& i) { return std::string(i.param.name); });

// The speech hangover: after a run of at least six voice frames the noise
// estimate stays frozen for eleven more frames; shorter runs, broken runs and
// clipped frames freeze only the frames themselves. Each row gives the frames
// ('V' voice, 'C' clipped, '.' neither) and, frame by frame, whether the
// estimate is frozen ('F') or moves ('u'). The noise steps up by 18 dB before
// the pattern, so every band's estimate rises on every frame it may adapt.
struct HangoverCase {
  const char* name;
  const char* frames;
  const char* expect;
};
void PrintTo(const HangoverCase& c, std::ostream* os) { *os << c.name << " " << c.frames; }

class SpeechHangover : public ::testing::TestWithParam<HangoverCase> {};

TEST_P(SpeechHangover, FreezesTheNoiseEstimateForTheRightFrames) {
  const HangoverCase c = GetParam();
  const size_t count = std::strlen(c.frames);
  ASSERT_EQ(std::strlen(c.expect), count) << c.name;
  NsRig rig(1);
  constexpr size_t kQuiet = 30;  // past the 21 warm-up frames
  constexpr size_t kLoud = 5;    // the smoothed level climbs well above the estimate
  const std::vector<double> quiet = LowPassNoise(kQuiet * kHop, 40.0, 41);
  const std::vector<double> loud = LowPassNoise((kLoud + count) * kHop, 320.0, 42);
  rig.RunAll(quiet);
  std::vector<float> frame(kHop);
  std::vector<float> out(kHop);
  for (size_t f = 0; f < kLoud + count; ++f) {
    const char kind = f < kLoud ? '.' : c.frames[f - kLoud];
    rig.Bf().isVoice = kind == 'V' ? 1 : 0;
    rig.Control().clipFlag = kind == 'C' ? 1 : 0;
    const std::vector<float> before(rig.Ns().noiseEstimate, rig.Ns().noiseEstimate + kNoiseBands);
    for (size_t i = 0; i < kHop; ++i) frame[i] = static_cast<float>(loud[f * kHop + i]);
    rig.Run(frame.data(), out.data());
    if (f < kLoud) continue;
    const size_t at = f - kLoud;
    const bool frozen = c.expect[at] == 'F';
    EXPECT_EQ(rig.Ns().updateNoise, frozen ? 0 : 1) << c.name << " frame " << at;
    for (int32_t b = 0; b < kNoiseBands; ++b) {
      const float now = rig.Ns().noiseEstimate[b];
      if (frozen) {
        EXPECT_EQ(now, before[b]) << c.name << " frame " << at << " band " << b;
      } else {
        // The rise is held to its per-frame limit of 0.2 %.
        EXPECT_NEAR(now / before[b], 1.002, 2e-6) << c.name << " frame " << at << " band " << b;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SpeechHangover,
    ::testing::Values(HangoverCase{"fiveVoice", "VVVVV....", "FFFFFuuuu"},
                      HangoverCase{"sixVoice", "VVVVVV.............", "FFFFFFFFFFFFFFFFFuu"},
                      HangoverCase{"twentyVoice", "VVVVVVVVVVVVVVVVVVVV.............",
                                   "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFuu"},
                      HangoverCase{"brokenRun", "VVVVV.VVVVV...", "FFFFFuFFFFFuuu"},
                      // A short run inside the hangover neither extends nor ends it.
                      HangoverCase{"shortRunInHangover", "VVVVVV...VV........", "FFFFFFFFFFFFFFFFFuu"},
                      HangoverCase{"clippedFrame", "..C..", "uuFuu"},
                      HangoverCase{"clippedRunIsNoVoice", "CCCCCC...", "FFFFFFuuu"}),
    [](const ::testing::TestParamInfo<HangoverCase>& i) { return std::string(i.param.name); });

// Hostile frames: the output and every level stay finite.
struct HostileCase {
  const char* name;
  float (*sample)(size_t n);
  uint8_t isNoiseSuppress;
};

float Silence(size_t) { return 0.0f; }
float FullScaleSquare(size_t n) { return (n / 40) % 2 ? 32767.0f : -32767.0f; }
float NanBursts(size_t n) {
  if ((n / 160) % 7 == 3 && n % 5 == 0) return std::nanf("");
  return static_cast<float>(500.0 * std::sin(0.05 * n));
}
float InfinityBursts(size_t n) {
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
      for (size_t i = 0; i < kHop; ++i) in[i] = c.sample(at + i);
      rig.Control().echoLeakGain = (at / kHop) % 2 ? 1.0f : 0.0f;
      rig.Run(in.data(), out.data(), in.data(), in.data());
      ASSERT_TRUE(test::AllFinite(out.data(), kHop)) << c.name << " mode " << mode << " frame " << at / kHop;
    }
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
    if (k == 29) {
      for (int32_t b = 0; b < kNoiseBands; ++b) EXPECT_EQ(rig.Ns().bandGain[b], rig.Ns().gainFloor) << b;
    }
  }
  // Signal over no noise: xi = gamma = 63, the largest gain of the table.
  const double g0 = 63.0 / 64.0;
  const float expect = static_cast<float>(g0 * std::exp(ReferenceE1(2.5) / 2.0));
  for (int32_t b = 0; b < kNoiseBands; ++b) {
    if (rig.Ns().totalNoise[b] == 0.0f && rig.Ns().cleanLevel[b] > 0.0f) {
      EXPECT_NEAR(rig.Ns().bandGain[b], expect, 1e-5) << b;
    }
  }
  EXPECT_EQ(rig.Ns().totalNoise[5], 0.0f);
}

}  // namespace
}  // namespace vl
