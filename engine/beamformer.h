// Two-microphone adaptive beamformer: fixed beam and blocked signal from an
// aligning filter, an adaptive noise canceller on the beam, and an output mix
// driven by their energy ratio.
#pragma once

#include <cstdint>

#include "engine/engine_records.h"

namespace vl {

constexpr int32_t kSincRows = 15;           // fractional delays 1/16 .. 15/16
constexpr int32_t kSincTaps = 17;           // interpolation window centred on tap 8
constexpr int32_t kDelayTaps = 33;          // delay estimator and blocking stage
constexpr int32_t kDelayDesired = 176;      // 160 + 16
constexpr int32_t kDelayInput = 192;        // 160 + 32
constexpr int32_t kCancellerTaps = 128;     // noise canceller
constexpr int32_t kCancellerDesired = 223;  // 160 + 63
constexpr int32_t kCancellerInput = 287;    // 160 + 127

// Spacing the delay tables are built for: at 340 mm a sound from the side
// reaches the far microphone 16 samples late at 16 kHz, the reach of the
// 33-tap delay estimator. Wider settings are clamped to it.
constexpr int16_t kMaxMicSpacing = 340;                                       // mm
constexpr int16_t kMaxDelaySamples = kMaxMicSpacing * kProcessRate / 340000;  // 16 samples at 16 kHz
constexpr int32_t kMaxCorrelationLags = 2 * kMaxDelaySamples + 1;             // lags -16 .. 16

struct VadTracker {
  int16_t voiceRun{};      // consecutive voice frames, at most 160
  float energy{};          // this frame
  float noiseFloor{};      // 1.0 at set-up
  float speechLevel{};     // 1.0 at set-up
  float voiceThreshold{};  // 1.5 at set-up
};

struct NlmsFilter {
  int16_t kind{};            // 0 delay estimator, 1 blocking stage, 2 noise canceller
  int16_t stepResetCount{};  // idle frames toward the step reset
  int16_t idleCount{};       // frames without adaptation (weight leak)
  int16_t blockLength{};     // samples per block
  int16_t taps{};
  int16_t inputLength{};    // taps - 1 + block
  int16_t desiredLength{};  // block + delay of the pass-through tap
  float step{};
  float inputPower{};
  float errorPower{};
  float inputRate{};
  float errorRate{};
  float inputWeight{};
  float errorWeight{};
  float* desiredLine{};  // desiredLength floats in the BeamformerState
  float* inputLine{};    // inputLength floats in the BeamformerState
  float* weights{};      // taps floats in the BeamformerState
};

struct BeamformerState {
  float levelMain{};                      // smoothed mean absolute level of channel 0
  float levelRef{};                       // smoothed mean absolute level of channel 1 after its gain
  float gainRef{};                        // gain applied to channel 1, 0.5 .. 2
  float preEmph0{};                       // last input of the channel 0 pre-emphasis
  float preEmph1{};                       // last input of the channel 1 pre-emphasis
  float deEmph0{};                        // last output of the channel 0 de-emphasis
  float deEmph1{};                        // last output of the channel 1 de-emphasis
  float noiseOut[192]{};                  // noise-canceller output of this frame (first 160 used)
  float teagerRatio{};                    // Teager energy of the fixed beam over the blocked signal
  float sincNeg[kSincRows][kSincTaps]{};  // fractional delays -15/16 .. -1/16
  float sincPos[kSincRows][kSincTaps]{};  // fractional delays 1/16 .. 15/16
  VadTracker vad{};
  uint8_t isVoice{};     // this frame is voice
  NlmsFilter stageA{};   // delay estimator
  NlmsFilter stageB{};   // blocking stage
  NlmsFilter stageC{};   // noise canceller
  float outNoiseGain{};  // output mix gains of this frame
  float outCleanGain{};
  float outBeamGain{};
  float noiseGainTrack[3]{};  // smoothed mix targets, one per adaptation state
  float cleanGainTrack[3]{};
  float beamGainTrack[3]{};
  int16_t steerDelayNeg{};  // copies of the control delays (samples, or sixteenths)
  int16_t steerDelayPos{};
  int16_t maxDelayNeg{};
  int16_t maxDelayPos{};
  int16_t warmUpCount{};   // frames counted
  int16_t warmUpFrames{};  // 20
  int32_t sampleRate{};    // processRate, 16,000
  int16_t micCount{};
  int16_t hopLength{};     // frameHop, 160
  uint8_t isActive{};      // isTwoMic AND isEnabled, set each frame
  uint8_t inWarmUp{};      // this frame belongs to the warm-up
  uint8_t fineSteering{};  // copy of the control field
  uint8_t closePair{};     // copy of the control field
  // isActive and inBeam carry the close-pair stage's decisions too when it
  // is the front end: the noise suppressor reads them here.
  uint8_t clipped{};         // copy of clipFlag
  uint8_t wideOpen{};        // steering window spans the whole delay range
  uint8_t inBeam{};          // talker inside the steering window
  uint8_t corrStrong{};      // cross-correlation peak above 0.65
  uint8_t corrInBeam{};      // correlation lag inside the window
  uint8_t peakStrong{};      // refined estimator peak at least 0.3
  uint8_t adaptBlocking{};   // blocking stage adapts on this frame
  uint8_t adaptCanceller{};  // noise canceller adapts on this frame
  uint8_t lowRatio{};        // teagerRatio below 1.5
  // Lines and weights of the three adaptive filters.
  float stageADesired[kDelayDesired]{};
  float stageAInput[kDelayInput]{};
  float stageAWeights[kDelayTaps]{};
  float stageBDesired[kDelayDesired]{};
  float stageBInput[kDelayInput]{};
  float stageBWeights[kDelayTaps]{};
  float stageCDesired[kCancellerDesired]{};
  float stageCInput[kCancellerInput]{};
  float stageCWeights[kCancellerTaps]{};
};

void InitBeamformer(BeamformerState& state, EngineControl& control);
void RunBeamformer(EngineFrameState& frame, BeamformerState& state, EngineControl& control);

// One block of a normalised-LMS filter; out and error receive n floats each.
void AdaptNlmsBlock(const float* desired, const float* input, float* out, float* error, int16_t n, uint8_t adapt,
                    NlmsFilter& filter, uint8_t fullStep);

// The frame steps of RunBeamformer, in the order it runs them.
void TrackNoiseFloor(BeamformerState& state, VadTracker& vad);
void CalibrateChannelGain(EngineFrameState& frame, BeamformerState& state);
void RunBlockingStage(EngineFrameState& frame, BeamformerState& state);
void DecideNoiseAdaptation(EngineFrameState& frame, BeamformerState& state);
void RunNoiseCancellerStage(EngineFrameState& frame, BeamformerState& state);
void MixBeamOutput(EngineFrameState& frame, BeamformerState& state);
// k: 0 nothing adapts, 1 the blocking stage adapts, 2 the canceller adapts.
void SmoothMixGains(float target, BeamformerState& state, int32_t k);

}  // namespace vl
