// Beamformer on two synthetic microphones: a talker inside the beam passes,
// one outside is removed after adaptation; voice detection, gain calibration,
// the inactive and wide-open paths, and the spacing bound.
#include "engine/beamformer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/engine/beam_rig.h"

namespace vl {
namespace {

using test::BeamRig;
using test::MakeScene;
using test::Talker;
using test::TalkerGainDb;
using test::TwoMicScene;

constexpr size_t kSecond = 16000;

TEST(Beamformer, TalkerInsideNarrowBeamPassesWithinHalfADecibel) {
  for (double angle : {0.0, 10.0}) {
    BeamRig rig(50, 20);
    const TwoMicScene s = MakeScene({{angle, 0, 20 * kSecond, 1000.0}}, 50.0, 20 * kSecond, 10.0, 7);
    const std::vector<float> out = rig.Run(s);
    EXPECT_NEAR(TalkerGainDb(s, out, 0, 10 * kSecond, 20 * kSecond), 0.0, 0.5) << angle;
  }
}

struct OutsideCase {
  int16_t spacing;
  double trainSeconds;  // in-beam talker first, then the one outside
};

class OutsideTalker : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideTalker, AttenuatedBy15DbAfterAdaptation) {
  const OutsideCase c = GetParam();
  const size_t train = static_cast<size_t>(c.trainSeconds * kSecond);
  const size_t n = train + 20 * kSecond;
  std::vector<Talker> talkers;
  if (train > 0) talkers.push_back({0.0, 0, train, 1000.0});
  talkers.push_back({90.0, train, n, 1000.0});
  BeamRig rig(c.spacing, 20);
  const TwoMicScene s = MakeScene(talkers, c.spacing, n, 10.0, 8);
  const std::vector<float> out = rig.Run(s);
  const int outside = static_cast<int>(talkers.size()) - 1;
  EXPECT_LT(TalkerGainDb(s, out, outside, n - 10 * kSecond, n), -15.0);
  if (train > 0) {
    EXPECT_NEAR(TalkerGainDb(s, out, 0, train / 2, train), 0.0, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, OutsideTalker,
                         ::testing::Values(OutsideCase{50, 0.0}, OutsideCase{50, 10.0}, OutsideCase{120, 0.0}));

TEST(Beamformer, VoiceDetectionFollowsBurstsAndTheFloor) {
  BeamRig rig(50, 20);
  const TwoMicScene s = MakeScene({{0.0, 0, 12 * kSecond, 1000.0}}, 50.0, 12 * kSecond, 10.0, 9);
  size_t talkFrames = 0, talkVoice = 0, pauseFrames = 0, pauseVoice = 0;
  float floorInPause = 0.0f;
  rig.Run(s, [&](size_t frame, const BeamformerState& bf) {
    if (frame <= 20) {
      EXPECT_EQ(bf.isVoice, 0) << frame;
      EXPECT_EQ(bf.inWarmUp, 1) << frame;
      return;
    }
    EXPECT_EQ(bf.inWarmUp, 0);
    const size_t first = frame * kFrameLength;
    const size_t phase = first % (test::kBurstOn + test::kBurstOff);
    if (first < 4 * kSecond) return;  // floor settles from its start value
    if (phase >= 320 && phase + kFrameLength <= test::kBurstOn - 160) {
      ++talkFrames;
      talkVoice += bf.isVoice;
    } else if (phase >= test::kBurstOn + 800) {
      ++pauseFrames;
      pauseVoice += bf.isVoice;
      floorInPause = bf.vad.noiseFloor;
    }
    EXPECT_FLOAT_EQ(bf.vad.voiceThreshold, 1.5f * bf.vad.noiseFloor);
  });
  EXPECT_GT(talkVoice, talkFrames * 95 / 100);
  EXPECT_LT(pauseVoice, pauseFrames * 5 / 100 + 1);
  // The floor sits at the Teager level of the pre-emphasised microphone noise:
  // for white noise of sigma 10 that is sigma x sqrt(1 + 0.925^2) = 13.6.
  EXPECT_GT(floorInPause, 13.6f * 0.7f);
  EXPECT_LT(floorInPause, 13.6f * 1.4f);
}

TEST(Beamformer, LongVoiceRunPullsTheFloorUp) {
  BeamRig rig(50, 20);
  TwoMicScene s = MakeScene({}, 50.0, 8 * kSecond, 10.0, 10);
  // One pause-free talker from 1 s on.
  test::Gaussian g(12);
  const std::vector<double> talk =
      test::Filter(g.Block(s.ch0.size(), 1000.0), test::DelayedBandPass(200, 3800, 16000, 0));
  for (size_t i = kSecond; i < s.ch0.size(); ++i) {
    s.ch0[i] += talk[i];
    s.ch1[i] += talk[i];
  }
  float floorBefore = 0.0f;
  int16_t longestRun = 0;
  rig.Run(s, [&](size_t frame, const BeamformerState& bf) {
    if (frame == kSecond / kFrameLength - 1) floorBefore = bf.vad.noiseFloor;
    if (bf.vad.voiceRun > longestRun) longestRun = bf.vad.voiceRun;
  });
  EXPECT_EQ(longestRun, 160);
  EXPECT_GT(rig.Bf().vad.noiseFloor, 10.0f * floorBefore);
}

// The voice detector measures the pre-emphasised channel 0: the root of the
// mean Teager energy over samples 1 .. 158 of y[n] = x[n] - 0.925 x[n-1],
// the filter's memory carried from frame to frame.
struct VoiceEnergyCase {
  const char* name;
  double hz;     // tone frequency, 0: Gaussian noise
  double level;  // amplitude, or sigma of the noise
};

class VoiceEnergy : public ::testing::TestWithParam<VoiceEnergyCase> {};

TEST_P(VoiceEnergy, IsTheTeagerLevelOfThePreEmphasisedFrame) {
  const VoiceEnergyCase c = GetParam();
  constexpr size_t kFrames = 4;
  TwoMicScene s = MakeScene({}, 50.0, kFrames * kFrameLength, 0.0, 1);
  test::Gaussian g(13);
  for (size_t i = 0; i < s.ch0.size(); ++i) {
    const double x = c.hz > 0.0 ? c.level * std::sin(2.0 * test::kPiD * c.hz * i / 16000.0) : c.level * g.Next();
    s.ch0[i] = s.ch1[i] = static_cast<float>(x);  // the samples the stage is given
  }
  std::vector<double> y(s.ch0.size());
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = s.ch0[i] - 0.925 * (i == 0 ? 0.0 : s.ch0[i - 1]);
  BeamRig rig(50, 20);
  rig.Run(s, [&](size_t frame, const BeamformerState& bf) {
    const double* f = y.data() + frame * kFrameLength;
    double teager = 0.0;
    for (int32_t k = 1; k < kFrameLength - 1; ++k)
      teager += f[k] * f[k] - f[k - 1] * f[k + 1];
    const double expect = std::sqrt(teager / (kFrameLength - 2));
    EXPECT_NEAR(bf.vad.energy, expect, 1e-4 * expect + 1e-3) << c.name << " frame " << frame;
  });
}

INSTANTIATE_TEST_SUITE_P(Frames, VoiceEnergy,
                         ::testing::Values(VoiceEnergyCase{"lowTone", 150.0, 8000.0},
                                           VoiceEnergyCase{"midTone", 1000.0, 3000.0},
                                           VoiceEnergyCase{"highTone", 6000.0, 1000.0},
                                           VoiceEnergyCase{"noise", 0.0, 500.0}),
                         [](const ::testing::TestParamInfo<VoiceEnergyCase>& i) { return std::string(i.param.name); });

struct GainCase {
  float mic2;    // sensitivity of microphone 2 against microphone 1
  float lo, hi;  // where gainRef ends
};

class GainCalibration : public ::testing::TestWithParam<GainCase> {};

TEST_P(GainCalibration, MatchesMicrophone2WithinBounds) {
  const GainCase c = GetParam();
  BeamRig rig(50, 20);
  const TwoMicScene s = MakeScene({{0.0, 0, 15 * kSecond, 1000.0}}, 50.0, 15 * kSecond, 10.0, 13);
  float last = 1.0f;
  rig.Run(
      s,
      [&](size_t, const BeamformerState& bf) {
        EXPECT_GE(bf.gainRef, 0.5f);
        EXPECT_LE(bf.gainRef, 2.0f);
        // It only moves on voice frames after the warm-up.
        if (bf.gainRef != last) {
          EXPECT_EQ(bf.isVoice, 1);
          EXPECT_EQ(bf.inWarmUp, 0);
        }
        last = bf.gainRef;
      },
      c.mic2);
  EXPECT_GE(rig.Bf().gainRef, c.lo) << c.mic2;
  EXPECT_LE(rig.Bf().gainRef, c.hi) << c.mic2;
}

INSTANTIATE_TEST_SUITE_P(Mismatch, GainCalibration,
                         ::testing::Values(GainCase{1.0f, 0.97f, 1.03f}, GainCase{0.7f, 1.1f, 1.43f},
                                           GainCase{1.4f, 0.714f, 0.92f}, GainCase{0.0f, 2.0f, 2.0f},
                                           GainCase{8.0f, 0.5f, 0.6f}));

TEST(Beamformer, InactiveZeroesChannel1AndKeepsItsState) {
  BeamRig rig(50, 20);
  const TwoMicScene s = MakeScene({{0.0, 0, 4 * kSecond, 1000.0}}, 50.0, 4 * kSecond, 10.0, 14);
  rig.Run(s);
  BeamformerState& bf = rig.Bf();
  const uint8_t voice = bf.isVoice;
  const uint8_t inBeam = bf.inBeam;
  const int16_t count = bf.warmUpCount;
  const float w = bf.stageBWeights[16];
  for (uint8_t off : {0, 1}) {
    rig.Control().isTwoMic = off;  // one of the two switches off
    rig.Control().isEnabled = 1 - off;
    EngineFrameState& fr = rig.Frame();
    for (int32_t i = 0; i < kFrameLength; ++i) {
      fr.ch0Buffer[i] = static_cast<float>(i * 3 - 200);
      fr.ch1Buffer[i] = 55.0f;
    }
    RunBeamformer(fr, bf, rig.Control());
    EXPECT_EQ(bf.isActive, 0);
    for (int32_t i = 0; i < kFrameLength; ++i) {
      ASSERT_EQ(fr.ch0Buffer[i], static_cast<float>(i * 3 - 200));
      ASSERT_EQ(fr.ch1Buffer[i], 0.0f);
    }
    EXPECT_EQ(bf.isVoice, voice);
    EXPECT_EQ(bf.inBeam, inBeam);
    EXPECT_EQ(bf.warmUpCount, count);
    EXPECT_EQ(bf.stageBWeights[16], w);
  }
}

TEST(Beamformer, WideOpenEmptiesTheCancellerAndSilencesChannel1) {
  BeamRig rig(50, 90);
  const TwoMicScene s = MakeScene({{60.0, 0, 3 * kSecond, 1000.0}}, 50.0, 3 * kSecond, 10.0, 15);
  rig.Run(s, [](size_t, const BeamformerState& bf) {
    EXPECT_EQ(bf.wideOpen, 1);
    EXPECT_EQ(bf.adaptCanceller, 0);
    EXPECT_EQ(bf.outBeamGain, 1.0f);
    for (int32_t k = 0; k < kCancellerTaps; ++k)
      ASSERT_EQ(bf.stageCWeights[k], 0.0f);
  });
  for (int32_t i = 0; i < kFrameLength; ++i)
    EXPECT_EQ(rig.Frame().ch1Buffer[i], 0.0f);
}

TEST(Beamformer, SilentBlockedSignalDrivesTheMixTargetToItsFloor) {
  BeamRig rig(50, 20);
  BeamformerState& bf = rig.Bf();
  bf.wideOpen = 0;
  bf.adaptBlocking = 0;
  bf.adaptCanceller = 0;
  bf.teagerRatio = INFINITY;  // Teager energy of the blocked signal 0
  for (int k = 0; k < 200; ++k)
    MixBeamOutput(rig.Frame(), bf);
  EXPECT_NEAR(bf.noiseGainTrack[0], 0.002f, 1e-5f);
  EXPECT_NEAR(bf.beamGainTrack[0], 0.998f, 1e-5f);
  bf.teagerRatio = NAN;
  MixBeamOutput(rig.Frame(), bf);
  EXPECT_NEAR(bf.noiseGainTrack[0], 0.002f, 1e-5f);
  EXPECT_EQ(bf.noiseGainTrack[1], 0.5f);  // the other tracks are left alone
}

// The output mix: target 1 - s(r) of the Teager ratio r, s = 2 (r/2)^2 below
// 1, 1 - 2 ((r-2)/2)^2 up to 2, 1 beyond (and 0 for r <= 0), the target at
// least 0.002; the track of the adaptation state k = 2 adaptCanceller +
// adaptBlocking moves a tenth of the way each frame, the clean track a tenth
// toward the noise track, the beam track toward 1 - noise track; channel 0
// becomes beam x beam channel + clean x cleaned channel, channel 1 noise x
// canceller output.
struct MixCase {
  double ratio;
  uint8_t adaptBlocking, adaptCanceller;
  double target;
};

class OutputMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(OutputMix, TracksMoveTowardTheTargetOfTheTeagerRatio) {
  const MixCase c = GetParam();
  BeamRig rig(50, 20);
  BeamformerState& bf = rig.Bf();
  bf.wideOpen = 0;
  bf.adaptBlocking = c.adaptBlocking;
  bf.adaptCanceller = c.adaptCanceller;
  bf.teagerRatio = static_cast<float>(c.ratio);
  const int k = 2 * c.adaptCanceller + c.adaptBlocking;
  for (int j = 0; j < 3; ++j) {
    bf.noiseGainTrack[j] = 0.3f + 0.01f * j;
    bf.cleanGainTrack[j] = 0.4f + 0.01f * j;
    bf.beamGainTrack[j] = 0.6f + 0.01f * j;
  }
  EngineFrameState& fr = rig.Frame();
  for (int32_t i = 0; i < kFrameLength; ++i) {
    fr.ch0Frame[i] = static_cast<float>(100 + i);
    fr.ch1Frame[i] = static_cast<float>(-50 + 2 * i);
    bf.noiseOut[i] = static_cast<float>(7 * i - 300);
  }
  MixBeamOutput(fr, bf);
  const double noise = 0.9 * (0.3 + 0.01 * k) + 0.1 * c.target;
  const double clean = 0.9 * (0.4 + 0.01 * k) + 0.1 * noise;
  const double beam = 0.9 * (0.6 + 0.01 * k) + 0.1 * (1.0 - noise);
  EXPECT_NEAR(bf.noiseGainTrack[k], noise, 1e-6) << c.ratio;
  EXPECT_NEAR(bf.cleanGainTrack[k], clean, 1e-6) << c.ratio;
  EXPECT_NEAR(bf.beamGainTrack[k], beam, 1e-6) << c.ratio;
  for (int j = 0; j < 3; ++j) {
    if (j == k) continue;
    EXPECT_EQ(bf.noiseGainTrack[j], 0.3f + 0.01f * j) << "track " << j << " stays";
  }
  EXPECT_EQ(bf.outNoiseGain, bf.noiseGainTrack[k]);
  EXPECT_EQ(bf.outCleanGain, bf.cleanGainTrack[k]);
  EXPECT_EQ(bf.outBeamGain, bf.beamGainTrack[k]);
  for (int32_t i = 0; i < kFrameLength; ++i) {
    EXPECT_NEAR(fr.ch0Frame[i], beam * (100 + i) + clean * (-50 + 2 * i), 1e-3) << i;
    EXPECT_NEAR(fr.ch1Frame[i], noise * (7 * i - 300), 1e-3) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Ratios, OutputMix,
                         ::testing::Values(MixCase{-1.0, 0, 0, 1.0}, MixCase{0.0, 0, 0, 1.0}, MixCase{0.5, 0, 0, 0.875},
                                           MixCase{1.0, 1, 0, 0.5}, MixCase{1.5, 0, 1, 0.125},
                                           MixCase{1.99, 0, 0, 0.002}, MixCase{2.0, 1, 0, 0.002},
                                           MixCase{40.0, 0, 1, 0.002}));

// Frame by frame on a scene, from the state before and after each frame: the
// voice detector's level trackers, the gain calibration on voice frames, the
// step schedules of the blocking stage and the noise canceller, the
// canceller's half step, and its weight leak after 500 idle frames.
TEST(Beamformer, TrackersCalibrationAndStepSchedulesFollowTheirRecurrences) {
  constexpr size_t kLength = 14 * kSecond;
  // Talk bursts in the beam for 3 s, then one talker straight ahead without
  // a pause: the voice run reaches 160 frames. A clipped stretch idles both
  // stages past 500 frames.
  TwoMicScene s = MakeScene({{0.0, 0, 3 * kSecond, 1000.0}}, 50.0, kLength, 10.0, 17);
  test::Gaussian g(18);
  const std::vector<double> talk = test::Filter(g.Block(kLength, 1000.0), test::DelayedBandPass(200, 3800, 16000, 0));
  for (size_t i = 3 * kSecond; i < kLength; ++i) {
    s.ch0[i] += talk[i];
    s.ch1[i] += talk[i];
  }
  constexpr float kMic2 = 0.8f;
  std::vector<double> y0(kLength), y1(kLength);
  for (size_t i = 0; i < kLength; ++i) {
    const double x0 = static_cast<float>(s.ch0[i]);
    const double x1 = static_cast<float>(kMic2 * s.ch1[i]);
    y0[i] = x0 - 0.925 * (i == 0 ? 0.0 : static_cast<float>(s.ch0[i - 1]));
    y1[i] = x1 - 0.925 * (i == 0 ? 0.0 : static_cast<float>(kMic2 * s.ch1[i - 1]));
  }
  BeamRig rig(50, 20);
  BeamformerState prev = rig.Bf();
  int calibrated = 0, floorRises = 0, speechFrames = 0, blockFloor = 0, cancelFloor = 0, blockReset = 0,
      cancelReset = 0, leaks = 0;
  rig.Run(
      s,
      [&](size_t frame, const BeamformerState& bf) {
        const size_t at = frame * kFrameLength;
        // Voice detector.
        const double e = bf.vad.energy;
        if (!std::isnan(e)) {
          double speech = 0.0, floorLevel = 0.0;
          int run = 0;
          if (!bf.inWarmUp && e > prev.vad.voiceThreshold) {
            run = prev.vad.voiceRun + 1;
            const double a = e > prev.vad.speechLevel ? 0.98 : 0.8;
            speech = std::fmax((1.0 - a) * e + a * prev.vad.speechLevel, 1e-4);
            floorLevel = prev.vad.noiseFloor;
            if (run >= 160) {
              run = 160;
              floorLevel = std::fmax(0.95 * prev.vad.noiseFloor + 0.05 * speech, 1e-4);
              ++floorRises;
            }
            ++speechFrames;
          } else {
            speech = prev.vad.noiseFloor;
            const double a = e > prev.vad.noiseFloor ? 0.95 : 0.98;
            floorLevel = std::fmax((1.0 - a) * e + a * prev.vad.noiseFloor, 1e-4);
          }
          ASSERT_EQ(bf.vad.voiceRun, run) << frame;
          ASSERT_NEAR(bf.vad.speechLevel, speech, 1e-5 * speech) << frame;
          ASSERT_NEAR(bf.vad.noiseFloor, floorLevel, 1e-5 * floorLevel) << frame;
          ASSERT_NEAR(bf.vad.voiceThreshold, 1.5 * floorLevel, 2e-5 * floorLevel) << frame;
        }
        // Gain calibration: mean absolute levels of the pre-emphasised
        // channels, channel 1 through the previous gain.
        double m0 = 0.0, m1 = 0.0;
        for (int32_t i = 0; i < kFrameLength; ++i) {
          m0 += std::fabs(y0[at + i]);
          m1 += std::fabs(prev.gainRef * y1[at + i]);
        }
        const double levelMain = 0.95 * prev.levelMain + 0.05 * m0 / kFrameLength;
        const double levelRef = 0.95 * prev.levelRef + 0.05 * m1 / kFrameLength;
        ASSERT_NEAR(bf.levelMain, levelMain, 1e-5 * levelMain) << frame;
        ASSERT_NEAR(bf.levelRef, levelRef, 1e-5 * levelRef) << frame;
        double gain = prev.gainRef;
        if (bf.isVoice && !bf.inWarmUp) {
          gain = std::fmin(std::fmax(gain + 0.001 * (bf.levelMain - bf.levelRef) / bf.levelRef, 0.5), 2.0);
          ++calibrated;
        }
        ASSERT_NEAR(bf.gainRef, gain, 1e-6) << frame;
        // Step schedules: shrink by 0.995 to a floor on adapting frames, back
        // to the start value after 500 idle ones.
        struct Schedule {
          const NlmsFilter& now;
          const NlmsFilter& before;
          uint8_t adapt;
          double floorStep, startStep;
          int* floors;
          int* resets;
        };
        for (const Schedule& sc :
             {Schedule{bf.stageB, prev.stageB, bf.adaptBlocking, 0.00277, 0.01, &blockFloor, &blockReset},
              Schedule{bf.stageC, prev.stageC, bf.adaptCanceller, 0.008, 0.04, &cancelFloor, &cancelReset}}) {
          double step = sc.before.step;
          int count = sc.before.stepResetCount;
          if (sc.adapt) {
            count = 0;
            step = std::fmax(0.995 * step, sc.floorStep);
            if (step == sc.floorStep) ++*sc.floors;
          } else if (count >= 500) {
            count = 0;
            step = sc.startStep;
            ++*sc.resets;
          } else {
            ++count;
          }
          ASSERT_EQ(sc.now.stepResetCount, count) << frame;
          ASSERT_NEAR(sc.now.step, step, 1e-6 * step) << frame;
        }
        // The canceller takes half steps once the beam clearly dominates.
        if (!bf.wideOpen) {
          ASSERT_EQ(bf.lowRatio, bf.teagerRatio < 1.5f ? 1 : 0) << frame;
        }
        // The canceller's weights: still while it idles, then leaking.
        const int idle = bf.adaptCanceller ? 0 : std::min(prev.stageC.idleCount + 1, 500);
        ASSERT_EQ(bf.stageC.idleCount, idle) << frame;
        if (!bf.adaptCanceller && !bf.wideOpen) {
          const float factor = idle == 500 ? 0.98f : 1.0f;
          leaks += idle == 500;
          for (int32_t k = 0; k < kCancellerTaps; ++k) {
            ASSERT_EQ(bf.stageCWeights[k], factor * prev.stageCWeights[k]) << frame << " tap " << k;
          }
        }
        prev = bf;
        // Frames 450 .. 1099 are clipped: neither stage adapts.
        rig.Control().clipFlag = (frame + 1 >= 450 && frame + 1 < 1100) ? 1 : 0;
      },
      kMic2);
  std::printf("calibrated %d, floor rises %d, speech %d, step floors %d/%d, resets %d/%d, leaks %d\n", calibrated,
              floorRises, speechFrames, blockFloor, cancelFloor, blockReset, cancelReset, leaks);
  EXPECT_GT(calibrated, 100);
  EXPECT_GT(speechFrames, 200);
  EXPECT_GT(floorRises, 0);
  EXPECT_GT(blockFloor, 0);
  EXPECT_GT(blockReset, 0);
  EXPECT_GT(cancelReset, 0);
  EXPECT_GT(leaks, 50);
}

// One block of the normalised-LMS filter against a double-precision
// reference of the same rule: output bounded to +-32000, error against the
// desired line, mu = e step / ((P wi + we Pe) taps + 1e-8) with (wi, we) =
// (step, 1) for the noise canceller and (1, 0) otherwise, halved without the
// full step, applied only when adapting; the input power gains 100 a sample.
struct NlmsCase {
  const char* name;
  char stage;  // 'A' delay estimator, 'B' blocking stage, 'C' noise canceller
  uint8_t adapt, fullStep;
  double sigma;
  float presetTap;  // > 0: weights zero but this value on the centre tap
};
void PrintTo(const NlmsCase& c, std::ostream* os) { *os << c.name; }

class NlmsBlock : public ::testing::TestWithParam<NlmsCase> {};

TEST_P(NlmsBlock, MatchesTheReferenceRule) {
  const NlmsCase c = GetParam();
  BeamRig rig(50, 20);
  BeamformerState& bf = rig.Bf();
  NlmsFilter& f = c.stage == 'A' ? bf.stageA : c.stage == 'B' ? bf.stageB : bf.stageC;
  const int taps = f.taps;
  if (c.presetTap > 0.0f) {
    for (int k = 0; k < taps; ++k)
      f.weights[k] = k == taps / 2 ? c.presetTap : 0.0f;
  }
  std::vector<double> w(f.weights, f.weights + taps);
  std::vector<double> dl(f.desiredLine, f.desiredLine + f.desiredLength);
  std::vector<double> il(f.inputLine, f.inputLine + f.inputLength);
  double power = f.inputPower, errorPower = f.errorPower;
  const double wi = f.kind == 2 ? f.step : 1.0, we = f.kind == 2 ? 1.0 : 0.0;
  test::Gaussian g(44);
  std::vector<float> out(kFrameLength), err(kFrameLength);
  for (int block = 0; block < 4; ++block) {
    const std::vector<double> xs = g.Block(kFrameLength, c.sigma);
    const std::vector<double> ns = g.Block(kFrameLength, 0.1 * c.sigma);
    std::vector<float> x(kFrameLength), d(kFrameLength);
    for (int i = 0; i < kFrameLength; ++i) {
      x[i] = static_cast<float>(xs[i]);
      d[i] = static_cast<float>(0.7 * xs[i] + ns[i]);
    }
    AdaptNlmsBlock(d.data(), x.data(), out.data(), err.data(), kFrameLength, c.adapt, f, c.fullStep);
    // Reference: shift the lines, then filter and adapt sample by sample.
    const int keep = f.desiredLength - kFrameLength;
    for (int i = 0; i < keep; ++i)
      dl[i] = dl[i + kFrameLength];
    for (int i = 0; i < kFrameLength; ++i)
      dl[keep + i] = d[i];
    for (int i = 0; i < taps - 1; ++i)
      il[i] = il[f.inputLength - (taps - 1) + i];
    for (int i = 0; i < kFrameLength; ++i)
      il[taps - 1 + i] = x[i];
    for (int i = 0; i < kFrameLength; ++i) {
      double y = 0.0;
      for (int k = 0; k < taps; ++k)
        y += w[k] * il[i + k];
      y = std::fmin(std::fmax(y, -32000.0), 32000.0);
      const double e = dl[i] - y;
      double mu = e * f.step / ((power * wi + we * errorPower) * taps + 1e-8);
      if (c.adapt) {
        if (!c.fullStep) mu *= 0.5;
        for (int k = 0; k < taps; ++k)
          w[k] += mu * il[i + k];
      }
      const double xn = il[i + taps - 1];
      power = (1.0 - f.inputRate) * power + f.inputRate * xn * xn + 100.0;
      errorPower = (1.0 - f.errorRate) * errorPower + f.errorRate * e * e;
      ASSERT_NEAR(out[i], y, 1e-4 * c.sigma + 1e-3) << c.name << " block " << block << " sample " << i;
      ASSERT_NEAR(err[i], e, 1e-4 * c.sigma + 1e-3) << c.name << " block " << block << " sample " << i;
    }
    for (int k = 0; k < taps; ++k)
      ASSERT_NEAR(f.weights[k], w[k], 1e-5) << c.name << " block " << block << " tap " << k;
    ASSERT_NEAR(f.inputPower, power, 1e-4 * power) << c.name << " block " << block;
    ASSERT_NEAR(f.errorPower, errorPower, 1e-4 * errorPower + 1e-3) << c.name << " block " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, NlmsBlock,
                         ::testing::Values(NlmsCase{"estimator", 'A', 1, 1, 1000.0, 0.0f},
                                           NlmsCase{"blocking", 'B', 1, 1, 1000.0, 0.0f},
                                           NlmsCase{"blockingHalfStep", 'B', 1, 0, 1000.0, 0.0f},
                                           NlmsCase{"canceller", 'C', 1, 1, 1000.0, 0.0f},
                                           NlmsCase{"cancellerHalfStep", 'C', 1, 0, 300.0, 0.0f},
                                           NlmsCase{"cancellerIdle", 'C', 0, 1, 1000.0, 0.0f},
                                           NlmsCase{"quietInput", 'A', 1, 1, 3.0, 0.0f},
                                           NlmsCase{"boundedOutput", 'B', 0, 1, 20000.0, 2.5f}),
                         [](const ::testing::TestParamInfo<NlmsCase>& i) { return std::string(i.param.name); });

struct SpacingCase {
  int16_t spacing;
  int16_t maxDelay;  // bound held in the beamformer
};

class SpacingBound : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(SpacingBound, DelaysStayInsideTheEstimatorReach) {
  const SpacingCase c = GetParam();
  BeamRig rig(c.spacing, 90);
  EXPECT_EQ(rig.Bf().maxDelayPos, c.maxDelay);
  EXPECT_EQ(rig.Bf().maxDelayNeg, -c.maxDelay);
  test::Gaussian g(16);
  EngineFrameState& fr = rig.Frame();
  for (int k = 0; k < 120; ++k) {
    for (int32_t i = 0; i < kFrameLength; ++i) {
      fr.ch0Buffer[i] = static_cast<float>(g.Next() * 3000.0);
      fr.ch1Buffer[i] = static_cast<float>(g.Next() * 3000.0);
    }
    RunBeamformer(fr, rig.Bf(), rig.Control());
    ASSERT_TRUE(test::AllFinite(fr.ch0Buffer, kFrameLength)) << c.spacing;
    ASSERT_TRUE(test::AllFinite(fr.ch1Buffer, kFrameLength)) << c.spacing;
    EXPECT_LE(rig.Bf().steerDelayPos, c.maxDelay);
    EXPECT_GE(rig.Bf().steerDelayNeg, -c.maxDelay);
  }
}

INSTANTIATE_TEST_SUITE_P(Spacings, SpacingBound,
                         ::testing::Values(SpacingCase{45, 33}, SpacingCase{100, 75}, SpacingCase{101, 4},
                                           SpacingCase{340, 16}, SpacingCase{341, 16}, SpacingCase{1000, 16},
                                           SpacingCase{32767, 16}));

}  // namespace
}  // namespace vl
