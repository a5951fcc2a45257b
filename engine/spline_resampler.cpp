// Natural cubic-spline resampler between 48 kHz and 44.1 kHz blocks: one
// tridiagonal solve per 10 ms block, nine points carried between blocks, so
// the last four points of a block are evaluated in the next one.
#include <cmath>

#include "engine/rate_converter.h"
#include "primitives/vector_primitives.h"

namespace vl {

void InitSplineResampler(SplineResampler& res, int16_t direction, uint8_t is448Mode) {
  ZeroFloatVector(res.resElim, kSplinePoints);
  ZeroFloatVector(res.resSecondDeriv, kSplinePoints);
  ZeroFloatVector(res.resBufferA, kSplinePoints);
  ZeroFloatVector(res.resBufferB, kSplineBufferB);

  const int16_t shortCount = is448Mode == 1 ? 448 : 441;
  if (direction == 1) {
    res.resIn = res.resBufferA;
    res.resOut = res.resBufferB;
    res.resOutCount = shortCount;
    res.resInCount = kWideFrameLength;
  } else {
    res.resIn = res.resBufferB;
    res.resOut = res.resBufferA;
    res.resOutCount = kWideFrameLength;
    res.resInCount = shortCount;
  }
  res.resDirection = direction == 1 ? 1 : 2;

  const float outCount = static_cast<float>(res.resOutCount);
  for (int32_t i = 0; i < res.resOutCount; ++i)
    res.resPositions[i] = static_cast<float>(res.resInCount * (i + 1)) / outCount;

  res.resIn += kSplineGuard;
}

void RunSplineResampler(SplineResampler& res) {
  if (res.resIn == nullptr || res.resOut == nullptr) return;
  const int32_t inCount = res.resInCount;
  const int32_t last = inCount + kSplineCarried - 1;  // point P, the newest input sample
  const float* y = res.resIn;                         // indexed by point, -4 .. P
  float* m = res.resSecondDeriv + kSplineGuard;
  float* u = res.resElim + kSplineGuard;

  // Natural spline with unit spacing: forward elimination, then back substitution.
  m[-4] = 0.0f;
  u[-4] = 0.0f;
  for (int32_t k = -3; k < last; ++k) {
    const float p = 0.5f * m[k - 1] + 2.0f;
    m[k] = -0.5f / p;
    u[k] = (3.0f * (y[k + 1] - 2.0f * y[k] + y[k - 1]) - 0.5f * u[k - 1]) / p;
  }
  m[last] = 0.0f;
  for (int32_t k = last - 1; k >= -3; --k)
    m[k] = m[k] * m[k + 1] + u[k];

  for (int32_t i = 0; i < res.resOutCount; ++i) {
    const float x = res.resPositions[i];
    const float hiF = std::ceil(x);
    const float loF = std::floor(x);
    const int32_t hi = static_cast<int32_t>(hiF);
    const int32_t lo = static_cast<int32_t>(loF);
    const float a = hiF - x;
    const float b = x - loF;
    if (a == 0.0f && b == 0.0f) {
      res.resOut[i] = y[hi];
    } else {
      res.resOut[i] = ((b * b * b - b) * m[hi] + (a * a * a - a) * m[lo]) / 6.0f + (a * y[lo] + b * y[hi]);
    }
  }

  // The last nine points become the next run's points -4 .. 4.
  MoveElements32(res.resIn + inCount - kSplineGuard, res.resIn - kSplineGuard, kSplineGuard + kSplineCarried);
}

}  // namespace vl
