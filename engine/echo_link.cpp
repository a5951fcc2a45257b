// The driver's link to the echo canceller. The canceller is made once at
// set-up, so a run of reference buffers only brings it back to its start
// state: nothing on the real-time path allocates.
#include "engine/echo_link.h"

#include "engine/echo/echo_canceller.h"

namespace vl {

void CreateEngineEchoCanceller(EngineControl& control) {
  if (control.echoCanceller == nullptr)
    control.echoCanceller = CreateEchoCanceller(kFrameLength, control.echoTail, 1, 1);
}

bool StartEchoCanceller(EngineControl& control) {
  if (control.echoCanceller == nullptr) return false;
  ResetEchoCanceller(control.echoCanceller);
  SetEchoCancellerRate(control.echoCanceller, control.processRate);
  return true;
}

float RunEchoCanceller(EngineControl& control) {
  float leak = 0.0f;
  CancelEcho(control.echoCanceller, control.nearFrame, control.farFrame, control.echoOutFrame, &leak);
  return leak;
}

void ReleaseEchoCanceller(EngineControl& control) {
  DestroyEchoCanceller(control.echoCanceller);
  control.echoCanceller = nullptr;
}

}  // namespace vl
