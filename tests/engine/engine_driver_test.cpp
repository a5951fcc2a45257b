// The buffer driver: DC notch, Teager energy, level check, echo hand-off,
// output clipping, and the buffers and references it must leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/echo/echo_canceller.h"
#include "engine/engine_driver.h"
#include "tests/engine/engine_fixture.h"

namespace vl {
namespace {

using test::EngineFixture;
using test::EngineSettings;

constexpr double kTwoPi = 6.283185307179586;

// The frame is refilled each time because the filter works in place, while the two memory values
// carry on. From zero memory the first output is 0.982 of the input, so 1000 gives 982.
TEST(DcNotch, ConstantDiesOut) {
  float memory[2] = {0.0f, 0.0f};
  std::vector<float> frame(160);
  for (int f = 0; f < 12; ++f) {
    std::fill(frame.begin(), frame.end(), 1000.0f);
    DcNotchFilter(frame.data(), 160, memory);
    if (f == 0) {
      EXPECT_FLOAT_EQ(frame[0], 982.0f);
    }
    // The first five frames, 800 samples, are left for the step to decay.
    if (f >= 5) {
      for (int i = 0; i < 160; ++i)
        ASSERT_LT(std::fabs(frame[i]), 0.01f) << "frame " << f << " sample " << i;
    }
  }
}

// A notch at zero frequency must leave 1 kHz alone. The first 20 frames are left out of both sums
// so that the start-up transient does not count, and the rest must agree within 0.01 dB.
TEST(DcNotch, ToneKeepsItsLevel) {
  float memory[2] = {0.0f, 0.0f};
  const int n = 160 * 40;
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<float>(1000.0 * std::sin(kTwoPi * 1000.0 * i / 16000.0));
  std::vector<float> y = x;
  DcNotchFilter(y.data(), n, memory);
  double ein = 0.0, eout = 0.0;
  for (int i = 160 * 20; i < n; ++i) {  // whole periods of 16 samples
    ein += double(x[i]) * x[i];
    eout += double(y[i]) * y[i];
  }
  EXPECT_NEAR(10.0 * std::log10(eout / ein), 0.0, 0.01);
}

// The two memory values must hold everything the filter needs from the past. Equality is exact
// because both runs should do the same arithmetic on each sample, however the signal is cut. The
// offset of 3000 gives the notch a constant to track.
TEST(DcNotch, BlockLengthsDoNotChangeTheOutput) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-20000.0f, 20000.0f);
  const int n = 2000;
  std::vector<float> x(n);
  for (float& v : x)
    v = u(rng) + 3000.0f;
  std::vector<float> whole = x;
  float m1[2] = {0.0f, 0.0f};
  DcNotchFilter(whole.data(), n, m1);

  std::vector<float> pieces = x;
  float m2[2] = {0.0f, 0.0f};
  std::uniform_int_distribution<int> len(1, 161);
  for (int at = 0; at < n;) {
    // The last piece is cut to what remains, so the pieces cover the 2000 samples exactly once.
    const int l = std::min(len(rng), n - at);
    DcNotchFilter(pieces.data() + at, l, m2);
    at += l;
  }
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(whole[i], pieces[i]) << i;
}

TEST(MeanTeagerEnergy, MatchesItsDefinition) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  std::vector<float> x(160);
  for (float& v : x)
    v = u(rng);
  // The first and last samples lack a neighbour on one side, so 160 samples give 158 terms and the
  // mean divides by 158.
  double sum = 0.0;
  for (int k = 1; k <= 158; ++k)
    sum += double(x[k]) * x[k] - double(x[k - 1]) * x[k + 1];
  const double mean = sum / 158.0;
  EXPECT_NEAR(MeanTeagerEnergy(x.data(), 160, 0), mean, 1e-3 * std::fabs(mean) + 1.0);

  // A sine of amplitude A has Teager energy A^2 sin^2(w) at every sample.
  const double w = kTwoPi * 500.0 / 16000.0;
  // The phase of 0.3 drops out of the product identity, so the mean needs no whole number of
  // periods. Here sin^2(w) is about 0.03806, giving an energy near 3425 and, with the last
  // argument 1, a root near 58.5.
  for (int k = 0; k < 160; ++k)
    x[k] = static_cast<float>(300.0 * std::sin(w * k + 0.3));
  const double teager = 300.0 * 300.0 * std::sin(w) * std::sin(w);
  EXPECT_NEAR(MeanTeagerEnergy(x.data(), 160, 0), teager, 1e-3 * teager);
  EXPECT_NEAR(MeanTeagerEnergy(x.data(), 160, 1), std::sqrt(teager), 1e-3 * std::sqrt(teager));

  // x[k-1] x[k+1] above x[k]^2: a negative mean, whose root is not a number.
  const float dip[3] = {1.0f, 0.0f, 1.0f};
  // Three samples leave one term: 0 * 0 - 1 * 1 = -1.
  EXPECT_EQ(MeanTeagerEnergy(dip, 3, 0), -1.0f);
  EXPECT_TRUE(std::isnan(MeanTeagerEnergy(dip, 3, 1)));
}

