// Close-pair front end for microphones under 45 mm apart: sum and equalised
// difference beams at 48 kHz, a front-source decision from their band
// energies, and both beams decimated into the 16 kHz frames.
#pragma once

#include "engine/beamformer.h"
#include "engine/engine_records.h"

namespace vl {

void RunClosePairStage(EngineFrameState& frame, EngineControl& control);

// The two 128-tap band filters of the front-source test, into the record.
void BuildClosePairFilters(BeamformerState& state);

}  // namespace vl
