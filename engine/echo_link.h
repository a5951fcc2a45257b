// The driver's link to the echo canceller: start (create or reset, then the
// rate set-up) and one frame. Kept apart so the canceller is wired in here.
#pragma once

#include "engine/engine_records.h"

namespace vl {

// Makes the canceller for the engine's echo tail, once; echoCanceller stays
// null when it cannot be made, and the engine then runs without it.
void CreateEngineEchoCanceller(EngineControl& control);
// Brings the canceller to its start state and sets its rate parameters from
// processRate, at the first buffer of a run of references. False when no
// canceller exists.
bool StartEchoCanceller(EngineControl& control);
// Cancels the echo of farFrame in nearFrame into echoOutFrame; returns the
// leak estimate. Only called while echoCanceller is not null.
float RunEchoCanceller(EngineControl& control);
// Frees the canceller, if any, and clears echoCanceller.
void ReleaseEchoCanceller(EngineControl& control);

}  // namespace vl
