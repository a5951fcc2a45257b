// Two-microphone adaptive beamformer. Per frame: pre-emphasis, voice detection
// against a tracked floor, level matching of microphone 2, the direction check,
// a blocking stage giving the fixed beam and the blocked signal, a noise
// canceller on the beam, the output mix and de-emphasis.
#include "engine/beamformer.h"

#include <cmath>

#include "engine/direction_check.h"
#include "engine/emphasis.h"
#include "engine/frame_measures.h"
#include "engine/lanes.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

// Millimetres per second, so that a spacing in mm divided by it gives seconds.
constexpr double kSoundSpeed = 340000.0;    // mm/s
constexpr double kPi = 3.1415927410125732;  // single-precision pi, widened
constexpr float kOutputBound = 32000.0f;    // filter outputs stay inside the 16-bit range
constexpr float kPowerFloor = 100.0f;       // added to the input power each sample: no division by silence
constexpr float kLevelSmoothing = 0.95f;    // level and floor trackers
constexpr float kMinTrackedLevel = 1e-4f;   // floor and speech level never reach 0
constexpr int16_t kMaxVoiceRun = 160;       // voice frames before the floor follows the speech level
constexpr float kVoiceThresholdFactor = 1.5f;
constexpr float kGainStep = 0.001f;  // gain calibration per voice frame
constexpr float kGainMin = 0.5f;
constexpr float kGainMax = 2.0f;
constexpr int16_t kIdleReset = 500;      // idle frames before a step returns to its start value
constexpr float kCancellerLeak = 0.98f;  // per idle frame after kIdleReset
constexpr float kLowRatio = 1.5f;        // beam clearly dominates from here on
constexpr float kMinMixTarget = 0.002f;
constexpr double kMixSmoothing = 0.9;
constexpr int16_t kMaxNlmsBlock = 192;  // longest block of the fixed-weight path

// Start values of the three adaptive filters.
struct NlmsSetUp {
  // The kind selects the normalisation in AdaptNlmsBlock: 2 weighs the error power in, any other
  // value uses input power alone.
  int16_t kind;
  int16_t taps;
  int16_t desiredLength;
  int16_t inputLength;
  float step;
  float inputPower;
  float inputRate;
  float errorRate;
  int32_t passThroughTap;  // tap holding 0.5 at set-up, or -1
};

constexpr NlmsSetUp kStageASetUp{0, kDelayTaps, kDelayDesired, kDelayInput, 0.07f, 6553.6f, 0.0021f, 0.0f, 16};
constexpr NlmsSetUp kStageBSetUp{1, kDelayTaps, kDelayDesired, kDelayInput, 0.01f, 16384.0f, 0.0021f, 0.0f, 16};
// No pass-through tap: all weights start at 0, so the canceller first outputs 0 and its error
// equals the delayed beam.
constexpr NlmsSetUp kStageCSetUp{
    2, kCancellerTaps, kCancellerDesired, kCancellerInput, 0.04f, 16384.0f, 0.0427f, 0.0583f, -1};

// From 0.01, the blocking step needs roughly 256 adapting frames of shrinking by 0.995 to reach
// this floor; the canceller needs about 321 to go from 0.04 to 0.008.
constexpr float kStageBStepFloor = 0.00277f;
constexpr float kStageCStepFloor = 0.008f;
constexpr float kStepShrink = 0.995f;

// The filter owns no memory: it keeps pointers to the caller's arrays, which must outlive it. A
// BeamformerState copied member by member would leave the copy's filters pointing into the source
// state, so set up each state in place.
void SetUpNlms(NlmsFilter& f, const NlmsSetUp& s, int16_t blockLength, float* desired, float* input, float* weights) {
  f.kind = s.kind;
  f.stepResetCount = 0;
  f.idleCount = 0;
  f.blockLength = blockLength;
  f.taps = s.taps;
  f.inputLength = s.inputLength;
  f.desiredLength = s.desiredLength;
  f.step = s.step;
  f.inputPower = s.inputPower;
  f.errorPower = 0.0f;
  f.inputRate = s.inputRate;
  f.errorRate = s.errorRate;
  f.inputWeight = 0.0f;
  f.errorWeight = 0.0f;
  f.desiredLine = desired;
  f.inputLine = input;
  f.weights = weights;
  ZeroFloatVector(desired, s.desiredLength);
  ZeroFloatVector(input, s.inputLength);
  ZeroFloatVector(weights, s.taps);
  if (s.passThroughTap >= 0) weights[s.passThroughTap] = 0.5f;
}

