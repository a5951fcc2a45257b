// The per-buffer driver of the capture engine: level check, conversion to
// 16 kHz, the frame stages, conversion back, clipping and rescaling.
#pragma once

#include <cstdint>

#include "engine/engine_records.h"
#include "engine/frame_measures.h"

namespace vl {

// One buffer. It first takes its snapshot of what the configuration threads
// publish (TakeBufferSnapshot); every step after reads only that.
void ProcessEngineBuffer(EngineFrameState& frame, EngineControl& control);
// The live settings into the refreshed fields of the control record, and the
// block's capture format into the buffer's frame count and rate.
void TakeBufferSnapshot(EngineControl& control);
void CheckInputLevel(EngineControl& control);

// Steps of the echo stage: the microphone and reference frames clipped to
// +-32767 in place and truncated into nearFrame and farFrame; the leak gain
// min(1, 2 x leak) from the canceller's leak estimate.
void PrepareEchoFrames(EngineFrameState& frame, EngineControl& control);
float EchoLeakGain(float leakEstimate);

}  // namespace vl
