// One-time engine set-up: link the records, copy the settings, derive the
// processing geometry from the microphone spacing and the beam angles, and
// initialise every stage; and what later settings reads hand a running
// engine: the refreshed settings and the capture format.
#include <algorithm>
#include <cmath>

#include "engine/beamformer.h"
#include "engine/echo_link.h"
#include "engine/engine_storage.h"
#include "fft/real_fft.h"
#include "primitives/processor_level.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

constexpr double kSoundSpeed = 340000.0;     // mm/s
constexpr double kDelayRate = 16000.0;       // delays count samples at the processing rate
constexpr double kPi = 3.1415927410125732;   // single-precision pi, widened
constexpr int16_t kClosePairBelow = 45;      // mm: closer pairs use the close-pair stage
constexpr int16_t kFineSteeringAbove = 100;  // mm: 45 .. 100 count sixteenths of a sample

// Truncation toward zero to int16, evaluated left to right as the formulas read.
int16_t SteerDelay(double angleDeg, double signedSpacing, double k) {
  return static_cast<int16_t>(std::sin(angleDeg / 180.0 * kPi) * signedSpacing / kSoundSpeed * kDelayRate * k);
}

uint8_t LiveBit(uint8_t value, uint8_t bit) { return value != 0 ? bit : uint8_t{0}; }

LiveSettings PackLiveSettings(const EngineParameterBlock& block, const EngineSwitchBlock& switches) {
  LiveSettings s;
  s.switches = static_cast<uint8_t>(LiveBit(LoadLive(switches.isEnabled), kLiveEnabled) |
                                    LiveBit(LoadLive(switches.isTwoMic), kLiveTwoMic) |
                                    LiveBit(LoadLive(switches.isEchoCancel), kLiveEchoCancel) |
                                    LiveBit(LoadLive(switches.isNoiseSuppress), kLiveNoiseSuppress));
  s.suppressionMode = block.suppressionMode;
  s.steerAngleNeg = block.activeAngleNeg;
  s.steerAnglePos = block.activeAnglePos;
  return s;
}

}  // namespace

void ConfigureEngineGeometry(EngineFrameState& frame, EngineControl& control) {
  // The spacing comes unchecked from the registry and the device; every delay
  // table is built for 0 to 340 mm, so the geometry uses it within that range.
  const int16_t s = std::clamp<int16_t>(control.micSpacing, 0, kMaxMicSpacing);
  frame.ch0Frame = frame.ch0Buffer;
  frame.ch1Frame = frame.ch1Buffer;
  frame.refFrame = frame.refBuffer;

  control.closePair = s < kClosePairBelow ? 1 : 0;
  control.fineSteering = (s >= kClosePairBelow && s <= kFineSteeringAbove) ? 1 : 0;

  frame.frontEndRate = control.closePair ? kWideRate : kProcessRate;
  frame.frontEndSamples = static_cast<int16_t>(frame.frontEndRate / 100);
  frame.processRate = kProcessRate;
  frame.frameLength = kFrameLength;

  control.echoTail = kEchoTail;
  ZeroFloatVector(control.residualEchoSpectrum, kSpectrumLength);
  control.frameCount = 0;
  control.micCount = frame.micCount;
  control.processRate = kProcessRate;
  control.frameLength = kFrameLength;
  control.frameHop = kFrameLength;
  control.framesPerPass = 1;

  const double k = control.fineSteering ? 16.0 : 1.0;
  const double d = s;
  control.maxDelayNeg = static_cast<int16_t>((-d) / kSoundSpeed * kDelayRate * k);
  control.maxDelayPos = static_cast<int16_t>(d / kSoundSpeed * kDelayRate * k);
  control.steerDelayNeg = SteerDelay(control.steerAngleNeg, -d, k);
  control.steerDelayPos = SteerDelay(control.steerAnglePos, d, k);
}

