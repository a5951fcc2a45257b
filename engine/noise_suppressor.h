// Spectral noise suppressor: removes stationary noise, residual echo and the
// front end's noise reference in 19 bands of a 256-point spectrum, rebuilt by
// overlap-add.
#pragma once

#include <cstdint>

#include "engine/engine_records.h"

namespace vl {

struct RealFftSpec;

constexpr int32_t kNoiseBands = 19;
constexpr int32_t kNoiseFftSize = 256;
constexpr int32_t kNoiseFftOrder = 8;
constexpr int32_t kNoiseHistory = 128;  // holds the 96 overlap samples
constexpr int32_t kLsaGainEntries = 256;
// Work buffer of the tuned transforms (8 bytes per complex point of the
// 128-point half-length FFT), with room to align it to 32 bytes.
constexpr int32_t kNoiseFftWorkBytes = 8 * (kNoiseFftSize / 2) + 32;

// The lowest gain a band may take, by suppression mode, as amplitude ratios.
constexpr float kNoFloor = 1.0f;        // mode 0: 0 dB, nothing is removed
constexpr float kMildFloor = 0.355f;    // mode 1: about -9 dB
constexpr float kStrongFloor = 0.126f;  // mode 2 (and any other): about -18 dB

struct NoiseSuppressorState {
  float preEmphMain{};  // last input of the channel 0 pre-emphasis
  float preEmphRef{};   // last input of the channel 1 pre-emphasis
  float preEmphEcho{};  // last input of the echo-estimate pre-emphasis
  float deEmphMain{};   // last output of the matching de-emphasis filters
  float deEmphRef{};
  float deEmphEcho{};
  float analysisWindow[kNoiseFftSize]{};  // trapezoid: ramps over the 96 overlap points
  float historyMain[kNoiseHistory]{};     // last 96 input samples of each analysed signal
  float historyRef[kNoiseHistory]{};
  float historyEcho[kNoiseHistory]{};
  float synthesisTail[kNoiseHistory]{};     // last 96 samples of the previous inverse transform
  float bandLevelMain[kNoiseBands]{};       // channel 0 band levels, this frame
  float bandLevelSmooth[kNoiseBands]{};     // channel 0 band levels, smoothed
  float bandLevelEcho[kNoiseBands]{};       // residual-echo band levels
  float bandLevelBeamNoise[kNoiseBands]{};  // beam noise reference band levels
  float noiseEstimate[kNoiseBands]{};       // stationary noise per band
  float totalNoise[kNoiseBands]{};          // noise used for the gains
  float cleanLevel[kNoiseBands]{};          // previous frame's band levels after its gains
  float bandGain[kNoiseBands]{};            // gains of the last frame
  float crossWeight{};                      // 2.0, weight of the cross term of a band level
  float xiMin{};                            // 0.0031622, bound of the a-priori ratio
  float xiMax{};                            // 63
  float gammaMax{};                         // 63, bound of the a-posteriori ratio
  float noiseRiseLimit{};                   // 1.002 per frame
  float noiseFallLimit{};                   // 0.995 per frame
  float gainFloor{};                        // kNoFloor, kMildFloor or kStrongFloor by the mode
  RealFftSpec* fftSpec{};                   // 256-point real transform
  int32_t fftStatus{};                      // status of the last transform call
  int16_t bandEdges[kNoiseBands + 1]{};     // first bin of each band; entry 19 closes band 18
  int16_t voiceRun{};                       // consecutive voice frames, at most 6
  int16_t hangoverLeft{};                   // hangover frames left
  int16_t voiceRunTrigger{};                // 6
  int16_t hangoverLength{};                 // 12
  int16_t warmUpCount{};                    // frames counted in the warm-up
  int16_t warmUpFrames{};                   // 20
  int32_t sampleRate{};                     // processRate, 16,000
  int16_t fftSize{};                        // 256
  int16_t fftOrder{};                       // 8
  int16_t hopLength{};                      // frameHop, 160
  int16_t overlapLength{};                  // fftSize - hopLength, 96
  int16_t suppressionMode{};                // copy of the control field
  uint8_t nsIsOn{};                         // isNoiseSuppress AND isEnabled
  uint8_t inWarmUp{};
  uint8_t clipped{};
  uint8_t voiceFrame{};
  uint8_t inHangover{};
  uint8_t updateNoise{};
  float lsaGainTable[kLsaGainEntries]{};  // exp(E1(v)/2) of the log-spectral-amplitude rule
  uint8_t fftWork[kNoiseFftWorkBytes]{};  // preallocated: the transforms never allocate per frame
};

void InitNoiseSuppressor(NoiseSuppressorState& state, EngineControl& control);
void RunNoiseSuppressor(EngineFrameState& frame, NoiseSuppressorState& state, EngineControl& control);

// The 256-point analysis frame of src behind its history, windowed and
// transformed into spectrum (kSpectrumLength floats); returns the transform's
// status, also kept in fftStatus.
int32_t AnalyzeFrameSpectrum(const float* src, float* history, const float* window, float* spectrum, int16_t overlap,
                             int16_t fftSize, NoiseSuppressorState& state);
// level = band levels of spectrum; smoothed follows them.
void SmoothBandEnergies(const float* spectrum, float* level, float* smoothed, const NoiseSuppressorState& state);
// Band level of bins first .. last-1: |re| + |im| + crossWeight |re im| summed.
float SpectrumBandLevel(const float* spectrum, int32_t first, int32_t last, float crossWeight);

}  // namespace vl