EngineSettings Settings48k() {
  EngineSettings s;
  s.captureRate = 48000;
  return s;
}

// The flag is set from a magnitude of 0.9765625, which is 32000 on the 16-bit scale, with that
// value included. 0.97656 is about 31999.9 and must not set it. Each row plants one such sample in
// one stream.
TEST(CheckInputLevel, ClipFlagFromPeaksOfEveryStream) {
  struct Case {
    int stream;  // 0 channel 0, 1 channel 1, 2 reference
    float value;
    uint8_t expected;
  };
  const std::vector<Case> cases = {
      {0, 0.9765625f, 1}, {0, 0.97656f, 0},   {0, -0.9765625f, 1}, {1, 0.9765625f, 1},
      {1, -0.97656f, 0},  {2, 0.9765625f, 1}, {2, -0.9765625f, 1}, {2, 0.97656f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stream " << c.stream << " value " << c.value);
    EngineFixture f;
    f.SetUp(Settings48k());
    EngineParameterBlock& b = f.Block();
    // The background of 0.1 is far below the threshold, so the sample planted at 123 alone decides
    // the flag.
    std::fill(b.channel0, b.channel0 + 480, 0.1f);
    std::fill(b.channel1, b.channel1 + 480, 0.1f);
    std::fill(b.reference, b.reference + 480, 0.1f);
    b.referenceValid = 1;
    float* target = c.stream == 0 ? b.channel0 : c.stream == 1 ? b.channel1 : b.reference;
    target[123] = c.value;
    CheckInputLevel(f.Control());
    EXPECT_EQ(f.Control().clipFlag, c.expected);
    // The check also scales the streams in place to the 16-bit range, so running it twice on one
    // block would scale twice.
    EXPECT_FLOAT_EQ(b.channel0[0], 0.1f * 32768.0f);
    EXPECT_FLOAT_EQ(b.reference[0], 0.1f * 32768.0f);
  }
}

// 0.99 would raise the flag if it were measured, and the channels hold zeros, so a flag here could
// come only from the reference. The samples must also keep their full-scale value.
TEST(CheckInputLevel, AbsentReferenceIsNeitherScaledNorMeasured) {
  EngineFixture f;
  f.SetUp(Settings48k());
  EngineParameterBlock& b = f.Block();
  std::fill(b.reference, b.reference + 480, 0.99f);
  b.referenceValid = 0;
  CheckInputLevel(f.Control());
  EXPECT_EQ(f.Control().clipFlag, 0);
  EXPECT_EQ(b.reference[0], 0.99f);
}

// The float frames are clipped in place and keep their fractions, while the integer copies drop
// them toward zero: 12.9 stays 12.9 in the frame and is handed over as 12, -12.9 as -12. The lower
// limit is -32767, not -32768, so each value can be negated in 16 bits.
TEST(EchoHandOff, ClipsAndTruncatesWhatTheCancellerSees) {
  EngineFixture f;
  f.SetUp(Settings48k());
  EngineFrameState& fs = f.Frame();
  EngineControl& c = f.Control();
  const float in[6] = {40000.0f, -40000.0f, 12.9f, -12.9f, 32767.5f, -0.5f};
  const float clipped[6] = {32767.0f, -32767.0f, 12.9f, -12.9f, 32767.0f, -0.5f};
  const int16_t handed[6] = {32767, -32767, 12, -12, 32767, 0};
  for (int j = 0; j < 6; ++j) {
    // The reference gets the negated values, so each input is tried with both signs.
    fs.ch0Frame[j] = in[j];
    fs.refFrame[j] = -in[j];
  }
  PrepareEchoFrames(fs, c);
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(fs.ch0Frame[j], clipped[j]);
    EXPECT_EQ(fs.refFrame[j], -clipped[j]);
    EXPECT_EQ(c.nearFrame[j], handed[j]);
    EXPECT_EQ(c.farFrame[j], static_cast<int16_t>(-handed[j]));
  }
}

