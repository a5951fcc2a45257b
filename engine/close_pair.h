// Close-pair front end for microphones under 45 mm apart: sum and equalised
// difference beams at 48 kHz, a front-source decision from their band
// energies, and both beams decimated into the 16 kHz frames.
#pragma once

#include <cstdint>

#include "engine/engine_records.h"

namespace vl {

constexpr int32_t kBandFilterTaps = 128;  // band filters at 48 kHz
constexpr int32_t kBandHistory = kBandFilterTaps - 1;
constexpr int32_t kBandCount = 4;  // sum low, sum high, difference low, difference high

// The stage's own record. Its field order keeps every array where it sat,
// against 16-byte boundaries, when these fields were part of the
// beamformer's record: the tuned dot products' order of additions depends on
// the alignment of their operands (EngineStorage checks the phases).
struct ClosePairState {
  int16_t warmUpCount{};                              // frames counted, at most 1
  uint8_t inWarmUp{};                                 // this frame is the first one
  uint8_t isActive{};                                 // isTwoMic AND isEnabled, set each frame
  uint8_t inBeam{};                                   // a talker in front of the pair
  float sumBeam[kWideFrameLength]{};                  // 0.5 x (channel 0 + channel 1) at 48 kHz
  float diffBeam[kWideFrameLength]{};                 // equalised difference beam at 48 kHz
  float bandWork[kWideFrameLength]{};                 // filter output of the band being measured
  float lowBandRatio{};                               // sum to difference, low band
  float bandHistory[kBandCount][kBandHistory]{};      // filter history of each band
  float bandLine[kBandHistory + kWideFrameLength]{};  // 127 history samples, then 480 new
  float highBandRatio{};                              // difference to sum, high band
  float frontRatio{};                                 // smoothed front-source ratio
  float integratorState{};                            // last output of the difference-beam integrator
  float lowPassTaps[kBandFilterTaps]{};               // band filter up to 3 kHz
  float bandPassTaps[kBandFilterTaps]{};              // band filter 5 to 16 kHz
  float bandEnergy[kBandCount]{};                     // smoothed band energies
};

// Counters, decision, filter memories and band energies from their start;
// builds the band filters.
void InitClosePairStage(ClosePairState& state);
void RunClosePairStage(EngineFrameState& frame, ClosePairState& state, EngineControl& control);

// The two 128-tap band filters of the front-source test, into the record.
void BuildClosePairFilters(ClosePairState& state);

}  // namespace vl
