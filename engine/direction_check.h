// Beam direction check: whether the talker lies inside the steering window,
// from an adaptive delay estimator and the channels' cross-correlation.
#pragma once

#include <cstdint>

#include "engine/beamformer.h"

namespace vl {

void CheckBeamDirection(EngineFrameState& frame, BeamformerState& state);
void RefineCorrelationPeak(const float* v, int16_t n, float* peak, int16_t* delay16, const BeamformerState& state);
void CorrelateChannels(const float* a, const float* b, int16_t n, float* out, int16_t lo, int16_t hi);

}  // namespace vl