// Row i-1 holds sin(a)/a sampled around tap 8 for a shift of i/16, or (i-16)/16 in the negative
// table. Since i runs from 1 to 15, the shift is never a whole number, so the angle is never 0 and
// needs no special case. Row 7 at tap 8 has angle pi/2 and gives about 0.637.
void BuildSincTables(BeamformerState& state) {
  constexpr float kPiF = 3.1415927f;
  for (int32_t i = 1; i <= kSincRows; ++i) {
    for (int32_t k = 0; k < kSincTaps; ++k) {
      const float aPos = (static_cast<float>(i) * 0.0625f - static_cast<float>(k) + 8.0f) * kPiF;
      const float aNeg = (static_cast<float>(i - 16) * 0.0625f - static_cast<float>(k) + 8.0f) * kPiF;
      state.sincPos[i - 1][k] = std::sin(aPos) / aPos;
      state.sincNeg[i - 1][k] = std::sin(aNeg) / aNeg;
    }
  }
}

int16_t BoundDelay(int16_t d, int16_t bound) {
  if (d > bound) return bound;
  if (d < -bound) return static_cast<int16_t>(-bound);
  return d;
}

// Steering delays from the live angles; the spacing is held to the range the
// delay tables are built for.
void UpdateSteeringDelays(BeamformerState& state, EngineControl& control) {
  // Clamp before converting to a delay: a negative spacing counts as 0 and gives zero delays.
  int16_t spacing = control.micSpacing;
  if (spacing < 0) spacing = 0;
  if (spacing > kMaxMicSpacing) spacing = kMaxMicSpacing;
  const double d = spacing;
  const double k = state.fineSteering ? 16.0 : 1.0;
  const double rate = state.sampleRate;
  // The sine is negated on this side, so a negative angle gives a positive delay. At 340 mm, 16
  // kHz and -30 degrees the result is 8 samples, or 128 sixteenths with fine steering. The cast
  // below drops the fraction toward zero.
  const double neg = std::sin(control.steerAngleNeg * kPi / 180.0) * (-d) / kSoundSpeed * rate * k;
  const double pos = std::sin(control.steerAnglePos * kPi / 180.0) * d / kSoundSpeed * rate * k;
  state.steerDelayNeg = static_cast<int16_t>(neg);
  state.steerDelayPos = static_cast<int16_t>(pos);
  // Written back so that control and state hold the same delays after each active frame.
  control.steerDelayNeg = state.steerDelayNeg;
  control.steerDelayPos = state.steerDelayPos;
}

// The step of an adapting filter shrinks toward its floor; after kIdleReset
// idle frames it returns to its start value.
void ScheduleStep(NlmsFilter& f, uint8_t adapting, float stepFloor, float startStep) {
  // One adapting frame clears the idle count, so the reset needs an unbroken idle run. The count
  // goes from 0 to 500 over 500 idle frames, and the next idle frame restores the start step.
  if (adapting) {
    f.stepResetCount = 0;
    const float s = kStepShrink * f.step;
    f.step = s > stepFloor ? s : stepFloor;
  } else if (f.stepResetCount >= kIdleReset) {
    f.stepResetCount = 0;
    f.step = startStep;
  } else {
    f.stepResetCount = static_cast<int16_t>(f.stepResetCount + 1);
  }
}