// The gain reaches its cap at 0.5; at 0.7 doubling alone would give 1.4.
TEST(EchoHandOff, LeakGainIsTwiceTheEstimateUpToOne) {
  EXPECT_FLOAT_EQ(EchoLeakGain(0.3f), 0.6f);
  EXPECT_FLOAT_EQ(EchoLeakGain(0.5f), 1.0f);
  EXPECT_FLOAT_EQ(EchoLeakGain(0.7f), 1.0f);
  EXPECT_FLOAT_EQ(EchoLeakGain(0.0f), 0.0f);
}

TEST(ProcessEngineBuffer, OutputClippedToFullScaleAndChannel1ReturnedAsItCame) {
  // 88,200 Hz has no converter: channel 0 returns its input, clipped and rescaled.
  for (int32_t rate : {48000, 88200}) {
    SCOPED_TRACE(rate);
    EngineFixture f;
    EngineSettings s = Settings48k();
    s.captureRate = rate;
    s.isBypass = 1;
    f.SetUp(s);
    const int n = f.Frames();
    std::vector<float> ch0(n, 1.5f), ch1(n, 0.25f), out0(n), out1(n);
    // Channel 1 gets one sample beyond the limit and one just inside it. The first must come back
    // clipped, the second bit for bit, since scaling by 32768 and back is exact in binary floats.
    ch1[7] = -2.0f;
    ch1[8] = 0.999f;
    // Each buffer overwrites the outputs, so the checks see the tenth, after any start-up of the
    // conversion has passed.
    for (int b = 0; b < 10; ++b)
      f.RunBuffer(ch0.data(), ch1.data(), nullptr, out0.data(), out1.data());
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(out0[i], 0.999969482421875f) << i;
    for (int i = 0; i < n; ++i) {
      const float expected = i == 7 ? -0.999969482421875f : ch1[i];
      ASSERT_EQ(out1[i], expected) << i;
    }
    std::fill(ch0.begin(), ch0.end(), -1.5f);
    for (int b = 0; b < 10; ++b)
      f.RunBuffer(ch0.data(), ch1.data(), nullptr, out0.data(), out1.data());
    // After the step to -1.5 the negative limit must mirror the positive one, -32767 / 32768.
    EXPECT_EQ(out0[n - 1], -0.999969482421875f);
  }
}

// The bad count is written after set-up, so the engine itself is sound and just the buffer is
// refused. A refused buffer is neither counted in frameCount nor scaled.
TEST(ProcessEngineBuffer, FrameCountsOutsideTheBuffersAreNotProcessed) {
  for (int32_t frames : {1921, 0, -480}) {
    SCOPED_TRACE(frames);
    EngineFixture f;
    f.SetUp(Settings48k());
    EngineParameterBlock& b = f.Block();
    b.captureFormat.framesPerBuffer = frames;
    std::fill(b.channel0, b.channel0 + kMaxBufferFrames, 0.5f);
    std::fill(b.channel1, b.channel1 + kMaxBufferFrames, 0.5f);
    // The block is filled by hand and run with Process, because RunBuffer copies by the frame
    // count and would copy nothing for 0 or -480.
    f.Process();
    EXPECT_EQ(f.Control().frameCount, 0);
    EXPECT_EQ(b.channel0[0], 0.5f);
    EXPECT_EQ(b.channel1[kMaxBufferFrames - 1], 0.5f);
  }
}

