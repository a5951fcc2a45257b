// Short stages of the echo transform, four k at a time.
#include "engine/echo/echo_fft_by_k.h"

#include <type_traits>

#include "engine/echo/echo_rotation.h"
#include "engine/lanes.h"

namespace vl {
namespace {

using echo_rotation::RadixRotations;
using lanes::Add;
using lanes::Lanes;
using lanes::Load;
using lanes::Mul;
using lanes::Negate;
using lanes::Store;
using lanes::Sub;
using lanes::Transpose;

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
  RadixRotations walk(ip);
  for (int32_t q = 1; q <= h; ++q) {
    walk.NextBin();
    for (int32_t j = 0; j <= h; ++j) {
      if (j > 0) walk.NextBranch();
      rot->c[q][j] = walk.c;
      rot->s[q][j] = walk.s;
    }
  }
}

// The bins of one k are ip consecutive floats, ch[ip k .. ip k + ip - 1]:
// for four k they are moved between memory and lanes (lane l holding k + l)
// four bins at a time through a 4 x 4 transpose, the rest one by one.
template <int32_t IP>
void LoadBins(const float* bins, Lanes* z) {
  int32_t q = 0;
  for (; q + 4 <= IP; q += 4) {
    Lanes r0 = Load(bins + q), r1 = Load(bins + IP + q), r2 = Load(bins + 2 * IP + q), r3 = Load(bins + 3 * IP + q);
    Transpose(r0, r1, r2, r3);
    z[q] = r0;
    z[q + 1] = r1;
    z[q + 2] = r2;
    z[q + 3] = r3;
  }
  for (; q < IP; ++q)
    z[q] = lanes::FromFloats(bins[q], bins[IP + q], bins[2 * IP + q], bins[3 * IP + q]);
}
template <int32_t IP>
void LoadBins(const float* bins, float* z) {
  for (int32_t q = 0; q < IP; ++q)
    z[q] = bins[q];
}
template <int32_t IP>
void StoreBins(float* bins, const Lanes* r) {
  int32_t q = 0;
  for (; q + 4 <= IP; q += 4) {
    Lanes r0 = r[q], r1 = r[q + 1], r2 = r[q + 2], r3 = r[q + 3];
    Transpose(r0, r1, r2, r3);
    Store(bins + q, r0);
    Store(bins + IP + q, r1);
    Store(bins + 2 * IP + q, r2);
    Store(bins + 3 * IP + q, r3);
  }
  for (; q < IP; ++q) {
    float t[4];
    Store(t, r[q]);
    for (int32_t l = 0; l < 4; ++l)
      bins[l * IP + q] = t[l];
  }
}
template <int32_t IP>
void StoreBins(float* bins, const float* r) {
  for (int32_t q = 0; q < IP; ++q)
    bins[q] = r[q];
}

// Branch entries cc[k + l1 j] of consecutive k.
inline Lanes LoadRun(const float* p, Lanes*) { return Load(p); }
inline float LoadRun(const float* p, float*) { return *p; }
inline void StoreRun(float* p, Lanes v) { Store(p, v); }
inline void StoreRun(float* p, float v) { *p = v; }

inline float Add(float a, float b) { return a + b; }
inline float Sub(float a, float b) { return a - b; }
inline float Mul(float a, float b) { return a * b; }
inline float Negate(float a) { return -a; }
template <typename V>
V SplatAs(float v) {
  if constexpr (std::is_same_v<V, float>) {
    return v;
  } else {
    return lanes::Splat(v);
  }
}

// Forward odd-radix butterfly of branch entries cc[k + l1 j] into bins ch[q + IP k].
template <int32_t IP, typename V>
void ForwardUnitButterfly(int32_t l1, const float* cc, float* ch, int32_t k, const UnitRotations& rot) {
  constexpr int32_t h = IP / 2;
  V x[IP];
  for (int32_t j = 0; j < IP; ++j)
    x[j] = LoadRun(cc + k + l1 * j, x);
  V r[IP];
  V sum = x[0];
  for (int32_t j = 1; j < IP; ++j)
    sum = Add(sum, x[j]);
  r[0] = sum;
  for (int32_t q = 1; q <= h; ++q) {
    V re = x[0];
    V im = SplatAs<V>(0.0f);
    for (int32_t j = 1; j <= h; ++j) {
      const V c = SplatAs<V>(rot.c[q][j]), s = SplatAs<V>(rot.s[q][j]);
      re = Add(re, Mul(c, Add(x[j], x[IP - j])));
      im = Sub(im, Mul(s, Sub(x[j], x[IP - j])));
    }
    r[2 * q - 1] = re;
    r[2 * q] = im;
  }
  StoreBins<IP>(ch + IP * k, r);
}

// Inverse of the above: bins ch[q + IP k] into branch entries cc[k + l1 j].
template <int32_t IP, typename V>
void InverseUnitButterfly(int32_t l1, const float* ch, float* cc, int32_t k, const UnitRotations& rot) {
  constexpr int32_t h = IP / 2;
  V z[IP];
  LoadBins<IP>(ch + IP * k, z);
  V y[IP];
  for (int32_t j = 0; j < IP; ++j)
    y[j] = z[0];
  for (int32_t q = 1; q <= h; ++q) {
    const V ar = z[2 * q - 1], ai = z[2 * q];
    for (int32_t j = 0; j <= h; ++j) {
      const V t1 = Mul(SplatAs<V>(rot.c[q][j]), Add(ar, ar));
      const V t2 = Mul(SplatAs<V>(rot.s[q][j]), Add(ai, ai));
      y[j] = Add(y[j], Sub(t1, t2));
      if (j > 0) y[IP - j] = Add(y[IP - j], Add(t1, t2));
    }
  }
  for (int32_t j = 0; j < IP; ++j)
    StoreRun(cc + k + l1 * j, y[j]);
}

// body(k, tag) for four k at a time with a Lanes tag, then for each k left
// over with a float tag; the tag's type is the V the body runs with.
template <typename Body>
void ByK(int32_t l1, Body&& body) {
  int32_t k = 0;
  for (; k + 4 <= l1; k += 4)
    body(k, Lanes{});
  for (; k < l1; ++k)
    body(k, 0.0f);
}

template <int32_t IP>
void ForwardUnitStage(int32_t l1, const float* cc, float* ch) {
  UnitRotations rot;
  BuildUnitRotations(IP, &rot);
  ByK(l1, [&](int32_t k, auto lanes) { ForwardUnitButterfly<IP, decltype(lanes)>(l1, cc, ch, k, rot); });
}

template <int32_t IP>
void InverseUnitStage(int32_t l1, const float* ch, float* cc) {
  UnitRotations rot;
  BuildUnitRotations(IP, &rot);
  ByK(l1, [&](int32_t k, auto lanes) { InverseUnitButterfly<IP, decltype(lanes)>(l1, ch, cc, k, rot); });
}

// Radix-4 forward pass of one k (or four in the lanes) with ido = IDO, odd:
// x[j][i] = cc(i, k, j) in, y[IDO jj + i] = ch(i, jj, k) out.
template <int32_t IDO, typename V>
void ForwardRadix4ByK(int32_t l1, const float* cc, float* ch, int32_t k, const float* const* rows) {
  static_assert(IDO % 2 == 1, "the last-index step of even ido is not taken here");
  V x[4][IDO];
  for (int32_t j = 0; j < 4; ++j)
    LoadBins<IDO>(cc + IDO * (k + l1 * j), x[j]);
  V y[4 * IDO];
  auto out = [&y](int32_t i, int32_t jj) -> V& { return y[IDO * jj + i]; };
  const V t1 = Add(x[0][0], x[2][0]), t2 = Sub(x[0][0], x[2][0]);
  const V t3 = Add(x[1][0], x[3][0]), t4 = Sub(x[1][0], x[3][0]);
  out(0, 0) = Add(t1, t3);
  out(IDO - 1, 3) = Sub(t1, t3);
  out(IDO - 1, 1) = t2;
  out(0, 2) = Negate(t4);
  for (int32_t i = 2; i < IDO; i += 2) {
    const int32_t ic = IDO - i;
    V yr[4], yi[4];
    yr[0] = x[0][i - 1];
    yi[0] = x[0][i];
    for (int32_t j = 1; j < 4; ++j) {
      const V c = SplatAs<V>(rows[j - 1][i - 2]), s = SplatAs<V>(rows[j - 1][i - 1]);
      const V xr = x[j][i - 1], xi = x[j][i];
      yr[j] = Add(Mul(c, xr), Mul(s, xi));
      yi[j] = Sub(Mul(c, xi), Mul(s, xr));
    }
    const V t1r = Add(yr[0], yr[2]), t1i = Add(yi[0], yi[2]);
    const V t2r = Sub(yr[0], yr[2]), t2i = Sub(yi[0], yi[2]);
    const V t3r = Add(yr[1], yr[3]), t3i = Add(yi[1], yi[3]);
    const V t4r = Sub(yr[1], yr[3]), t4i = Sub(yi[1], yi[3]);
    out(i - 1, 0) = Add(t1r, t3r);
    out(i, 0) = Add(t1i, t3i);
    out(i - 1, 2) = Add(t2r, t4i);
    out(i, 2) = Sub(t2i, t4r);
    out(ic - 1, 1) = Sub(t2r, t4i);
    out(ic, 1) = Negate(Add(t2i, t4r));
    out(ic - 1, 3) = Sub(t1r, t3r);
    out(ic, 3) = Sub(t3i, t1i);
  }
  StoreBins<4 * IDO>(ch + 4 * IDO * k, y);
}

// The inverse: z[IDO jj + i] = ch(i, jj, k) in, o[j][i] = cc(i, k, j) out.
template <int32_t IDO, typename V>
void InverseRadix4ByK(int32_t l1, const float* ch, float* cc, int32_t k, const float* const* rows) {
  static_assert(IDO % 2 == 1, "the last-index step of even ido is not taken here");
  V z[4 * IDO];
  LoadBins<4 * IDO>(ch + 4 * IDO * k, z);
  auto in = [&z](int32_t i, int32_t jj) { return z[IDO * jj + i]; };
  V o[4][IDO];
  const V z0 = in(0, 0), z2 = in(IDO - 1, 3);
  const V zr = in(IDO - 1, 1), zi = in(0, 2);
  const V u1 = Add(z0, z2), u2 = Sub(z0, z2);
  const V u3 = Add(zr, zr), u4 = Add(zi, zi);
  o[0][0] = Add(u1, u3);
  o[2][0] = Sub(u1, u3);
  o[1][0] = Sub(u2, u4);
  o[3][0] = Add(u2, u4);
  for (int32_t i = 2; i < IDO; i += 2) {
    const int32_t ic = IDO - i;
    const V z0r = in(i - 1, 0), z0i = in(i, 0);
    const V z1r = in(i - 1, 2), z1i = in(i, 2);
    const V z2r = in(ic - 1, 3), z2i = Negate(in(ic, 3));
    const V z3r = in(ic - 1, 1), z3i = Negate(in(ic, 1));
    const V u1r = Add(z0r, z2r), u1i = Add(z0i, z2i);
    const V u2r = Sub(z0r, z2r), u2i = Sub(z0i, z2i);
    const V u3r = Add(z1r, z3r), u3i = Add(z1i, z3i);
    const V u4r = Sub(z1r, z3r), u4i = Sub(z1i, z3i);
    o[0][i - 1] = Add(u1r, u3r);
    o[0][i] = Add(u1i, u3i);
    const V vr[3] = {Sub(u2r, u4i), Sub(u1r, u3r), Add(u2r, u4i)};
    const V vi[3] = {Add(u2i, u4r), Sub(u1i, u3i), Sub(u2i, u4r)};
    for (int32_t j = 1; j < 4; ++j) {
      const V c = SplatAs<V>(rows[j - 1][i - 2]), s = SplatAs<V>(rows[j - 1][i - 1]);
      o[j][i - 1] = Sub(Mul(c, vr[j - 1]), Mul(s, vi[j - 1]));
      o[j][i] = Add(Mul(c, vi[j - 1]), Mul(s, vr[j - 1]));
    }
  }
  for (int32_t j = 0; j < 4; ++j)
    StoreBins<IDO>(cc + IDO * (k + l1 * j), o[j]);
}

}  // namespace