// weights[k] += mu * x[k] in one pass: each product rounded to single
// precision, then added to the weight, product first. For mu 1 the term is
// x[k] itself and for mu 0 it is +0, as the copy and the zero fill of the
// multiply entry give them.
void AddScaled(const float* x, float mu, float* weights, int32_t n) {
  // Four weights at a time, then the remainder singly: 33 taps take eight groups and one single
  // step, 128 taps take 32 groups.
  int32_t k = 0;
  if (mu == 1.0f) {
    for (; k + 4 <= n; k += 4)
      lanes::Store(weights + k, lanes::Add(lanes::Load(x + k), lanes::Load(weights + k)));
    for (; k < n; ++k)
      weights[k] = x[k] + weights[k];
  } else if (mu == 0.0f) {
    // Adding +0 is not quite a no-op: it turns a weight of -0 into +0.
    const lanes::Lanes zero = lanes::Zero();
    for (; k + 4 <= n; k += 4)
      lanes::Store(weights + k, lanes::Add(zero, lanes::Load(weights + k)));
    for (; k < n; ++k)
      weights[k] = 0.0f + weights[k];
  } else {
    const lanes::Lanes m = lanes::Splat(mu);
    for (; k + 4 <= n; k += 4)
      lanes::Store(weights + k, lanes::Add(lanes::Mul(lanes::Load(x + k), m), lanes::Load(weights + k)));
    for (; k < n; ++k)
      weights[k] = x[k] * mu + weights[k];
  }
}

// Scratch must hold n floats, and n must be above 0 because it divides the sum.
float MeanAbsolute(const float* x, int16_t n, float* scratch) {
  float sum = 0.0f;
  AbsoluteValue(x, scratch, n);
  SumVector(scratch, n, &sum, 0);
  return sum / static_cast<float>(n);
}

}  // namespace

// Both delay lines are shifted and refilled first, then each sample is filtered, compared with the
// delayed desired signal and, if adapting, used to correct the weights before the next sample. The
// line lengths in the filter are built for its set-up block, so n has to match that block.
void AdaptNlmsBlock(const float* desired, const float* input, float* out, float* error, int16_t n, uint8_t adapt,
                    NlmsFilter& filter, uint8_t fullStep) {
  NlmsFilter& f = filter;
  const int32_t taps = f.taps;
  // For a block of 160 this is 176 - 160 = 16 samples in the two 33-tap filters and 223 - 160 = 63
  // in the canceller.
  const int32_t desiredKeep = f.desiredLength - n;  // the pass-through delay

  // For kind 2 the norm becomes power * step + errorPower, so a large residual error slows
  // adaptation. For the other kinds it is the input power alone.
  if (f.kind == 2) {
    f.inputWeight = f.step;
    f.errorWeight = 1.0f;
  } else {
    f.inputWeight = 1.0f;
    f.errorWeight = 0.0f;
  }

  // The tail of the previous block moves to the front before the new samples go behind it, which
  // keeps the filter continuous across blocks.
  MoveElements32(f.desiredLine + n, f.desiredLine, desiredKeep);
  CopyFloatVector(desired, f.desiredLine + desiredKeep, n);
  MoveElements32(f.inputLine + f.inputLength - (taps - 1), f.inputLine, taps - 1);
  CopyFloatVector(input, f.inputLine + taps - 1, n);

  // Weights that do not adapt in this block make it a plain FIR filter: its
  // outputs come several at a time, each the same dot product as below.
  float fixedOut[kMaxNlmsBlock];
  // Adaptation requires the value 1 exactly. Blocks above kMaxNlmsBlock would not fit fixedOut and
  // take the per-sample path instead; adapting blocks must take it, since the weights change
  // between samples.
  const bool fixedWeights = adapt != 1 && n <= kMaxNlmsBlock;
  if (fixedWeights) DotProductFilter(f.weights, static_cast<int32_t>(taps), f.inputLine, fixedOut, n);

  const double inputKeep = 1.0 - static_cast<double>(f.inputRate);
  const double errorKeep = 1.0 - static_cast<double>(f.errorRate);
  for (int32_t i = 0; i < n; ++i) {
    // The window runs from oldest to newest: x[taps - 1] is input sample i of this block.
    const float* x = f.inputLine + i;
    float y = 0.0f;
    if (fixedWeights)
      y = fixedOut[i];
    else
      DotProduct(f.weights, x, taps, &y);
    // The bound comes before the error is formed, so the weights are corrected against the output
    // actually delivered.
    if (y > kOutputBound) y = kOutputBound;
    if (y < -kOutputBound) y = -kOutputBound;
    out[i] = y;
    const float e = f.desiredLine[i] - y;
    error[i] = e;

    const float numerator = e * f.step;
    // Uses the powers as they stood before this sample. For the blocking stage at its start, e =
    // 1000 gives 1000 * 0.01 / (16384 * 33), a mu of about 0.0000185. The small constant keeps the
    // divisor above 0.
    const float norm = (f.inputPower * f.inputWeight + f.errorWeight * f.errorPower) * static_cast<float>(taps) + 1e-8f;
    float mu = static_cast<float>(static_cast<double>(numerator) / static_cast<double>(norm));
    if (adapt == 1) {
      if (fullStep == 0) mu *= 0.5f;
      AddScaled(x, mu, f.weights, taps);
    }

    // Powers are tracked even while the weights are held, so the norm is current when adaptation
    // resumes. In silence the input power settles at kPowerFloor / inputRate, about 47,600 for the
    // blocking stage and 2,340 for the canceller.
    const double xn = x[taps - 1];
    f.inputPower = static_cast<float>(inputKeep * f.inputPower + f.inputRate * xn * xn + kPowerFloor);
    f.errorPower = static_cast<float>(errorKeep * f.errorPower + f.errorRate * static_cast<double>(e) * e);
  }
}