TEST(ProcessEngineBuffer, FormatChangedAfterSetUpPassesUnconverted) {
  // Set up for 48 kHz; a later format of 44.1 kHz must not reach the
  // resamplers, which were never set up.
  EngineFixture f;
  f.SetUp(Settings48k());
  f.SetCaptureFormat(44100, 441);
  std::vector<float> ch0(441, 0.25f), out0(441);
  for (int b = 0; b < 3; ++b)
    f.RunBuffer(ch0.data(), ch0.data(), nullptr, out0.data(), nullptr);
  // 0.25 survives the scaling to 16-bit range and back exactly, so any difference would mean that
  // a stage had touched it.
  for (int i = 0; i < 441; ++i)
    ASSERT_EQ(out0[i], 0.25f) << i;
  // Unlike a buffer with an unusable frame count, a passed-through buffer is still counted.
  EXPECT_EQ(f.Control().frameCount, 3);
}

// The references come as absent, present, absent, present. echoReady has to follow each change in
// the same buffer, and must rise again after a gap.
TEST(ProcessEngineBuffer, ReferenceRunsSetEchoReady) {
  EngineFixture f;
  f.SetUp(Settings48k());
  std::vector<float> ch(480, 0.01f), ref(480, 0.2f);
  const EngineControl& c = f.Control();
  const RateConverterState& conv = f.Converter();

  f.RunBuffer(ch.data(), ch.data(), nullptr, nullptr, nullptr);
  EXPECT_EQ(conv.echoReady, 0);
  EXPECT_EQ(c.echoActive, 0);
  EXPECT_EQ(c.echoLeakGain, 0.0f);
  for (int j = 0; j < 160; ++j)
    ASSERT_EQ(f.Frame().refBuffer[j], 0.0f);

  f.RunBuffer(ch.data(), ch.data(), ref.data(), nullptr, nullptr);
  EXPECT_EQ(conv.echoReady, 1);
  EXPECT_EQ(conv.referenceConverted, 1);
  f.RunBuffer(ch.data(), ch.data(), nullptr, nullptr, nullptr);
  EXPECT_EQ(conv.echoReady, 0);
  EXPECT_EQ(conv.referenceConverted, 0);
  f.RunBuffer(ch.data(), ch.data(), ref.data(), nullptr, nullptr);
  EXPECT_EQ(conv.echoReady, 1);
  // Buffers count whether or not they carry a reference.
  EXPECT_EQ(c.frameCount, 4);
  // The echo stage runs only with a canceller; without one the reference frame is cleared.
  EXPECT_EQ(c.echoActive, c.echoCanceller != nullptr ? 1 : 0);
  if (c.echoCanceller == nullptr) {
    EXPECT_EQ(c.echoLeakGain, 0.0f);
  }
}

TEST(ProcessEngineBuffer, EchoCancellerLivesThroughReferenceRuns) {
  // Reference valid in buffers (0, 1, 1, 0, 1): the canceller made at set-up
  // serves every run, is brought back to its start state at the first buffer
  // of each run, and the reference frame is zero whenever it does not run.
  EngineFixture f;
  f.SetUp(Settings48k());
  const EngineControl& c = f.Control();
  // The address is kept to show that a new run reuses this object; a canceller allocated again per
  // run would fail the comparison below.
  EchoCancellerState* const made = c.echoCanceller;
  ASSERT_NE(made, nullptr);

  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> ch(480), ref(480);
  struct Step {
    bool reference;
    int32_t echoReady, echoActive, framesSinceStart;
  };
  // The last column shows when the reset happens: the counter stays at 2 through the gap in buffer
  // 3 and goes back to 1 in buffer 4, so the state is cleared at the start of a run, not at the
  // end of the one before.
  const Step steps[] = {{false, 0, 0, 0}, {true, 1, 1, 1}, {true, 1, 1, 2}, {false, 0, 0, 2}, {true, 1, 1, 1}};
  int32_t index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "buffer " << index++);
    for (int32_t i = 0; i < 480; ++i) {
      ref[i] = noise(rng);
      // The microphones hear the reference at half level plus a little noise of their own, so the
      // canceller has a real echo to work on.
      ch[i] = 0.5f * ref[i] + 0.001f * noise(rng);
    }
    f.RunBuffer(ch.data(), ch.data(), step.reference ? ref.data() : nullptr, nullptr, nullptr);
    EXPECT_EQ(c.echoCanceller, made);
    EXPECT_EQ(f.Converter().echoReady, step.echoReady);
    EXPECT_EQ(c.echoActive, step.echoActive);
    EXPECT_EQ(made->frameCounter, step.framesSinceStart);
    if (step.reference) {
      EXPECT_EQ(made->ecRate, 16000);
    }
    if (!step.reference) {
      EXPECT_EQ(c.echoLeakGain, 0.0f);
      for (int32_t j = 0; j < kFrameLength; ++j)
        ASSERT_EQ(f.Frame().refBuffer[j], 0.0f) << j;
    } else {
      EXPECT_GE(c.echoLeakGain, 0.0f);
      EXPECT_LE(c.echoLeakGain, 1.0f);
    }
  }
}

