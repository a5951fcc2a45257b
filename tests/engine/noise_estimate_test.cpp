// Noise suppressor frame by frame against double-precision references of its
// rules: the band analysis of the pre-emphasised frame, the smoothed levels
// and the limited tracking of the noise estimate, the log-spectral-amplitude
// gains with the speech band weights, the front end's noise reference and
// its over-subtraction, and the speech hangover.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/noise_suppressor.h"
#include "tests/engine/noise_rig.h"
#include "tests/engine/stage_signals.h"

namespace vl {
namespace {

using test::kFs;
using test::kHop;
using test::kPiD;
using test::LowPassNoise;
using test::NsRig;
using test::ReferenceAnalysis;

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
    for (size_t i = 0; i < kHop; ++i)
      frame[i] = c.sample(f * kHop + i);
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
    for (size_t i = 0; i < kHop; ++i)
      frame[i] = static_cast<float>(f < kWarm ? warm[f * kHop + i] : later[(f - kWarm) * kHop + i]);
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

INSTANTIATE_TEST_SUITE_P(FrontEnds, FrontEndNoise,
                         ::testing::Values(FrontEndCase{"wideInBeam", 0, 0, 1, 0, 1, 0.5},
                                           FrontEndCase{"wideOutside", 0, 0, 0, 0, 1, 5.0},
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
    for (size_t i = 0; i < kHop; ++i)
      frame[i] = static_cast<float>(loud[f * kHop + i]);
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

INSTANTIATE_TEST_SUITE_P(Runs, SpeechHangover,
                         ::testing::Values(HangoverCase{"fiveVoice", "VVVVV....", "FFFFFuuuu"},
                                           HangoverCase{"sixVoice", "VVVVVV.............", "FFFFFFFFFFFFFFFFFuu"},
                                           HangoverCase{"twentyVoice", "VVVVVVVVVVVVVVVVVVVV.............",
                                                        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFuu"},
                                           HangoverCase{"brokenRun", "VVVVV.VVVVV...", "FFFFFuFFFFFuuu"},
                                           // A short run inside the hangover neither extends nor ends it.
                                           HangoverCase{"shortRunInHangover", "VVVVVV...VV........",
                                                        "FFFFFFFFFFFFFFFFFuu"},
                                           HangoverCase{"clippedFrame", "..C..", "uuFuu"},
                                           HangoverCase{"clippedRunIsNoVoice", "CCCCCC...", "FFFFFFuuu"}),
                         [](const ::testing::TestParamInfo<HangoverCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vl