void SetUpEngine(EngineStorage& storage, EngineParameterBlock& block, EngineSwitchBlock& switches) {
  EngineFrameState& frame = storage.frameState;
  EngineControl& control = storage.control;

  SelectProcessorLevel();

  storage.parameterBlock = &block;
  storage.switchBlock = &switches;
  control.rateConverter = &storage.rateConverter;
  control.noiseSuppressor = &storage.noiseSuppressor;
  control.beamformer = &storage.beamformer;
  control.closePairStage = &storage.closePairStage;
  for (int32_t i = 0; i < 4; ++i)
    storage.rateConverter.resamplers[i] = storage.resamplers[i];

  control.isEnabled = switches.isEnabled;
  control.isNoiseSuppress = switches.isNoiseSuppress;
  control.suppressionMode = block.suppressionMode;
  control.isTwoMic = switches.isTwoMic;
  control.isEchoCancel = switches.isEchoCancel;
  control.isBypass = switches.isBypass;
  control.is448Mode = switches.is448Mode;
  control.micSpacing = block.micSpacing;
  control.steerAngleNeg = block.activeAngleNeg;
  control.steerAnglePos = block.activeAnglePos;
  frame.micCount = block.channelCount;
  StoreLive(control.liveSettings, PackLiveSettings(block, switches));

  SetDenormalsAreZero(1);

  ConfigureEngineGeometry(frame, control);

  ZeroFloatVector(frame.ch0Frame, kFrameLength);
  ZeroFloatVector(frame.dcState0, 2);
  ZeroFloatVector(frame.ch1Frame, kFrameLength);
  ZeroFloatVector(frame.dcState1, 2);
  ZeroFloatVector(frame.refFrame, kFrameLength);

  InitRateConverters(block, frame, storage.rateConverter, control.closePair, control.is448Mode);
  storage.rateConverter.echoReady = 0;
  // The converters read the capture format of each buffer from the driver's
  // snapshot of it, never from the block a configuration thread may rewrite.
  control.liveBlock = &block;
  control.bufferCaptureRate = block.captureFormat.sampleRate;
  control.bufferCaptureFrames = block.captureFormat.framesPerBuffer;
  storage.rateConverter.captureRateRef = &control.bufferCaptureRate;
  storage.rateConverter.captureFramesRef = &control.bufferCaptureFrames;

  InitNoiseSuppressor(storage.noiseSuppressor, control);
  CreateEngineEchoCanceller(control);
  InitBeamformer(storage.beamformer, control);
  InitClosePairStage(storage.closePairStage);
}

bool RunEngineAtLevel(int32_t level) {
  constexpr int32_t kCodeForLevel[] = {0, kTypeSse3, kTypeSsse3};
  if (level < 0 || level > 2) return false;
  if ((level == 1 && HasSse3() == 0) || (level == 2 && HasSsse3() == 0)) return false;
  return SetProcessorLevelFromCode(kCodeForLevel[level]) == 0;
}

void RefreshEngineControl(const EngineParameterBlock& block, const EngineSwitchBlock& switches,
                          EngineControl& control) {
  StoreLive(control.liveSettings, PackLiveSettings(block, switches));
}

LiveSettings PublishedSettings(const EngineControl& control) { return LoadLive(control.liveSettings); }

void PublishCaptureFormat(EngineParameterBlock& block, const StreamFormatRecord& format) {
  const uint32_t sequence = LoadLive(block.captureFormatSequence);
  StoreLive(block.captureFormatSequence, sequence + 1);
  block.captureFormat.waveFormat = format.waveFormat;  // read by configuration threads only
  StoreLive(block.captureFormat.framesPerBuffer, format.framesPerBuffer);
  StoreLive(block.captureFormat.sampleRate, format.sampleRate);
  StoreLive(block.captureFormatSequence, sequence + 2);
}

void ReleaseEngineHeap(EngineStorage& storage) {
  if (LoadLive(storage.engineReady) != 1) return;
  if (storage.control.echoCanceller != nullptr) ReleaseEchoCanceller(storage.control);
  if (storage.noiseSuppressor.fftSpec != nullptr) {
    RealFftFreeSpec(storage.noiseSuppressor.fftSpec);
    storage.noiseSuppressor.fftSpec = nullptr;
  }
}

}  // namespace vl
