// The echo path of a pair of recordings: how long the far end takes to reach
// the microphone, measured by the impulse response's strongest tap, and the
// render lead that places that delay where the capture effect's echo
// canceller can follow it. The capture effect's reference for one buffer is
// the render buffer before it, and the canceller models 160 ms of echo path
// after its reference, so an echo that arrives before the reference (or long
// after it) cannot be cancelled however the recordings sound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/signal_source.h"

namespace vl::host {

constexpr double kEchoPathMinMs = -250.0;    // an echo ahead of the far end: recordings cut apart
constexpr double kEchoPathMaxMs = 1000.0;    // longest echo path looked for
constexpr double kCancellerSpanMs = 160.0;   // echo path the canceller models after its reference
constexpr double kEchoPlacementMs = 20.0;    // where the lead puts the strongest tap within that span
constexpr double kMaxRenderLeadMs = 1000.0;  // --render-lead range, either way

struct EchoPath {
  bool measured = false;  // false: far end silent, or no tap stands out of the estimate
  double delayMs = 0.0;   // strongest tap of the far-end-to-microphone response
  double peakDb = 0.0;    // that tap over the RMS of the whole estimate
};

// Measures the echo path over the few seconds of the far end with the most
// energy (front channels summed, first microphone), both taken to a common
// analysis rate; memory stays a few megabytes whatever the recordings' length.
EchoPath MeasureEchoPath(const SignalSource& farEnd, const SignalSource& mic);

// The render lead (ms, positive: the render effect is handed the far end that
// much ahead of the capture stream) that puts an echo path of `delayMs` at
// kEchoPlacementMs after the reference, when each capture buffer's reference
// is the render buffer of `renderBufferMs` before it.
double RenderLeadFor(double delayMs, double renderBufferMs);

// Where an echo path of `delayMs` lands after the canceller's reference under
// `leadMs`; inside [0, kCancellerSpanMs) it can be followed.
double EchoAfterReferenceMs(double delayMs, double leadMs, double renderBufferMs);

}  // namespace vl::host
