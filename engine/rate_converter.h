// Rate conversion between the device rates (44,100, 48,000, 96,000 and
// 192,000 Hz) and the engine's 16 kHz frames, through 48 kHz: a 69-tap
// decimator, polyphase interpolators, plain down-sampling and a natural
// cubic-spline resampler for the 44.1 kHz blocks.
#pragma once

#include <cstdint>

#include "engine/engine_records.h"
#include "engine/rate_filter_tables.h"

namespace vl {

constexpr int32_t kDecimateTaps = 69;                        // 48 to 16 kHz decimator
constexpr int32_t kDecimateHistory = 66 + kWideFrameLength;  // taps - 3 carried samples, then the new block
constexpr int32_t kInterp16kRowTaps = 23;                    // three rows of the 69-tap table
constexpr int32_t kInterp24Taps = 24;                        // 48 to 96 kHz, two rows of 12
constexpr int32_t kInterp48Taps = 48;                        // 48 to 192 kHz, four rows of 12
constexpr int32_t kInterpWideRowTaps = 12;
constexpr int32_t kUpHistory16k = kInterp16kRowTaps - 1 + kFrameLength;        // 182
constexpr int32_t kUpHistoryWide = kInterpWideRowTaps - 1 + kWideFrameLength;  // 491

constexpr int32_t kSplineGuard = 4;       // guard points before input point 0
constexpr int32_t kSplineCarried = 5;     // points 0..4 carried from the previous run
constexpr int32_t kSplineMaxShort = 448;  // largest 44.1 kHz block (448-frame mode)
// Points -4 .. resInCount + 4 of the 48 to 44.1 kHz solve: 480 + 9.
constexpr int32_t kSplinePoints = kSplineGuard + kSplineCarried + kWideFrameLength;
constexpr int32_t kSplineBufferB = kSplineGuard + kSplineCarried + kSplineMaxShort;  // 457

struct SplineResampler {
  float* resIn{};                          // input point 0; points -4..-1 are guards
  float* resOut{};                         // output block
  float resPositions[kWideFrameLength]{};  // position of each output on the input axis
  float resBufferA[kSplinePoints]{};       // input in direction 1 (4 + 5 + 480), output in direction 2
  float resBufferB[kSplineBufferB]{};      // output in direction 1, input in direction 2 (4 + 5 + 448)
  int16_t resOutCount{};                   // outputs per run: 441 or 448 (dir 1), 480 (dir 2)
  int16_t resInCount{};                    // inputs per run: 480 (dir 1), 441 or 448 (dir 2)
  int16_t resDirection{};                  // 1: 48 to 44.1 kHz; 2: 44.1 to 48 kHz
  float resSecondDeriv[kSplinePoints]{};   // second derivatives at points -4 .. resInCount + 4
  float resElim[kSplinePoints]{};          // forward-elimination terms at the same points
};

// Which resampler of RateConverterState::resamplers serves which stream.
constexpr int32_t kResamplerChannel0 = 0;
constexpr int32_t kResamplerChannel1 = 1;
constexpr int32_t kResamplerReference = 2;
constexpr int32_t kResamplerOutput = 3;
constexpr int32_t kReferenceHistory = 2;  // decimatorHistory row of the reference

struct RateConverterState {
  uint8_t echoReady{};                            // echo canceller set up for the current run of valid references
  int16_t convChannelCount{};                     // microphone channels to convert
  uint8_t convClosePair{};                        // channels stop at 48 kHz for the close-pair stage
  float* blockChannel[2]{};                       // parameter block channel0, channel1
  const int32_t* captureRateRef{};                // live capture sampleRate
  const int32_t* captureFramesRef{};              // live capture framesPerBuffer
  float* blockReference{};                        // parameter block reference
  const int32_t* renderRateRef{};                 // live render sampleRate
  const int32_t* renderFramesRef{};               // live render framesPerBuffer
  const uint8_t* referenceValidRef{};             // parameter block referenceValid
  float* wideChannel[2]{};                        // frame state wideBuffer rows
  float* wideReference{};                         // frame state wideRefBuffer
  float* frameChannel[2]{};                       // 16 kHz channel frames (close-pair decimation targets)
  float* frameReference{};                        // 16 kHz reference frame
  float decimatorHistory[3][kDecimateHistory]{};  // channel 0, channel 1, reference
  float upHistory16k[kUpHistory16k]{};            // 16 to 48 kHz interpolation of channel 0
  const float* upRows[4]{};                       // 12-tap rows of the 96 or 192 kHz interpolation
  SplineResampler* resamplers[4]{};               // channel 0, channel 1, reference, output
  float upHistory96k[kUpHistoryWide]{};           // 48 to 96 kHz interpolation
  float upHistory192k[kUpHistoryWide]{};          // 48 to 192 kHz interpolation
  // Latched at set-up: the converters only take the paths that were set up.
  int32_t convCaptureRate{};     // capture rate the converters were set up for
  int32_t convCaptureFrames{};   // capture frames per buffer at set-up
  uint8_t convIs448Mode{};       // 448-frame mode at set-up (the reference resampler needs it)
  uint8_t refResamplerReady{};   // the reference resampler is set up for 44.1 kHz input
  uint8_t referenceConverted{};  // this buffer's reference reached refFrame
};

void InitRateConverters(EngineParameterBlock& block, EngineFrameState& frame, RateConverterState& conv,
                        uint8_t closePair, uint8_t is448Mode);
bool ConvertInputRate(EngineFrameState& frame, RateConverterState& conv);
void ConvertOutputRate(EngineFrameState& frame, RateConverterState& conv);

// True when the live capture format is the one the converters were set up for.
bool CaptureFormatMatches(const RateConverterState& conv);

bool DecimateByThree(const float* src, int32_t len, float* dst, float* history, int32_t factor, const float* taps,
                     int32_t tapCount);
bool InterpolatePolyphase(const float* src, int32_t n, float* dst, float* history, int16_t factor,
                          const float* const* rows, int16_t tapsPerRow);

void InitSplineResampler(SplineResampler& res, int16_t direction, uint8_t is448Mode);
void RunSplineResampler(SplineResampler& res);

}  // namespace vl
