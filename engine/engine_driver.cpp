// The capture engine's per-buffer driver: scales the input to the 16-bit
// range and checks its peaks, converts every stream to 16 kHz, runs each
// frame through the front end, the echo canceller and the noise suppressor,
// converts channel 0 back and returns both channels clipped in full scale.
#include "engine/engine_driver.h"

#include <cmath>

#include "engine/beamformer.h"
#include "engine/close_pair.h"
#include "engine/echo_link.h"
#include "engine/frame_measures.h"
#include "engine/noise_suppressor.h"
#include "engine/rate_converter.h"
#include "primitives/processor_level.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

constexpr float kToInt16Scale = 32768.0f;       // full scale to the 16-bit scale
constexpr float kToFullScale = 3.0517578e-05f;  // 1/32768
constexpr float kClipLevel = 32767.0f;          // largest 16-bit magnitude
constexpr float kClipFlagLevel = 32000.0f;      // peaks from here on hold the noise estimate
constexpr int32_t kRate44k = 44100;
constexpr int32_t kSnapshotTries = 2;  // a pair still being rewritten after this keeps the last snapshot

bool FrameCountInRange(int32_t frames) { return frames > 0 && frames <= kMaxBufferFrames; }

// The reference takes part in this buffer: flagged valid, with a count the
// engine can hold.
bool ReferenceUsable(const RateConverterState& conv) {
  return conv.referenceValidRef != nullptr && *conv.referenceValidRef != 0 && conv.renderFramesRef != nullptr &&
         FrameCountInRange(*conv.renderFramesRef);
}

// Scales a block to the 16-bit range; returns its larger peak magnitude. A
// sample that is not finite enters as 0: the filters and adaptive stages keep
// state across frames, and one NaN would otherwise stay in them for good.
float ScaleAndPeak(float* v, int32_t len) {
  for (int32_t i = 0; i < len; ++i)
    if (!std::isfinite(v[i])) v[i] = 0.0f;
  MultiplyByConstantInPlace(kToInt16Scale, v, len);
  float lo = 0.0f;
  float hi = 0.0f;
  FloatMinMax(v, len, &lo, &hi);
  const float a = std::fabs(lo);
  const float b = std::fabs(hi);
  return a > b ? a : b;
}

float ClipToInt16Range(float x) {
  if (x > kClipLevel) return kClipLevel;
  if (x < -kClipLevel) return -kClipLevel;
  return x;
}

// Truncation toward zero; a value that is not a number reaches the canceller as 0.
int16_t TruncateToInt16(float x) { return x == x ? static_cast<int16_t>(x) : int16_t{0}; }

void StartEchoRun(EngineControl& control, RateConverterState& conv) {
  ZeroFloatVector(conv.wideReference, kWideFrameLength);
  ZeroFloatVector(conv.decimatorHistory[kReferenceHistory], kDecimateHistory);
  if (*conv.renderRateRef == kRate44k && conv.resamplers[kResamplerReference] != nullptr) {
    InitSplineResampler(*conv.resamplers[kResamplerReference], 2, conv.convIs448Mode);
    conv.refResamplerReady = 1;
  }
  StartEchoCanceller(control);
  conv.echoReady = 1;
}

void RunEchoStage(EngineFrameState& frame, EngineControl& control) {
  PrepareEchoFrames(frame, control);
  control.echoLeakGain = EchoLeakGain(RunEchoCanceller(control));
  float* const mic = frame.ch0Frame;
  float* const ref = frame.refFrame;
  for (int32_t j = 0; j < kFrameLength; ++j) {
    mic[j] = control.echoOutFrame[j];
    ref[j] = static_cast<float>(control.nearFrame[j] - control.echoOutFrame[j]);
  }
}

void RunFrame(EngineFrameState& frame, EngineControl& control, const RateConverterState& conv) {
  control.frameCount += 1;
  DcNotchFilter(frame.ch0Frame, control.frameHop, frame.dcState0);
  DcNotchFilter(frame.ch1Frame, control.frameHop, frame.dcState1);

  BeamformerState& bf = *control.beamformer;
  if (control.closePair == 1) {
    ClosePairState& pair = *control.closePairStage;
    RunClosePairStage(frame, pair, control);
    // The suppressor reads the front end's decisions from the beamformer's record.
    bf.isActive = pair.isActive;
    bf.inBeam = pair.inBeam;
  } else {
    RunBeamformer(frame, bf, control);
  }

  // Only a reference converted for this buffer, and only a canceller that exists.
  control.echoActive =
      (conv.referenceConverted & control.isEchoCancel & control.isEnabled) != 0 && control.echoCanceller != nullptr ? 1
                                                                                                                    : 0;
  if (control.echoActive) {
    RunEchoStage(frame, control);
  } else {
    ZeroFloatVector(frame.refFrame, kFrameLength);
    control.echoLeakGain = 0.0f;
  }

  RunNoiseSuppressor(frame, *control.noiseSuppressor, control);

  frame.ch0Frame += control.frameHop;
  frame.ch1Frame += control.frameHop;
  frame.refFrame += control.frameHop;
}