void InitBeamformer(BeamformerState& state, EngineControl& control) {
  state.warmUpCount = 0;
  state.warmUpFrames = 20;
  // The rate, hop and fine-steering copies must be in place first: the filter set-up and the delay
  // bound below read them.
  state.sampleRate = control.processRate;
  state.hopLength = control.frameHop;
  state.micCount = control.micCount;
  state.fineSteering = control.fineSteering;
  state.closePair = control.closePair;
  state.clipped = control.clipFlag;
  state.isActive = 1;
  state.inWarmUp = 1;
  state.isVoice = 0;
  state.wideOpen = 0;
  state.inBeam = 0;
  state.corrStrong = 0;
  state.corrInBeam = 0;
  state.peakStrong = 0;
  state.adaptBlocking = 0;
  state.adaptCanceller = 0;
  state.lowRatio = 0;
  state.teagerRatio = 0.0f;

  // Both levels start equal, so the gain correction starts from no mismatch.
  state.levelMain = 2048.0f;
  state.levelRef = 2048.0f;
  state.gainRef = 1.0f;
  state.preEmph0 = state.preEmph1 = 0.0f;
  state.deEmph0 = state.deEmph1 = 0.0f;
  ZeroFloatVector(state.noiseOut, 192);
  state.vad = VadTracker{0, 0.0f, 1.0f, 1.0f, 1.5f};
  SetUpNlms(state.stageA, kStageASetUp, state.hopLength, state.stageADesired, state.stageAInput, state.stageAWeights);
  SetUpNlms(state.stageB, kStageBSetUp, state.hopLength, state.stageBDesired, state.stageBInput, state.stageBWeights);
  SetUpNlms(state.stageC, kStageCSetUp, state.hopLength, state.stageCDesired, state.stageCInput, state.stageCWeights);

  BuildSincTables(state);

  // The largest delays are held to the reach of the delay estimator, so the
  // correlation lags and segments fit the frame whatever spacing was set.
  const int16_t bound = static_cast<int16_t>(kMaxDelaySamples * (state.fineSteering ? 16 : 1));
  state.maxDelayNeg = BoundDelay(control.maxDelayNeg, bound);
  state.maxDelayPos = BoundDelay(control.maxDelayPos, bound);
  // Provisional values: UpdateSteeringDelays replaces them on each active frame.
  state.steerDelayNeg = BoundDelay(control.steerDelayNeg, bound);
  state.steerDelayPos = BoundDelay(control.steerDelayPos, bound);

  const bool oneMic = state.micCount == 1;
  // With one microphone the noise gain starts at 0 and the other two at 1; otherwise all three
  // start at 0.5. Each index is one adaptation state, as SmoothMixGains describes.
  for (int32_t k = 0; k < 3; ++k) {
    state.noiseGainTrack[k] = oneMic ? 0.0f : 0.5f;
    state.cleanGainTrack[k] = oneMic ? 1.0f : 0.5f;
    state.beamGainTrack[k] = oneMic ? 1.0f : 0.5f;
  }
  state.outNoiseGain = state.noiseGainTrack[0];
  state.outCleanGain = state.cleanGainTrack[0];
  state.outBeamGain = state.beamGainTrack[0];
}