void EchoFftForwardUnitStage(int32_t ip, int32_t l1, const float* cc, float* ch) {
  switch (ip) {
    case 3:
      return ForwardUnitStage<3>(l1, cc, ch);
    case 5:
      return ForwardUnitStage<5>(l1, cc, ch);
    case 7:
      return ForwardUnitStage<7>(l1, cc, ch);
    case 9:
      return ForwardUnitStage<9>(l1, cc, ch);
    default:
      return ForwardUnitStage<11>(l1, cc, ch);
  }
}

void EchoFftInverseUnitStage(int32_t ip, int32_t l1, const float* ch, float* cc) {
  switch (ip) {
    case 3:
      return InverseUnitStage<3>(l1, ch, cc);
    case 5:
      return InverseUnitStage<5>(l1, ch, cc);
    case 7:
      return InverseUnitStage<7>(l1, ch, cc);
    case 9:
      return InverseUnitStage<9>(l1, ch, cc);
    default:
      return InverseUnitStage<11>(l1, ch, cc);
  }
}

void EchoFftForwardShortRadix4(int32_t l1, const float* cc, float* ch, const float* wa1, const float* wa2,
                               const float* wa3) {
  const float* rows[3] = {wa1, wa2, wa3};
  ByK(l1, [&](int32_t k, auto lanes) { ForwardRadix4ByK<kEchoFftShortRadix4, decltype(lanes)>(l1, cc, ch, k, rows); });
}

void EchoFftInverseShortRadix4(int32_t l1, const float* ch, float* cc, const float* wa1, const float* wa2,
                               const float* wa3) {
  const float* rows[3] = {wa1, wa2, wa3};
  ByK(l1, [&](int32_t k, auto lanes) { InverseRadix4ByK<kEchoFftShortRadix4, decltype(lanes)>(l1, ch, cc, k, rows); });
}

}  // namespace vl
