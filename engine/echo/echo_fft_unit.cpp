// Odd-radix unit stages of the echo transform.
#include "engine/echo/echo_fft_unit.h"

#include <type_traits>

#include "engine/echo/echo_lanes.h"
#include "engine/echo/echo_rotation.h"

namespace vl {
namespace {

using echo_lanes::Add;
using echo_lanes::Lanes;
using echo_lanes::Mul;
using echo_lanes::Sub;
using echo_rotation::RadixRotation;
using echo_rotation::RotateBy;

// With ido = 1 every branch entry is one real value, and neighbouring k are
// independent, so four of them run side by side in the lanes; any k left over
// runs alone through the same code with V = float.
constexpr int32_t kMaxUnitRadix = kEchoFftMaxUnitRadix;

// The rotations of the odd-radix butterfly: rot[q][j] = (cos, sin) of
// 2 pi q j / ip, built by the same recurrences as the general passes.
struct UnitRotations {
  float c[kMaxUnitRadix / 2 + 1][kMaxUnitRadix / 2 + 1];
  float s[kMaxUnitRadix / 2 + 1][kMaxUnitRadix / 2 + 1];
};
void BuildUnitRotations(int32_t ip, UnitRotations* rot) {
  const int32_t h = ip / 2;
  float dcp, dsp;
  RadixRotation(ip, &dcp, &dsp);
  float qc = 1.0f, qs = 0.0f;
  for (int32_t q = 1; q <= h; ++q) {
    RotateBy(dcp, dsp, &qc, &qs);
    float c = 1.0f, s = 0.0f;
    rot->c[q][0] = c;
    rot->s[q][0] = s;
    for (int32_t j = 1; j <= h; ++j) {
      RotateBy(qc, qs, &c, &s);
      rot->c[q][j] = c;
      rot->s[q][j] = s;
    }
  }
}

template <typename V>
V LoadRun(const float* p);  // entries p[0..] of consecutive k
template <>
float LoadRun<float>(const float* p) { return *p; }
template <>
Lanes LoadRun<Lanes>(const float* p) { return echo_lanes::Load(p); }
template <typename V>
void StoreRun(float* p, V v);
template <>
void StoreRun<float>(float* p, float v) { *p = v; }
template <>
void StoreRun<Lanes>(float* p, Lanes v) { echo_lanes::Store(p, v); }
template <typename V>
V LoadStrided(const float* p, int32_t stride);  // p[0], p[stride], ... for consecutive k
template <>
float LoadStrided<float>(const float* p, int32_t) { return *p; }
template <>
Lanes LoadStrided<Lanes>(const float* p, int32_t stride) {
  return _mm_setr_ps(p[0], p[stride], p[2 * stride], p[3 * stride]);
}
template <typename V>
void StoreStrided(float* p, int32_t stride, V v);
template <>
void StoreStrided<float>(float* p, int32_t, float v) { *p = v; }
template <>
void StoreStrided<Lanes>(float* p, int32_t stride, Lanes v) {
  float t[4];
  echo_lanes::Store(t, v);
  for (int32_t i = 0; i < 4; ++i) p[i * stride] = t[i];
}

inline float Add(float a, float b) { return a + b; }
inline float Sub(float a, float b) { return a - b; }
inline float Mul(float a, float b) { return a * b; }
template <typename V>
V SplatAs(float v) {
  if constexpr (std::is_same_v<V, float>) {
    return v;
  } else {
    return echo_lanes::Splat(v);
  }
}

// Forward odd-radix butterfly of branch entries cc[k + l1 j] into bins ch[q + ip k].
template <typename V>
void ForwardUnitButterfly(int32_t ip, int32_t l1, const float* cc, float* ch, int32_t k, const UnitRotations& rot) {
  const int32_t h = ip / 2;
  V x[kMaxUnitRadix] = {};
  for (int32_t j = 0; j < ip; ++j) x[j] = LoadRun<V>(cc + k + l1 * j);
  V sum = x[0];
  for (int32_t j = 1; j < ip; ++j) sum = Add(sum, x[j]);
  float* bins = ch + ip * k;
  StoreStrided<V>(bins, ip, sum);
  for (int32_t q = 1; q <= h; ++q) {
    V re = x[0];
    V im = SplatAs<V>(0.0f);
    for (int32_t j = 1; j <= h; ++j) {
      const V c = SplatAs<V>(rot.c[q][j]), s = SplatAs<V>(rot.s[q][j]);
      re = Add(re, Mul(c, Add(x[j], x[ip - j])));
      im = Sub(im, Mul(s, Sub(x[j], x[ip - j])));
    }
    StoreStrided<V>(bins + 2 * q - 1, ip, re);
    StoreStrided<V>(bins + 2 * q, ip, im);
  }
}

// Inverse of the above: bins ch[q + ip k] into branch entries cc[k + l1 j].
template <typename V>
void InverseUnitButterfly(int32_t ip, int32_t l1, const float* ch, float* cc, int32_t k, const UnitRotations& rot) {
  const int32_t h = ip / 2;
  const float* bins = ch + ip * k;
  V y[kMaxUnitRadix] = {};
  const V z0 = LoadStrided<V>(bins, ip);
  for (int32_t j = 0; j < ip; ++j) y[j] = z0;
  for (int32_t q = 1; q <= h; ++q) {
    const V ar = LoadStrided<V>(bins + 2 * q - 1, ip), ai = LoadStrided<V>(bins + 2 * q, ip);
    for (int32_t j = 0; j <= h; ++j) {
      const V t1 = Mul(SplatAs<V>(rot.c[q][j]), Add(ar, ar));
      const V t2 = Mul(SplatAs<V>(rot.s[q][j]), Add(ai, ai));
      y[j] = Add(y[j], Sub(t1, t2));
      if (j > 0) y[ip - j] = Add(y[ip - j], Add(t1, t2));
    }
  }
  for (int32_t j = 0; j < ip; ++j) StoreRun<V>(cc + k + l1 * j, y[j]);
}

}  // namespace

void EchoFftForwardUnitStage(int32_t ip, int32_t l1, const float* cc, float* ch) {
  UnitRotations rot;
  BuildUnitRotations(ip, &rot);
  int32_t k = 0;
  for (; k + 4 <= l1; k += 4) ForwardUnitButterfly<Lanes>(ip, l1, cc, ch, k, rot);
  for (; k < l1; ++k) ForwardUnitButterfly<float>(ip, l1, cc, ch, k, rot);
}

void EchoFftInverseUnitStage(int32_t ip, int32_t l1, const float* ch, float* cc) {
  UnitRotations rot;
  BuildUnitRotations(ip, &rot);
  int32_t k = 0;
  for (; k + 4 <= l1; k += 4) InverseUnitButterfly<Lanes>(ip, l1, ch, cc, k, rot);
  for (; k < l1; ++k) InverseUnitButterfly<float>(ip, l1, ch, cc, k, rot);
}

}  // namespace vl