// Compares the energy with the threshold left by the previous frame and sets the next one at the
// end. The two branches exclude each other; outside warm-up, an energy equal to the threshold
// changes neither level.
void TrackNoiseFloor(BeamformerState& state, VadTracker& vad) {
  const float e = vad.energy;
  // A frame whose energy is not a number tells nothing about the floor.
  if (e == e) {
    if (state.inWarmUp == 0 && e > vad.voiceThreshold) {
      vad.voiceRun = static_cast<int16_t>(vad.voiceRun + 1);
      // The speech level rises slowly, by 2% of the gap per frame, and falls quickly, by 20%. From
      // level 1, an energy of 10 gives 1.18.
      const float a = e > vad.speechLevel ? 0.98f : 0.8f;
      const float b = static_cast<float>(1.0 - static_cast<double>(a));
      vad.speechLevel = b * e + a * vad.speechLevel;
      if (vad.speechLevel < kMinTrackedLevel) vad.speechLevel = kMinTrackedLevel;
      // A sound that stays above the threshold this long pulls the floor up toward its own level,
      // so steady loud noise eventually stops counting as voice.
      if (vad.voiceRun >= kMaxVoiceRun) {
        vad.voiceRun = kMaxVoiceRun;
        vad.noiseFloor = kLevelSmoothing * vad.noiseFloor + (1.0f - kLevelSmoothing) * vad.speechLevel;
        if (vad.noiseFloor < kMinTrackedLevel) vad.noiseFloor = kMinTrackedLevel;
      }
    }
    if (state.inWarmUp == 1 || vad.voiceThreshold > e) {
      vad.voiceRun = 0;
      // The speech level restarts from the floor as it was before this frame's update.
      vad.speechLevel = vad.noiseFloor;
      // The floor closes 5% of the gap when rising and 2% when falling.
      const float a = e > vad.noiseFloor ? 0.95f : 0.98f;
      const float b = static_cast<float>(1.0 - static_cast<double>(a));
      vad.noiseFloor = b * e + a * vad.noiseFloor;
      if (vad.noiseFloor < kMinTrackedLevel) vad.noiseFloor = kMinTrackedLevel;
    }
  }
  vad.voiceThreshold = kVoiceThresholdFactor * vad.noiseFloor;
}

// A feedback loop: channel 1 is measured after its gain, so the gain drifts until both smoothed
// levels agree. Levels follow every active frame, but the gain moves on voice after warm-up alone.
void CalibrateChannelGain(EngineFrameState& frame, BeamformerState& state) {
  float scratch[kFrameLength];
  const int16_t n = state.hopLength;
  const double keep = kLevelSmoothing;
  const double take = 1.0 - static_cast<double>(kLevelSmoothing);
  const float m0 = MeanAbsolute(frame.ch0Frame, n, scratch);
  state.levelMain = static_cast<float>(keep * state.levelMain + take * m0);
  MultiplyByConstantInPlace(state.gainRef, frame.ch1Frame, n);
  const float m1 = MeanAbsolute(frame.ch1Frame, n, scratch);
  state.levelRef = static_cast<float>(keep * state.levelRef + take * m1);
  if (state.isVoice && state.inWarmUp == 0) {
    // With levels 2000 and 1000 the gain grows by 0.001, taking effect on the next frame. The
    // negated comparison below also catches a NaN, which an ordinary "greater than" test would let
    // through.
    float g = state.gainRef + kGainStep * (state.levelMain - state.levelRef) / state.levelRef;
    // A silent reference (division by 0) takes the upper bound.
    if (!(g <= kGainMax)) g = kGainMax;
    if (g < kGainMin) g = kGainMin;
    state.gainRef = g;
  }
}