// The capture format as one pair from one rewrite. The real-time thread never
// waits: while a configuration thread is rewriting the pair, the buffer keeps
// the previous buffer's snapshot.
void TakeCaptureFormat(EngineControl& control) {
  const EngineParameterBlock* block = control.liveBlock;
  if (block == nullptr) return;
  for (int32_t attempt = 0; attempt < kSnapshotTries; ++attempt) {
    const uint32_t before = LoadLive(block->captureFormatSequence);
    const int32_t rate = LoadLive(block->captureFormat.sampleRate);
    const int32_t frames = LoadLive(block->captureFormat.framesPerBuffer);
    if ((before & 1u) == 0 && LoadLive(block->captureFormatSequence) == before) {
      control.bufferCaptureRate = rate;
      control.bufferCaptureFrames = frames;
      return;
    }
  }
}

void TakeLiveSettings(EngineControl& control) {
  const LiveSettings s = LoadLive(control.liveSettings);
  control.isEnabled = (s.switches & kLiveEnabled) != 0 ? 1 : 0;
  control.isTwoMic = (s.switches & kLiveTwoMic) != 0 ? 1 : 0;
  control.isEchoCancel = (s.switches & kLiveEchoCancel) != 0 ? 1 : 0;
  control.isNoiseSuppress = (s.switches & kLiveNoiseSuppress) != 0 ? 1 : 0;
  control.suppressionMode = s.suppressionMode;
  control.steerAngleNeg = s.steerAngleNeg;
  control.steerAnglePos = s.steerAnglePos;
}

void ClipAndRescale(float* v, int32_t len) {
  ThresholdAboveInPlace(v, len, kClipLevel);
  ThresholdBelowInPlace(v, len, -kClipLevel);
  MultiplyByConstantInPlace(kToFullScale, v, len);
}

}  // namespace

void TakeBufferSnapshot(EngineControl& control) {
  TakeLiveSettings(control);
  TakeCaptureFormat(control);
}

void ProcessEngineBuffer(EngineFrameState& frame, EngineControl& control) {
  if (control.rateConverter == nullptr || control.rateConverter->captureFramesRef == nullptr) return;
  TakeBufferSnapshot(control);
  RateConverterState& conv = *control.rateConverter;
  const int32_t frames = *conv.captureFramesRef;
  if (!FrameCountInRange(frames)) return;

  SetDenormalsAreZero(1);

  if (!ReferenceUsable(conv))
    conv.echoReady = 0;
  else if (conv.echoReady == 0)
    StartEchoRun(control, conv);

  CheckInputLevel(control);
  ConvertInputRate(frame, conv);

  if (!control.isBypass) {
    for (int32_t p = 0; p < control.framesPerPass; ++p)
      RunFrame(frame, control, conv);
    const int32_t back = control.framesPerPass * control.frameHop;
    frame.ch0Frame -= back;
    frame.ch1Frame -= back;
    frame.refFrame -= back;
  }

  ConvertOutputRate(frame, conv);

  ClipAndRescale(conv.blockChannel[0], frames);
  ClipAndRescale(conv.blockChannel[1], frames);
}

void CheckInputLevel(EngineControl& control) {
  control.clipFlag = 0;
  if (control.rateConverter == nullptr || control.rateConverter->captureFramesRef == nullptr) return;
  RateConverterState& conv = *control.rateConverter;
  const int32_t frames = *conv.captureFramesRef;
  if (!FrameCountInRange(frames)) return;

  float peak = ScaleAndPeak(conv.blockChannel[0], frames);
  const float peak1 = ScaleAndPeak(conv.blockChannel[1], frames);
  if (peak1 > peak) peak = peak1;
  if (ReferenceUsable(conv)) {
    const float peakRef = ScaleAndPeak(conv.blockReference, *conv.renderFramesRef);
    if (peakRef > peak) peak = peakRef;
  }
  control.clipFlag = peak >= kClipFlagLevel ? 1 : 0;
}

void PrepareEchoFrames(EngineFrameState& frame, EngineControl& control) {
  float* const mic = frame.ch0Frame;
  float* const ref = frame.refFrame;
  for (int32_t j = 0; j < kFrameLength; ++j) {
    mic[j] = ClipToInt16Range(mic[j]);
    ref[j] = ClipToInt16Range(ref[j]);
    control.nearFrame[j] = TruncateToInt16(mic[j]);
    control.farFrame[j] = TruncateToInt16(ref[j]);
  }
}

float EchoLeakGain(float leakEstimate) { return leakEstimate > 0.5f ? 1.0f : 2.0f * leakEstimate; }

}  // namespace vl
