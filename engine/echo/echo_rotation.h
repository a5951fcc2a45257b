// Rotations shared by the echo transform's odd-radix passes.
#pragma once

#include <cmath>
#include <cstdint>

namespace vl::echo_rotation {

constexpr float kTwoPi = 6.28318548f;  // 2 pi in single precision, as the twiddles use it

// cos and sin of 2 pi / ip, the step of the odd-radix butterflies.
inline void RadixRotation(int32_t ip, float* c, float* s) {
  const float arg = kTwoPi / static_cast<float>(ip);
  *c = static_cast<float>(std::cos(static_cast<double>(arg)));
  *s = static_cast<float>(std::sin(static_cast<double>(arg)));
}

// (c, s) turned on by the angle whose cosine and sine are (rc, rs): the
// recurrence that steps the odd-radix rotations.
inline void RotateBy(float rc, float rs, float* c, float* s) {
  const float nc = rc * *c - rs * *s;
  *s = rc * *s + rs * *c;
  *c = nc;
}

// The rotations of one odd-radix butterfly as the passes step them: NextBin
// turns (qc, qs) on to W^q and restarts (c, s) at 1; NextBranch turns (c, s)
// on to W^(q j), one branch further.
struct RadixRotations {
  float dc = 0.0f, ds = 0.0f;  // W = exp(2 pi i / ip)
  float qc = 1.0f, qs = 0.0f;  // W^q
  float c = 1.0f, s = 0.0f;    // W^(q j)
  explicit RadixRotations(int32_t ip) { RadixRotation(ip, &dc, &ds); }
  void NextBin() {
    RotateBy(dc, ds, &qc, &qs);
    c = 1.0f;
    s = 0.0f;
  }
  void NextBranch() { RotateBy(qc, qs, &c, &s); }
};

}  // namespace vl::echo_rotation