// The filter predicts channel 0 from channel 1. Half the sum of prediction and delayed channel 0
// is the beam; their difference is the blocked signal. With a perfect match the beam equals
// channel 0 and the blocked signal is 0.
void RunBlockingStage(EngineFrameState& frame, BeamformerState& state) {
  NlmsFilter& f = state.stageB;
  ScheduleStep(f, state.adaptBlocking, kStageBStepFloor, kStageBSetUp.step);
  float y[kFrameLength];
  float e[kFrameLength];
  const int16_t n = state.hopLength;
  AdaptNlmsBlock(frame.ch0Frame, frame.ch1Frame, y, e, n, state.adaptBlocking, f, 1);
  // The first n floats of the desired line are channel 0 delayed by 16 samples, in step with y.
  // The frame itself was copied into the line, so it can be overwritten.
  AddVectors(y, f.desiredLine, frame.ch0Frame, n);
  MultiplyByConstantInPlace(0.5f, frame.ch0Frame, n);
  CopyFloatVector(e, frame.ch1Frame, n);
}

void DecideNoiseAdaptation(EngineFrameState& frame, BeamformerState& state) {
  if (state.wideOpen) {
    // Zero weights make the canceller output 0, leaving the beam unchanged apart from its delay.
    // The early return keeps the previous ratio and lowRatio.
    ZeroFloatVector(state.stageC.weights, state.stageC.taps);
    state.adaptCanceller = 0;
    return;
  }
  const int16_t n = state.hopLength;
  state.teagerRatio = MeanTeagerEnergy(frame.ch0Frame, n, 0) / MeanTeagerEnergy(frame.ch1Frame, n, 0);
  state.lowRatio = state.teagerRatio < kLowRatio ? 1 : 0;
  // Any one flag blocks adaptation. Because adaptBlocking is among them, the blocking stage and
  // the canceller never adapt on the same frame.
  state.adaptCanceller =
      (state.inWarmUp | state.clipped | state.adaptBlocking | state.inBeam | state.corrInBeam) == 0 ? 1 : 0;
}

// The blocked signal is filtered into an estimate of the noise in the beam. Afterwards noiseOut
// holds that estimate, channel 1 the beam minus it, and channel 0 the plain beam.
void RunNoiseCancellerStage(EngineFrameState& frame, BeamformerState& state) {
  NlmsFilter& f = state.stageC;
  if (state.adaptCanceller) {
    f.idleCount = 0;
  } else {
    f.idleCount = static_cast<int16_t>(f.idleCount + 1);
    if (f.idleCount >= kIdleReset) {
      // Holding the count here keeps the leak running on every further idle frame and the 16-bit
      // counter from overflowing. At 0.98 per frame the weights halve in about 35 frames.
      f.idleCount = kIdleReset;
      MultiplyByConstantInPlace(kCancellerLeak, f.weights, f.taps);
    }
  }
  ScheduleStep(f, state.adaptCanceller, kStageCStepFloor, kStageCSetUp.step);
  float e[kFrameLength];
  const int16_t n = state.hopLength;
  // The lowRatio flag serves as fullStep: a ratio of 1.5 or more halves the weight correction.
  AdaptNlmsBlock(frame.ch0Frame, frame.ch1Frame, state.noiseOut, e, n, state.adaptCanceller, f, state.lowRatio);
  CopyFloatVector(e, frame.ch1Frame, n);
  // Takes the beam delayed by 63 samples, so it lines up with the cleaned signal when the two are
  // mixed.
  CopyFloatVector(f.desiredLine, frame.ch0Frame, n);
}

void SmoothMixGains(float x, BeamformerState& state, int32_t k) {
  const double take = 1.0 - kMixSmoothing;
  state.noiseGainTrack[k] = static_cast<float>(kMixSmoothing * state.noiseGainTrack[k] + take * x);
  state.cleanGainTrack[k] =
      static_cast<float>(kMixSmoothing * state.cleanGainTrack[k] + take * state.noiseGainTrack[k]);
  state.beamGainTrack[k] =
      static_cast<float>(kMixSmoothing * state.beamGainTrack[k] + take * (1.0 - state.noiseGainTrack[k]));
  state.outNoiseGain = state.noiseGainTrack[k];
  state.outCleanGain = state.cleanGainTrack[k];
  state.outBeamGain = state.beamGainTrack[k];
}

