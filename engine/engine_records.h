// The records through which the host adapter and the capture engine meet, the
// engine's per-frame working record and its control record. Every field starts
// zeroed, so storage made with `new` or as a member is zeroed as well.
#pragma once

#include <cstdint>

#include "engine/live_value.h"
#include "engine/stream_format.h"

namespace vl {

struct EchoCancellerState;
struct NoiseSuppressorState;
struct BeamformerState;
struct ClosePairState;
struct RateConverterState;

constexpr int32_t kMaxBufferFrames = 1920;  // 10 ms at 192,000 Hz, the largest buffer
constexpr int32_t kProcessRate = 16000;     // rate of every frame stage
constexpr int32_t kFrameLength = 160;       // 10 ms at 16 kHz
constexpr int32_t kWideRate = 48000;        // rate of the close-pair stage and of every converter
constexpr int32_t kWideFrameLength = 480;   // 10 ms at 48 kHz
constexpr int32_t kSpectrumLength = 258;    // packed 256-point real spectrum: 129 complex bins
constexpr int16_t kEchoTail = 2560;         // echo path modelled: 160 ms at 16 kHz

struct EngineParameterBlock {
  int16_t channelCount{};               // engine channels, 1 or 2
  int16_t suppressionMode{};            // 0 off, 1 mild, 2 strong
  StreamFormatRecord captureFormat{};   // microphone stream
  int16_t narrowAngle{};                // degrees
  int16_t wideAngle{};                  // degrees
  int16_t micSpacing{};                 // mm
  int16_t activeAngleNeg{};             // degrees, negative-delay beam edge
  int16_t activeAnglePos{};             // degrees, positive-delay beam edge
  StreamFormatRecord renderFormat{};    // far-end reference stream
  float channel0[kMaxBufferFrames]{};   // full scale at the device rate; on return the processed output
  float channel1[kMaxBufferFrames]{};   // full scale; on return the input clipped to +-32767/32768
  float reference[kMaxBufferFrames]{};  // full scale at the render rate; scaled in place by the engine
  uint8_t referenceValid{};             // reference holds this buffer's far-end block
  int16_t osMajorVersion{};             // operating-system major version
  int16_t osMinorVersion{};             // operating-system minor version
  // Odd while a configuration thread rewrites captureFormat, counted up by two
  // per rewrite: the driver takes the frame count and the rate only as a pair
  // from one rewrite. Last, so the arrays above keep their place.
  uint32_t captureFormatSequence{};
};

struct EngineSwitchBlock {
  uint8_t isEnabled{};        // switch 0: engine processing enabled
  uint8_t isTwoMic{};         // switch 1: two microphones in use
  uint8_t isEchoCancel{};     // switch 2: echo canceller on
  uint8_t isNoiseSuppress{};  // switch 3: noise suppressor on
  uint8_t isBypass{};         // switch 4: skip the frame stages
  uint8_t is448Mode{};        // switch 5: 448-frame buffers at 44,100 Hz
};

struct EngineFrameState {
  float* ch0Frame{};                        // current 16 kHz frame of channel 0 (beam output after the front end)
  float* ch1Frame{};                        // current 16 kHz frame of channel 1 (noise reference after the front end)
  float dcState0[2]{};                      // DC notch memory of channel 0
  float dcState1[2]{};                      // DC notch memory of channel 1
  float ch0Buffer[kFrameLength]{};          // channel 0 at 16 kHz
  float ch1Buffer[kFrameLength]{};          // channel 1 at 16 kHz
  float wideBuffer[2][kWideFrameLength]{};  // both channels at 48 kHz
  float* refFrame{};                        // current 16 kHz reference; after the canceller the echo estimate
  float refBuffer[kFrameLength]{};          // reference at 16 kHz
  float wideRefBuffer[kWideFrameLength]{};  // reference at 48 kHz
  int32_t frontEndRate{};                   // 16,000 (beamformer) or 48,000 (close-pair stage)
  int16_t frontEndSamples{};                // samples per 10 ms at frontEndRate: 160 or 480
  int32_t processRate{};                    // 16,000
  int16_t frameLength{};                    // 160
  int16_t micCount{};                       // microphones, from channelCount
};

// The fields of EngineControl marked "refreshed" change on a running engine:
// a refresh publishes them in liveSettings, and the driver copies that word
// into them at the start of each buffer, so every stage of one buffer reads
// one set of values, written by the real-time thread itself.
struct EngineControl {
  uint8_t isBypass{};         // copy of switch 4, set-up only
  uint8_t isEnabled{};        // copy of switch 0, refreshed
  uint8_t isTwoMic{};         // copy of switch 1, refreshed
  uint8_t isEchoCancel{};     // copy of switch 2, refreshed
  uint8_t isNoiseSuppress{};  // copy of switch 3, refreshed
  uint8_t is448Mode{};        // copy of switch 5, set-up only
  int16_t micSpacing{};       // mm
  int16_t steerAngleNeg{};    // degrees, refreshed
  int16_t steerAnglePos{};    // degrees, refreshed
  int16_t suppressionMode{};  // refreshed
  uint8_t clipFlag{};         // a peak of this buffer reached 32,000
  uint8_t fineSteering{};     // 45 <= spacing <= 100 mm: delays count sixteenths of a sample
  uint8_t closePair{};        // spacing < 45 mm: close-pair stage instead of the beamformer
  int16_t micCount{};         // microphones
  int32_t processRate{};      // 16,000
  int16_t frameLength{};      // 160
  int16_t frameHop{};         // samples the driver advances per frame, 160
  int16_t framesPerPass{};    // frames per buffer, 1
  int16_t maxDelayNeg{};      // largest delay toward the negative side (samples, or sixteenths)
  int16_t maxDelayPos{};      // largest delay toward the positive side
  int16_t steerDelayNeg{};    // negative beam edge; the beamformer recomputes it every frame
  int16_t steerDelayPos{};    // positive beam edge; the beamformer recomputes it every frame
  int32_t frameCount{};       // frames processed since set-up
  NoiseSuppressorState* noiseSuppressor{};
  BeamformerState* beamformer{};
  int16_t echoTail{};    // echo-canceller filter length, samples at 16 kHz
  float echoLeakGain{};  // min(1, 2 x leak estimate) of this frame, 0 when the canceller did not run
  float residualEchoSpectrum[kSpectrumLength]{};  // residual-echo spectrum kept by the noise suppressor
  EchoCancellerState* echoCanceller{};            // null until the reference first arrives
  int16_t nearFrame[kFrameLength]{};              // microphone frame handed to the canceller
  int16_t farFrame[kFrameLength]{};               // reference frame handed to the canceller
  int16_t echoOutFrame[kFrameLength]{};           // echo-cancelled frame from the canceller
  uint8_t echoActive{};                           // the canceller runs on this frame
  RateConverterState* rateConverter{};
  ClosePairState* closePairStage{};
  // What the configuration threads hand the running engine, and this buffer's
  // snapshot of it. With closePairStage these fields keep the record a whole
  // number of 16-byte units longer than without them, so the records after it
  // in EngineStorage keep their arrays' phase against 16-byte boundaries, on
  // which the tuned reductions' order depends.
  LiveSettings liveSettings{};              // published by set-up and every refresh
  const EngineParameterBlock* liveBlock{};  // its captureFormat, read once per buffer
  int32_t bufferCaptureRate{};              // this buffer's capture sampleRate
  int32_t bufferCaptureFrames{};            // this buffer's capture framesPerBuffer
};

}  // namespace vl