TEST(ProcessEngineBuffer, NonFiniteInputSamplesDoNotSilenceTheEngine) {
  // One NaN or infinity from the host must not stay in the filters and the
  // adaptive stages: the output of later buffers stays finite and alive.
  for (int16_t spacing : {int16_t{50}, int16_t{30}}) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
      SCOPED_TRACE(testing::Message() << spacing << " mm, " << bad);
      EngineFixture f;
      EngineSettings s = Settings48k();
      s.micSpacing = spacing;
      f.SetUp(s);
      // The reference is silent but present, so RunBuffer marks it valid and the echo path takes
      // part in the test.
      std::vector<float> ch(480), ref(480, 0.0f), out(480);
      double lateEnergy = 0.0;
      for (int b = 0; b < 60; ++b) {
        for (int i = 0; i < 480; ++i)
          ch[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(b * 480 + i) / 48000.0f);
        // The same buffer feeds both channels, so both get the bad sample. The output must be
        // finite in this buffer too, not just in later ones.
        if (b == 10) ch[123] = bad;
        f.RunBuffer(ch.data(), ch.data(), ref.data(), out.data(), nullptr);
        for (int i = 0; i < 480; ++i) {
          ASSERT_TRUE(std::isfinite(out[i])) << b << " " << i;
          if (b >= 50) lateEnergy += double(out[i]) * out[i];
        }
      }
      // The mean square over buffers 50 to 59 must exceed 1e-4. The input tone has 0.3^2 / 2 =
      // 0.045, so the stages may take off about 26 dB, but an engine stuck at zero fails.
      EXPECT_GT(lateEnergy / (10 * 480), 1e-4);
    }
  }
}

// With 30 mm spacing and bypass on, the front end stays at 48 kHz, so each buffer must equal its
// input exactly from the first one on, with no delay.
TEST(ProcessEngineBuffer, ClosePairBypassReturnsThe48kInput) {
  EngineFixture f;
  EngineSettings s = Settings48k();
  s.micSpacing = 30;
  s.isBypass = 1;
  f.SetUp(s);
  std::vector<float> ch0(480), out0(480);
  for (int b = 0; b < 3; ++b) {
    for (int i = 0; i < 480; ++i)
      ch0[i] = 0.5f * std::sin(0.01f * float(b * 480 + i));
    f.RunBuffer(ch0.data(), ch0.data(), nullptr, out0.data(), nullptr);
    for (int i = 0; i < 480; ++i)
      ASSERT_EQ(out0[i], ch0[i]) << b << " " << i;
  }
  EXPECT_EQ(f.Frame().frontEndRate, 48000);
}