void MixBeamOutput(EngineFrameState& frame, BeamformerState& state) {
  const int16_t n = state.hopLength;
  if (state.wideOpen) {
    state.outNoiseGain = 0.0f;
    state.outCleanGain = 0.0f;
    state.outBeamGain = 1.0f;
  } else {
    // Smooth step of the Teager ratio: 0 at r <= 0, 1 from r = 2 on.
    const double r = state.teagerRatio;
    // The default of 1 also serves an infinite or NaN ratio, which fails every test below and so
    // gets the smallest target.
    double s = 1.0;
    if (r <= 0.0) {
      s = 0.0;
    } else if (r < 1.0) {
      // The two parabolas meet at 0.5 for r = 1. A ratio of 0.5 gives s = 0.125 and target 0.875;
      // a ratio of 1.5 gives the reverse.
      s = 2.0 * (r / 2.0) * (r / 2.0);
    } else if (r < 2.0) {
      s = 1.0 - 2.0 * ((r - 2.0) / 2.0) * ((r - 2.0) / 2.0);
    }
    double target = 1.0 - s;
    if (target > 1.0) target = 1.0;
    if (target < kMinMixTarget) target = kMinMixTarget;
    // The index stays within 0 to 2, since the two adapt flags are never both 1.
    SmoothMixGains(static_cast<float>(target), state, 2 * state.adaptCanceller + state.adaptBlocking);
  }
  float clean[kFrameLength];
  MultiplyByConstantInPlace(state.outBeamGain, frame.ch0Frame, n);
  // The cleaned signal must be taken from channel 1 before the last line replaces it with the
  // scaled noise estimate.
  MultiplyByConstant(frame.ch1Frame, state.outCleanGain, clean, n);
  AddInPlace(clean, frame.ch0Frame, n);
  MultiplyByConstant(state.noiseOut, state.outNoiseGain, frame.ch1Frame, n);
}

void RunBeamformer(EngineFrameState& frame, BeamformerState& state, EngineControl& control) {
  const int16_t n = state.hopLength;
  // When inactive, channel 0 passes unchanged, channel 1 is silenced, and warm-up, trackers and
  // filters stay frozen until the next active frame.
  state.isActive = (control.isTwoMic & control.isEnabled) != 0 ? 1 : 0;
  if (!state.isActive) {
    ZeroFloatVector(frame.ch1Frame, n);
    return;
  }
  UpdateSteeringDelays(state, control);
  // The count runs from 0 through warmUpFrames inclusive, so 20 gives 21 warm-up frames.
  if (state.warmUpCount <= state.warmUpFrames) {
    state.inWarmUp = 1;
    state.warmUpCount = static_cast<int16_t>(state.warmUpCount + 1);
  } else {
    state.inWarmUp = 0;
  }
  state.clipped = control.clipFlag;

  PreEmphasize(frame.ch0Frame, n, state.preEmph0);
  PreEmphasize(frame.ch1Frame, n, state.preEmph1);

  state.vad.energy = MeanTeagerEnergy(frame.ch0Frame, n, 1);
  // Decided before TrackNoiseFloor moves the threshold, so a frame is judged against earlier
  // frames and not against itself.
  state.isVoice = (state.vad.energy >= state.vad.voiceThreshold && state.inWarmUp == 0) ? 1 : 0;
  TrackNoiseFloor(state, state.vad);
  // Channel 1 has to be level matched before the direction check and the blocking stage use it.
  CalibrateChannelGain(frame, state);
  CheckBeamDirection(frame, state);

  const uint8_t strong = state.fineSteering ? state.peakStrong : state.corrStrong;
  // Adapts only on unclipped voice from inside the window, so the blocking filter learns to cancel
  // the talker. Must be set before DecideNoiseAdaptation, which excludes the canceller on these
  // frames.
  state.adaptBlocking =
      (state.inWarmUp == 0 && state.clipped == 0 && state.isVoice && state.inBeam && state.corrInBeam && strong) ? 1
                                                                                                                 : 0;

  RunBlockingStage(frame, state);
  DecideNoiseAdaptation(frame, state);
  RunNoiseCancellerStage(frame, state);
  MixBeamOutput(frame, state);

  // Both outputs went through the stages pre-emphasised, so both are restored here, each with its
  // own memory carried to the next frame.
  DeEmphasize(frame.ch0Frame, n, state.deEmph0);
  DeEmphasize(frame.ch1Frame, n, state.deEmph1);
}

}  // namespace vl
