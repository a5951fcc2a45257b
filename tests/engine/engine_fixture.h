// A whole engine as the host adapter holds one: the storage, the parameter
// and switch blocks and the four resamplers, all zeroed on creation. It sets
// the formats, sets the engine up and runs buffers in full scale. Header only,
// free of the test framework, so benchmarks use it as well.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine_driver.h"
#include "engine/engine_storage.h"

namespace vl::test {

struct EngineSettings {
  int32_t captureRate = 48000;
  uint8_t is448Mode = 0;
  int16_t channelCount = 2;
  int16_t micSpacing = 50;  // mm
  int16_t angleNeg = 20;    // degrees
  int16_t anglePos = 20;    // degrees
  int16_t suppressionMode = 1;
  uint8_t isEnabled = 1;
  uint8_t isTwoMic = 1;
  uint8_t isEchoCancel = 1;
  uint8_t isNoiseSuppress = 1;
  uint8_t isBypass = 0;
};

// Frames in one 10 ms buffer as the host adapter counts them.
inline int32_t FramesPerBuffer(int32_t rate, uint8_t is448Mode) {
  return rate == 44100 && is448Mode == 1 ? 448 : rate / 100;
}

class EngineFixture {
 public:
  EngineFixture()
      : storage_(std::make_unique<EngineStorage>()),
        block_(std::make_unique<EngineParameterBlock>()),
        switches_(std::make_unique<EngineSwitchBlock>()) {
    for (int32_t i = 0; i < 4; ++i) {
      resamplers_[i] = std::make_unique<SplineResampler>();
      storage_->resamplers[i] = resamplers_[i].get();
    }
    storage_->parameterBlock = block_.get();
    storage_->switchBlock = switches_.get();
  }
  ~EngineFixture() { ReleaseEngineHeap(*storage_); }
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  // Writes the settings and the capture format, then sets the engine up.
  void SetUp(const EngineSettings& s) {
    settings_ = s;
    EngineParameterBlock& b = *block_;
    b.channelCount = s.channelCount;
    b.suppressionMode = s.suppressionMode;
    b.micSpacing = s.micSpacing;
    b.narrowAngle = s.angleNeg;
    b.wideAngle = s.anglePos;
    b.activeAngleNeg = s.angleNeg;
    b.activeAnglePos = s.anglePos;
    SetCaptureFormat(s.captureRate, FramesPerBuffer(s.captureRate, s.is448Mode));
    SetRenderFormat(48000, 480);
    EngineSwitchBlock& w = *switches_;
    w.isEnabled = s.isEnabled;
    w.isTwoMic = s.isTwoMic;
    w.isEchoCancel = s.isEchoCancel;
    w.isNoiseSuppress = s.isNoiseSuppress;
    w.isBypass = s.isBypass;
    w.is448Mode = s.is448Mode;
    SetUpEngine(*storage_, b, w);
    storage_->engineReady = 1;
  }

  void SetCaptureFormat(int32_t rate, int32_t frames) {
    block_->captureFormat.sampleRate = rate;
    block_->captureFormat.framesPerBuffer = frames;
    block_->captureFormat.waveFormat.samplesPerSec = static_cast<uint32_t>(rate);
  }

  void SetRenderFormat(int32_t rate, int32_t frames) {
    block_->renderFormat.sampleRate = rate;
    block_->renderFormat.framesPerBuffer = frames;
    block_->renderFormat.waveFormat.samplesPerSec = static_cast<uint32_t>(rate);
  }

  // One buffer: copies the channels (and the reference when given) into the
  // block, runs the engine and copies the channels out (outputs may be null).
  void RunBuffer(const float* ch0, const float* ch1, const float* reference, float* out0, float* out1) {
    EngineParameterBlock& b = *block_;
    const int32_t n = b.captureFormat.framesPerBuffer;
    for (int32_t i = 0; i < n && i < kMaxBufferFrames; ++i) {
      b.channel0[i] = ch0[i];
      b.channel1[i] = ch1 != nullptr ? ch1[i] : ch0[i];
    }
    b.referenceValid = reference != nullptr ? 1 : 0;
    const int32_t r = b.renderFormat.framesPerBuffer;
    for (int32_t i = 0; i < kMaxBufferFrames; ++i)
      b.reference[i] = (reference != nullptr && i < r) ? reference[i] : 0.0f;
    ProcessEngineBuffer(storage_->frameState, storage_->control);
    for (int32_t i = 0; i < n && i < kMaxBufferFrames; ++i) {
      if (out0 != nullptr) out0[i] = b.channel0[i];
      if (out1 != nullptr) out1[i] = b.channel1[i];
    }
  }

  // Runs the engine on the block as it stands.
  void Process() { ProcessEngineBuffer(storage_->frameState, storage_->control); }

  int32_t Frames() const { return block_->captureFormat.framesPerBuffer; }
  EngineStorage& Storage() { return *storage_; }
  EngineParameterBlock& Block() { return *block_; }
  EngineSwitchBlock& Switches() { return *switches_; }
  EngineFrameState& Frame() { return storage_->frameState; }
  EngineControl& Control() { return storage_->control; }
  BeamformerState& Bf() { return storage_->beamformer; }
  NoiseSuppressorState& Ns() { return storage_->noiseSuppressor; }
  RateConverterState& Converter() { return storage_->rateConverter; }
  SplineResampler& Resampler(int32_t i) { return *resamplers_[i]; }
  const EngineSettings& Settings() const { return settings_; }

 private:
  std::unique_ptr<EngineStorage> storage_;
  std::unique_ptr<EngineParameterBlock> block_;
  std::unique_ptr<EngineSwitchBlock> switches_;
  std::unique_ptr<SplineResampler> resamplers_[4];
  EngineSettings settings_{};
};

}  // namespace vl::test