TEST(ProcessEngineBuffer, UnusableReferencesCountAsAbsent) {
  struct Case {
    int32_t rate, frames;
    bool scaled;  // still a usable count, so the level check scales it
  };
  // Each row fails for its own reason: 2000 frames do not fit the buffer, 88,200 Hz has no
  // converter, 96 kHz needs 960 frames rather than 962, and 449 is neither of the 44.1 kHz counts,
  // 441 and 448.
  const std::vector<Case> cases = {{48000, 2000, false}, {88200, 882, true}, {96000, 962, true}, {44100, 449, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rate << " Hz, " << k.frames << " frames");
    EngineFixture f;
    f.SetUp(Settings48k());
    // This has to follow SetUp, which sets the render format to 48 kHz and 480 frames.
    f.SetRenderFormat(k.rate, k.frames);
    EngineParameterBlock& b = f.Block();
    std::vector<float> ch(480, 0.01f);
    for (int i = 0; i < 480; ++i)
      b.channel0[i] = b.channel1[i] = ch[i];
    for (int i = 0; i < kMaxBufferFrames; ++i)
      b.reference[i] = 0.5f;
    b.referenceValid = 1;
    const float sentinel = 1234.5f;
    // The marker shows whether a refused 96 kHz reference was turned down before its first stage
    // wrote here.
    f.Frame().wideRefBuffer[0] = sentinel;
    ConvertInputRate(f.Frame(), f.Converter());  // reference path only: the channels convert fine
    EXPECT_EQ(f.Converter().referenceConverted, 0);
    for (int j = 0; j < 160; ++j)
      ASSERT_EQ(f.Frame().refBuffer[j], 0.0f);
    if (k.rate == 96000) {
      EXPECT_EQ(f.Frame().wideRefBuffer[0], sentinel);
    }

    // The block is filled afresh so that the full run below starts from known full-scale values,
    // whatever the direct conversion did to it.
    for (int i = 0; i < 480; ++i)
      b.channel0[i] = b.channel1[i] = ch[i];
    for (int i = 0; i < kMaxBufferFrames; ++i)
      b.reference[i] = 0.5f;
    f.Process();
    EXPECT_EQ(f.Control().echoActive, 0);
    EXPECT_EQ(b.reference[0], k.scaled ? 0.5f * 32768.0f : 0.5f);
    // echoReady depends on the frame count alone, so it can be 1 while the reference was not
    // converted. The echo stage must then stay off, as echoActive shows.
    EXPECT_EQ(f.Converter().echoReady, k.frames <= kMaxBufferFrames ? 1 : 0);
  }
}

// A render rate may change while the engine runs, unlike the capture rate, which is fixed at
// set-up. The reference resampler has to take its new input count of 441 within the run.
TEST(ProcessEngineBuffer, RenderRateTurningTo44kInARunIsConverted) {
  EngineFixture f;
  f.SetUp(Settings48k());
  std::vector<float> ch(480, 0.01f), ref(480, 0.1f);
  f.RunBuffer(ch.data(), ch.data(), ref.data(), nullptr, nullptr);
  EXPECT_EQ(f.Converter().referenceConverted, 1);
  f.SetRenderFormat(44100, 441);
  f.RunBuffer(ch.data(), ch.data(), ref.data(), nullptr, nullptr);
  EXPECT_EQ(f.Converter().echoReady, 1);  // same run: the driver did not set it up again
  EXPECT_EQ(f.Converter().referenceConverted, 1);
  EXPECT_EQ(f.Resampler(kResamplerReference).resInCount, 441);
}

// A capture format that a configuration thread is rewriting (its sequence
// odd) is not taken: the buffer runs on the previous buffer's frame count and
// rate, processed; the finished rewrite reaches the next buffer.
TEST(ProcessEngineBuffer, CaptureFormatIsTakenOnlyWhole) {
  EngineFixture f;
  f.SetUp(Settings48k());
  EngineParameterBlock& b = f.Block();
  std::vector<float> ch(960, 0.5f);
  // This buffer gives the engine a complete format, 480 frames at 48 kHz, to fall back on.
  f.RunBuffer(ch.data(), ch.data(), nullptr, nullptr, nullptr);

  // The sequence turns odd before the fields change, as a writer would do it, and stays odd during
  // the next buffer.
  b.captureFormatSequence = 1;
  b.captureFormat.sampleRate = 96000;
  b.captureFormat.framesPerBuffer = 960;
  std::fill(b.channel0, b.channel0 + 960, 0.5f);
  // All 960 slots are filled so that sample 700, past the old count of 480 but inside the new one,
  // shows which count was used.
  std::fill(b.channel1, b.channel1 + 960, 0.5f);
  f.Process();
  EXPECT_EQ(f.Control().bufferCaptureFrames, 480);
  EXPECT_NE(b.channel0[100], 0.5f) << "processed at the rate it was set up for";
  EXPECT_EQ(b.channel0[700], 0.5f) << "frames past the buffer's count untouched";

  // An even sequence marks the rewrite as finished, so the 960 frames are now taken. The engine is
  // still set up for 48 kHz, so they come back unchanged.
  b.captureFormatSequence = 2;
  std::fill(b.channel0, b.channel0 + 960, 0.5f);
  f.Process();
  EXPECT_EQ(f.Control().bufferCaptureFrames, 960);
  EXPECT_EQ(b.channel0[100], 0.5f) << "a format it was not set up for passes through";
  EXPECT_EQ(b.channel0[700], 0.5f);
}

}  // namespace
}  // namespace vl
