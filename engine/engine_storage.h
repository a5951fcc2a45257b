// The part of the capture-side object that holds one engine. Every member
// starts zeroed; the host adapter points it at its blocks and resamplers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/beamformer.h"
#include "engine/close_pair.h"
#include "engine/engine_records.h"
#include "engine/noise_suppressor.h"
#include "engine/rate_converter.h"

namespace vl {

struct EngineStorage {
  EngineParameterBlock* parameterBlock{};
  EngineSwitchBlock* switchBlock{};
  EngineFrameState frameState{};
  EngineControl control{};
  NoiseSuppressorState noiseSuppressor{};
  RateConverterState rateConverter{};
  BeamformerState beamformer{};
  SplineResampler* resamplers[4]{};  // channel 0, channel 1, reference, output; owned by the host adapter
  int32_t engineReady{};             // 1 once SetUpEngine has run
  ClosePairState closePairStage{};
};

// The close-pair arrays keep the 16-byte phase they have always had within
// the storage (see ClosePairState).
constexpr size_t ClosePairPhase(size_t field) { return (offsetof(EngineStorage, closePairStage) + field) % 16; }
static_assert(ClosePairPhase(offsetof(ClosePairState, sumBeam)) == 12);
static_assert(ClosePairPhase(offsetof(ClosePairState, diffBeam)) == 12);
static_assert(ClosePairPhase(offsetof(ClosePairState, bandWork)) == 12);
static_assert(ClosePairPhase(offsetof(ClosePairState, bandHistory)) == 0);
static_assert(ClosePairPhase(offsetof(ClosePairState, bandLine)) == 0);
static_assert(ClosePairPhase(offsetof(ClosePairState, lowPassTaps)) == 8);
static_assert(ClosePairPhase(offsetof(ClosePairState, bandPassTaps)) == 8);

// One-time set-up from the settings and the capture format in the blocks.
void SetUpEngine(EngineStorage& storage, EngineParameterBlock& block, EngineSwitchBlock& switches);
// A later settings read on a running engine: publishes the live fields (the
// four switches, both steering angles, the suppression mode) from the blocks
// as one word, which the engine takes at its next buffer. Everything set-up
// fixed (bypass, 448-frame mode, spacing, rates) stays.
void RefreshEngineControl(const EngineParameterBlock& block, const EngineSwitchBlock& switches, EngineControl& control);
// The settings a running engine uses, as the last set-up or refresh published them.
LiveSettings PublishedSettings(const EngineControl& control);
// Writes a capture format into the block while the engine may be reading it:
// the frame count and the rate as one sequence-counted pair. Callers that may
// run at once hold one lock around it (the engine only reads the pair).
void PublishCaptureFormat(EngineParameterBlock& block, const StreamFormatRecord& format);
// Releases the engine's heap parts (echo canceller, noise-suppressor
// transform) once the engine was set up; what the object's destructor runs.
void ReleaseEngineHeap(EngineStorage& storage);
// Processing geometry from the spacing and the beam angles.
void ConfigureEngineGeometry(EngineFrameState& frame, EngineControl& control);
// Runs every later buffer at processor level 0, 1 or 2 instead of the one
// set-up chose for this processor. The level is the process-wide one every
// primitive reads, so it holds for every engine in the process until the next
// set-up. False, with nothing changed, for another level or one whose
// instructions this processor lacks. For benchmarks and tests.
bool RunEngineAtLevel(int32_t level);

}  // namespace vl
