// Portable Bartlett (triangular) window applied in place, symmetric from both
// ends with the weight accumulated by repeated addition of the step.
#include "primitives/primitives_l0.h"
#include "primitives/unaligned_access.h"

namespace vl::l0 {
namespace {

inline void Scale(float* p, double w) { StoreFloat(p, static_cast<float>(static_cast<double>(LoadFloat(p)) * w)); }

}  // namespace

PrimitiveStatus BartlettWindowInPlace(float* v, int32_t n) {
  constexpr int32_t kMinLength = 3;  // shorter windows have no interior
  if (v == nullptr) return kStatusNullPointer;
  if (n < kMinLength) return kStatusBadLength;
  StoreFloat(v, 0.0f);
  StoreFloat(v + (n - 1), 0.0f);
  if (n == kMinLength) return kStatusOk;
  const double step = 2.0 / static_cast<double>(n - 1);
  const int32_t half = (n - 1) / 2;
  double w = 0.0;
  for (int32_t i = 1; i < half; ++i) {
    w += step;
    Scale(v + i, w);
    Scale(v + (n - 1 - i), w);
  }
  if (half != n - 1 - half) {
    const double wHalf = static_cast<double>(half) * step;
    Scale(v + half, wHalf);
    Scale(v + (n - 1 - half), wHalf);
  }
  return kStatusOk;
}

}  // namespace vl::l0
