// Beam direction check: on voice frames a 33-tap delay estimator learns to
// predict channel 0 from channel 1, and the position of its largest weight is
// the inter-microphone delay; the normalised cross-correlation of the two
// channels gives a second estimate. Both are compared with the steering window.
#include "engine/direction_check.h"

#include <cmath>

#include "primitives/vector_primitives.h"

namespace vl {
namespace {

constexpr int32_t kSincHalf = kSincTaps / 2;       // 8 values on either side of the peak
constexpr int32_t kFineCurve = 2 * kSincRows + 1;  // peak and 15 sixteenths on either side
constexpr float kPeakStrong = 0.3f;                // refined estimator peak of a clear delay
constexpr float kCorrStrong = 0.65f;               // correlation of a clear delay
constexpr float kPauseFade = 0.9f;                 // estimator weights per non-voice frame

int16_t Bound(int32_t v, int16_t lo, int16_t hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<int16_t>(v);
}

int16_t Absolute(int32_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

}  // namespace

void RefineCorrelationPeak(const float* v, int16_t n, float* peak, int16_t* delay16, const BeamformerState& state) {
  if (n > kDelayTaps) n = kDelayTaps;
  float m = 0.0f;
  int32_t idx = 0;
  MaxWithIndex(v, n, &m, &idx);

  // The interpolation window reads 8 values either side of the peak; near the
  // ends of the vector it reads zeros instead of memory past it.
  float padded[kSincHalf + kDelayTaps + kSincHalf] = {};
  CopyFloatVector(v, padded + kSincHalf, n);
  const float* window = padded + idx;  // v[idx - 8 .. idx + 8]

  float curve[kFineCurve];
  curve[kSincRows] = v[idx];
  for (int32_t i = 1; i <= kSincRows; ++i) {
    DotProduct(window, state.sincNeg[i - 1], kSincTaps, &curve[i - 1]);
    DotProduct(window, state.sincPos[i - 1], kSincTaps, &curve[kSincRows + i]);
  }
  float best = 0.0f;
  int32_t j = 0;
  MaxWithIndex(curve, kFineCurve, &best, &j);
  *peak = best;
  *delay16 = static_cast<int16_t>((((n - 1) / 2 - idx) * 16) - j + kSincRows);
}

void CorrelateChannels(const float* a, const float* b, int16_t n, float* out, int16_t lo, int16_t hi) {
  const int32_t lags = hi - lo;
  const int32_t m = n - lags - 1;
  const float* r = lo < 0 ? a - lo : b + lo;
  const float* s = lo < 0 ? b : a;
  float er = 0.0f;
  DotProduct(r, r, m, &er);
  for (int32_t i = 0; i <= lags; ++i) {
    float rs = 0.0f;
    float ss = 0.0f;
    DotProduct(r, s + i, m, &rs);
    DotProduct(s + i, s + i, m, &ss);
    out[i] = rs / std::sqrt(ss * er);
  }
}

void CheckBeamDirection(EngineFrameState& frame, BeamformerState& state) {
  const bool fine = state.fineSteering != 0;
  int16_t lo = state.maxDelayNeg;
  int16_t hi = state.maxDelayPos;
  if (fine) {
    lo = static_cast<int16_t>(std::floor(static_cast<float>(state.maxDelayNeg) * 0.0625f));
    hi = static_cast<int16_t>(std::ceil(static_cast<float>(state.maxDelayPos) * 0.0625f));
  }
  state.wideOpen =
      (Absolute(state.steerDelayNeg - state.maxDelayNeg) <= 1 && Absolute(state.steerDelayPos - state.maxDelayPos) <= 1)
          ? 1
          : 0;
  state.inBeam = 0;
  state.peakStrong = 0;
  state.corrInBeam = 0;

  float scratch[kFrameLength];
  const int16_t n = state.hopLength;
  NlmsFilter& est = state.stageA;
  if (!state.isVoice) {
    AdaptNlmsBlock(frame.ch0Frame, frame.ch1Frame, scratch, scratch, n, 0, est, 1);
    MultiplyByConstantInPlace(kPauseFade, est.weights, est.taps);
    return;
  }

  AdaptNlmsBlock(frame.ch0Frame, frame.ch1Frame, scratch, scratch, n, 1, est, 1);
  int16_t delay = 0;
  if (fine) {
    float peak = 0.0f;
    int16_t d16 = 0;
    RefineCorrelationPeak(est.weights, est.taps, &peak, &d16, state);
    delay = Bound(d16, state.maxDelayNeg, state.maxDelayPos);
    state.peakStrong = peak >= kPeakStrong ? 1 : 0;
  } else {
    float peak = 0.0f;
    int32_t idx = 0;
    MaxWithIndex(est.weights, est.taps, &peak, &idx);
    delay = Bound((est.taps - 1) / 2 - idx, state.maxDelayNeg, state.maxDelayPos);
  }
  state.inBeam = (state.steerDelayNeg <= delay && delay <= state.steerDelayPos) ? 1 : 0;

  // The lag range follows the largest delays, which InitBeamformer holds to
  // kMaxDelaySamples, so the scratch and the segments always fit.
  float corr[kMaxCorrelationLags];
  CorrelateChannels(frame.ch0Frame, frame.ch1Frame, n, corr, lo, hi);
  float cmax = 0.0f;
  int32_t ci = 0;
  MaxWithIndex(corr, hi - lo + 1, &cmax, &ci);
  state.corrStrong = cmax > kCorrStrong ? 1 : 0;
  const int32_t lag = fine ? (hi - ci) * 16 : hi - ci;
  state.corrInBeam = (state.corrStrong && state.steerDelayNeg < lag && lag < state.steerDelayPos) ? 1 : 0;
}

}  // namespace vl
