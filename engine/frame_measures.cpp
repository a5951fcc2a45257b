// The DC notch and the mean Teager energy of a frame.
#include "engine/frame_measures.h"

#include <cmath>

#include "primitives/vector_primitives.h"

namespace vl {
namespace {

constexpr double kNotchPole = 0.982;          // DC notch pole radius r
constexpr double kNotchZeroTerm = 0.9645508;  // r^2 + 0.7 (1 - r)^2

}  // namespace

void DcNotchFilter(float* samples, int32_t count, float* memory) {
  float m0 = memory[0];
  float m1 = memory[1];
  for (int32_t i = 0; i < count; ++i) {
    const float x = samples[i];
    const float a = x + m0;
    const double y = kNotchPole * a;
    m0 = static_cast<float>(2.0 * (y - x) + m1);
    m1 = static_cast<float>(x - kNotchZeroTerm * a);
    samples[i] = static_cast<float>(y);
  }
  memory[0] = m0;
  memory[1] = m1;
}

float MeanTeagerEnergy(const float* x, int16_t n, uint8_t root) {
  if (n < 3) return 0.0f;
  float square = 0.0f;
  float cross = 0.0f;
  DotProduct(x + 1, x + 1, n - 2, &square);
  DotProduct(x, x + 2, n - 2, &cross);
  const float mean = (square - cross) / static_cast<float>(n - 2);
  return root == 1 ? std::sqrt(mean) : mean;
}

}  // namespace vl
