// Mixed-radix real FFT of the echo canceller. Each stage combines ip packed
// spectra of length ido (the sub-sequences of stride l2) into one packed
// spectrum of length ip x ido (stride l1): the inputs of branch j are rotated
// by the stage twiddles W^(j g), then a radix-ip real-data butterfly builds
// the output bins g + q ido. The inverse passes undo that, unscaled.
#include "engine/echo/echo_fft.h"

#include <cmath>
#include <cstring>

#include "engine/echo/echo_fft_by_k.h"
#include "engine/echo/echo_rotation.h"
#include "engine/lanes.h"

namespace vl {
namespace {

using echo_rotation::kTwoPi;
using echo_rotation::RadixRotations;
using lanes::Add;
using lanes::Complex4;
using lanes::Lanes;
using lanes::LoadComplex;
using lanes::Mul;
using lanes::Negate;
using lanes::Reverse;
using lanes::StoreComplex;
using lanes::Sub;

constexpr float kHalfSqrt2 = 0.70710677f;   // rotation by pi/4 of the radix-4 last bin
constexpr float kSqrt2 = 1.41421354f;       // its inverse, times 2
constexpr float kRadix3Real = -0.5f;        // cos(2 pi / 3)
constexpr float kRadix3Imag = 0.86602539f;  // sin(2 pi / 3)

// Index views of one stage: the forward pass reads Branches and writes Bins.
template <typename T>
struct Branches {  // cc(i, k, j)
  T* p;
  int32_t ido, l1;
  // Branch j is one contiguous run of ido * l1 floats, and k picks a sub-spectrum inside it. Each
  // sub-spectrum is packed: entry 0 is the real bin 0, bin g has its real part at 2g - 1 and its
  // imaginary part at 2g, and for even ido the real last bin sits at ido - 1.
  T& operator()(int32_t i, int32_t k, int32_t j) const { return p[i + ido * (k + l1 * j)]; }
};
// Here the ip blocks of one k lie side by side, so a fixed k gives a single packed spectrum of ip
// * ido floats. The index j counts blocks of ido floats, not bins: for ip above 2, bin ido has its
// real part at (ido - 1, 1) and its imaginary part at (0, 2).
template <typename T>
struct Bins {  // ch(i, j, k)
  T* p;
  int32_t ido, ip;
  T& operator()(int32_t i, int32_t j, int32_t k) const { return p[i + ido * (j + ip * k)]; }
};

}  // namespace

// Splits n by trial division, 4 first, then 2, 3 and the larger odd numbers; 320 gives 4, 4, 4, 5.
// The factors are stored from factors[2] onwards, and the twiddle rows follow in that same stage
// order, which both pass drivers depend on.
void InitEchoFft(int32_t n, float* twiddles, int32_t* factors) {
  int32_t nf = 0;
  int32_t r = n;
  int32_t t = 4;
  while (r > 1 && nf < kEchoFftMaxFactors) {
    if (r % t != 0) {
      t = (t == 4) ? 2 : (t == 2) ? 3 : t + 2;
      continue;
    }
    ++nf;
    factors[nf + 1] = t;
    r /= t;
    // Trying 4 first leaves at most one factor 2, which is moved to the front: 8 is found as 4, 2
    // and stored as 2, 4. Even factors thus precede odd ones, so ido is odd in every stage with an
    // odd radix. The radix-3 and general butterflies rely on this, having no branch for an even
    // ido.
    if (t == 2 && nf != 1) {
      for (int32_t i = nf + 1; i > 2; --i)
        factors[i] = factors[i - 1];
      factors[2] = 2;
    }
  }
  factors[0] = n;
  factors[1] = nf;

  const float a = kTwoPi / static_cast<float>(n);
  int32_t l1 = 1;
  int32_t p = 0;
  // The last stage gets no twiddles: its ido is 1, so it has no complex entries to rotate.
  for (int32_t s = 0; s + 1 < nf; ++s) {
    const int32_t ip = factors[s + 2];
    const int32_t l2 = l1 * ip;
    const int32_t ido = n / l2;
    for (int32_t j = 1; j < ip; ++j) {
      // Row j holds the cosine and sine of 2 pi f j l1 / n. In the second stage of 320, l1 is 4,
      // so j = 2 and f = 3 give the angle 2 pi * 24 / 320.
      const float b = static_cast<float>(j * l1) * a;
      for (int32_t f = 1; f <= (ido - 1) / 2; ++f) {
        const double arg = static_cast<double>(static_cast<float>(f) * b);
        twiddles[p + 2 * (f - 1)] = static_cast<float>(std::cos(arg));
        twiddles[p + 2 * f - 1] = static_cast<float>(std::sin(arg));
      }
      // A row takes ido floats although fewer are written: 78 of 80, or 4 of 5. The pass drivers
      // step by whole rows, so this stride has to match theirs.
      p += ido;
    }
    l1 = l2;
  }
}

// Forms y0 + y1 and y0 - y1 from branch 0 and the rotated branch 1. The difference is bin g + ido,
// past the middle of the 2 ido spectrum, so its conjugate is stored as bin ido - g in block 1.
// With ido = 4 and g = 1, bin 5 is kept as bin 3.
void EchoFftForwardRadix2(int32_t ido, int32_t l1, const float* cc, float* ch, const float* wa1) {
  const Branches<const float> in{cc, ido, l1};
  const Bins<float> out{ch, ido, 2};
  for (int32_t k = 0; k < l1; ++k) {
    out(0, 0, k) = in(0, k, 0) + in(0, k, 1);
    out(ido - 1, 1, k) = in(0, k, 0) - in(0, k, 1);
    for (int32_t i = 2; i < ido; i += 2) {
      const int32_t ic = ido - i;
      const float c = wa1[i - 2], s = wa1[i - 1];
      // The table holds cosine and positive sine, so the forward direction multiplies by c - i s
      // and the inverse by c + i s.
      const float tr = c * in(i - 1, k, 1) + s * in(i, k, 1);
      const float ti = c * in(i, k, 1) - s * in(i - 1, k, 1);
      out(i, 0, k) = in(i, k, 0) + ti;
      out(ic, 1, k) = ti - in(i, k, 0);
      out(i - 1, 0, k) = in(i - 1, k, 0) + tr;
      out(ic - 1, 1, k) = in(i - 1, k, 0) - tr;
    }
    // An even ido leaves one real entry per branch after the pairs. Its branch 1 twiddle is -i, so
    // bin ido / 2 takes its real part from branch 0 and its imaginary part from minus branch 1.
    if (ido % 2 == 0) {
      out(0, 1, k) = -in(ido - 1, k, 1);
      out(ido - 1, 0, k) = in(ido - 1, k, 0);
    }
  }
}

// Bins g and g + ido go to blocks 0 and 2. Bins g + 2 ido and g + 3 ido are stored as conjugates
// at their mirrors 2 ido - g (block 3) and ido - g (block 1). cc and ch must not overlap, because
// outputs are written while inputs are still to be read.
void EchoFftForwardRadix4(int32_t ido, int32_t l1, const float* cc, float* ch, const float* wa1, const float* wa2,
                          const float* wa3) {
  if (ido == kEchoFftShortRadix4) {
    EchoFftForwardShortRadix4(l1, cc, ch, wa1, wa2, wa3);
    return;
  }
  const Branches<const float> in{cc, ido, l1};
  const Bins<float> out{ch, ido, 4};
  const float* rows[3] = {wa1, wa2, wa3};
  for (int32_t k = 0; k < l1; ++k) {
    // Entry 0 of each branch is real and needs no twiddle. It yields the real bins 0 and 2 ido,
    // and bin ido as t2 - i t4.
    const float t1 = in(0, k, 0) + in(0, k, 2), t2 = in(0, k, 0) - in(0, k, 2);
    const float t3 = in(0, k, 1) + in(0, k, 3), t4 = in(0, k, 1) - in(0, k, 3);
    out(0, 0, k) = t1 + t3;
    out(ido - 1, 3, k) = t1 - t3;
    out(ido - 1, 1, k) = t2;
    out(0, 2, k) = -t4;
    int32_t i = 2;
    // Four complex entries i, i + 2, i + 4, i + 6 at a time; their mirrored
    // outputs ic .. ic - 6 run backwards through memory.
    for (; i + 6 < ido; i += 8) {
      const int32_t ic = ido - i;
      Complex4 y[4];
      y[0] = LoadComplex(&in(i - 1, k, 0));
      for (int32_t j = 1; j < 4; ++j) {
        const Complex4 w = LoadComplex(rows[j - 1] + i - 2);
        const Complex4 x = LoadComplex(&in(i - 1, k, j));
        y[j] = {Add(Mul(w.re, x.re), Mul(w.im, x.im)), Sub(Mul(w.re, x.im), Mul(w.im, x.re))};
      }
      const Lanes t1r = Add(y[0].re, y[2].re), t1i = Add(y[0].im, y[2].im);
      const Lanes t2r = Sub(y[0].re, y[2].re), t2i = Sub(y[0].im, y[2].im);
      const Lanes t3r = Add(y[1].re, y[3].re), t3i = Add(y[1].im, y[3].im);
      const Lanes t4r = Sub(y[1].re, y[3].re), t4i = Sub(y[1].im, y[3].im);
      StoreComplex(&out(i - 1, 0, k), {Add(t1r, t3r), Add(t1i, t3i)});
      StoreComplex(&out(i - 1, 2, k), {Add(t2r, t4i), Sub(t2i, t4r)});
      // Lane 0 belongs to entry i, whose mirror is the top pair of the eight floats starting at ic
      // - 7, so the lanes are reversed before storing. The sign change on the imaginary part forms
      // the conjugate.
      StoreComplex(&out(ic - 7, 1, k), {Reverse(Sub(t2r, t4i)), Reverse(Negate(Add(t2i, t4r)))});
      StoreComplex(&out(ic - 7, 3, k), {Reverse(Sub(t1r, t3r)), Reverse(Sub(t3i, t1i))});
    }
    // Takes the pairs that do not fill a group of four. With ido = 80 the loop above stops at i =
    // 74 and leaves 74, 76 and 78; with ido of 8 or less all pairs are done here.
    for (; i < ido; i += 2) {
      const int32_t ic = ido - i;
      float yr[4], yi[4];
      yr[0] = in(i - 1, k, 0);
      yi[0] = in(i, k, 0);
      for (int32_t j = 1; j < 4; ++j) {
        const float c = rows[j - 1][i - 2], s = rows[j - 1][i - 1];
        const float xr = in(i - 1, k, j), xi = in(i, k, j);
        yr[j] = c * xr + s * xi;
        yi[j] = c * xi - s * xr;
      }
      const float t1r = yr[0] + yr[2], t1i = yi[0] + yi[2];
      const float t2r = yr[0] - yr[2], t2i = yi[0] - yi[2];
      const float t3r = yr[1] + yr[3], t3i = yi[1] + yi[3];
      const float t4r = yr[1] - yr[3], t4i = yi[1] - yi[3];
      out(i - 1, 0, k) = t1r + t3r;
      out(i, 0, k) = t1i + t3i;
      out(i - 1, 2, k) = t2r + t4i;
      out(i, 2, k) = t2i - t4r;
      out(ic - 1, 1, k) = t2r - t4i;
      out(ic, 1, k) = -(t2i + t4r);
      out(ic - 1, 3, k) = t1r - t3r;
      out(ic, 3, k) = t3i - t1i;
    }
    // The lone real entry of branch j is turned by -j pi / 4, hence the common factor for branches
    // 1 and 3 and a plain -i for branch 2. The results are bins ido / 2 and ido / 2 + ido.
    if (ido % 2 == 0) {
      const float y0 = in(ido - 1, k, 0), y1 = in(ido - 1, k, 1);
      const float y2 = in(ido - 1, k, 2), y3 = in(ido - 1, k, 3);
      const float tr1 = kHalfSqrt2 * (y1 - y3);
      const float ti1 = -kHalfSqrt2 * (y1 + y3);
      out(ido - 1, 0, k) = y0 + tr1;
      out(ido - 1, 2, k) = y0 - tr1;
      out(0, 1, k) = ti1 - y2;
      out(0, 3, k) = ti1 + y2;
    }
  }
}

// Serves the radices that have no forward routine of their own, 3 included. The rotation is done
// in place, so cc may be overwritten and its contents must not be needed afterwards.
void EchoFftForwardGeneral(int32_t ido, int32_t ip, int32_t l1, int32_t idl1, float* cc, float* ch, const float* wa) {
  (void)idl1;
  if (ido == 1 && EchoFftUnitStageTakes(ip)) {
    EchoFftForwardUnitStage(ip, l1, cc, ch);
    return;
  }
  const Branches<float> in{cc, ido, l1};
  const Bins<float> out{ch, ido, ip};
  const int32_t h = ip / 2;

  // Rotate every complex entry of branches 1..ip-1 by its stage twiddle.
  for (int32_t j = 1; j < ip; ++j) {
    const float* row = wa + (j - 1) * ido;
    for (int32_t k = 0; k < l1; ++k) {
      for (int32_t i = 2; i < ido; i += 2) {
        const float c = row[i - 2], s = row[i - 1];
        const float xr = in(i - 1, k, j), xi = in(i, k, j);
        in(i - 1, k, j) = c * xr + s * xi;
        in(i, k, j) = c * xi - s * xr;
      }
    }
  }

  // Bins g (q = 0): the sum of all branches.
  for (int32_t k = 0; k < l1; ++k) {
    for (int32_t i = 0; i < ido; ++i) {
      float sum = in(i, k, 0);
      for (int32_t j = 1; j < ip; ++j)
        sum += in(i, k, j);
      out(i, 0, k) = sum;
    }
  }

  // Bins q ido + g (block 2q) and q ido - g (block 2q - 1) for q = 1..h.
  RadixRotations rot(ip);
  // Stopping at h is enough, because the bins for ip - q are stored as conjugate mirrors in block
  // 2q - 1. With ip = 5, q = 1 and 2 fill blocks 1 to 4.
  for (int32_t q = 1; q <= h; ++q) {
    // c and s serve as the cosine and sine of 2 pi q j / ip, so NextBin has to run once per q and
    // NextBranch once per j, in ascending order.
    rot.NextBin();
    for (int32_t k = 0; k < l1; ++k) {
      // Branch 0 is not rotated within the butterfly, so it seeds both blocks, conjugated in the
      // mirrored one. These assignments must come before the additions below, since the output
      // buffer may still hold data of an earlier stage.
      out(ido - 1, 2 * q - 1, k) = in(0, k, 0);
      out(0, 2 * q, k) = 0.0f;
      for (int32_t i = 2; i < ido; i += 2) {
        const int32_t ic = ido - i;
        out(i - 1, 2 * q, k) = in(i - 1, k, 0);
        out(i, 2 * q, k) = in(i, k, 0);
        out(ic - 1, 2 * q - 1, k) = in(i - 1, k, 0);
        out(ic, 2 * q - 1, k) = -in(i, k, 0);
      }
    }
    for (int32_t j = 1; j <= h; ++j) {
      rot.NextBranch();
      const float c = rot.c, s = rot.s;
      const int32_t jm = ip - j;
      for (int32_t k = 0; k < l1; ++k) {
        out(ido - 1, 2 * q - 1, k) += c * (in(0, k, j) + in(0, k, jm));
        out(0, 2 * q, k) -= s * (in(0, k, j) - in(0, k, jm));
        for (int32_t i = 2; i < ido; i += 2) {
          const int32_t ic = ido - i;
          // Branches j and ip - j turn by opposite angles, so one set of products serves two bins:
          // c (yj + yjm) - i s (yj - yjm) for q ido + g, and the same with + i s for the bin
          // mirrored into block 2q - 1.
          const float pr = c * (in(i - 1, k, j) + in(i - 1, k, jm));
          const float pi = c * (in(i, k, j) + in(i, k, jm));
          const float qr = s * (in(i, k, j) - in(i, k, jm));
          const float qi = s * (in(i - 1, k, j) - in(i - 1, k, jm));
          out(i - 1, 2 * q, k) += pr + qr;
          out(i, 2 * q, k) += pi - qi;
          out(ic - 1, 2 * q - 1, k) += pr - qr;
          out(ic, 2 * q - 1, k) -= pi + qi;
        }
      }
    }
  }
}

// Returns twice the values the forward pass started from, as (a + b) + (a - b) = 2a. Each inverse
// stage has such a gain of ip; together they make n, which the 1 / n in EchoFftForward cancels.
void EchoFftInverseRadix2(int32_t ido, int32_t l1, const float* ch, float* cc, const float* wa1) {
  const Bins<const float> in{ch, ido, 2};
  const Branches<float> out{cc, ido, l1};
  for (int32_t k = 0; k < l1; ++k) {
    out(0, k, 0) = in(0, 0, k) + in(ido - 1, 1, k);
    out(0, k, 1) = in(0, 0, k) - in(ido - 1, 1, k);
    for (int32_t i = 2; i < ido; i += 2) {
      const int32_t ic = ido - i;
      const float ar = in(i - 1, 0, k), ai = in(i, 0, k);
      const float br = in(ic - 1, 1, k), bi = in(ic, 1, k);
      // Block 1 holds the conjugate of bin g + ido, so bi enters with its sign turned: the sum has
      // ai - bi and the difference ai + bi.
      out(i - 1, k, 0) = ar + br;
      out(i, k, 0) = ai - bi;
      const float vr = ar - br, vi = ai + bi;
      const float c = wa1[i - 2], s = wa1[i - 1];
      out(i - 1, k, 1) = c * vr - s * vi;
      out(i, k, 1) = c * vi + s * vr;
    }
    if (ido % 2 == 0) {
      out(ido - 1, k, 0) = in(ido - 1, 0, k) + in(ido - 1, 0, k);
      out(ido - 1, k, 1) = -(in(0, 1, k) + in(0, 1, k));
    }
  }
}

void EchoFftInverseRadix3(int32_t ido, int32_t l1, const float* ch, float* cc, const float* wa1, const float* wa2) {
  const Bins<const float> in{ch, ido, 3};
  const Branches<float> out{cc, ido, l1};
  for (int32_t k = 0; k < l1; ++k) {
    // Bin 2 ido is the conjugate of bin ido and is not stored, so it appears as a doubling. With
    // z0 = 1 and bin ido = 1 + 0i, tr2 is 2, cr2 is 0 and the branches get 3, 0, 0.
    const float z0 = in(0, 0, k);
    const float tr2 = in(ido - 1, 1, k) + in(ido - 1, 1, k);
    const float cr2 = z0 + kRadix3Real * tr2;
    const float ci3 = kRadix3Imag * (in(0, 2, k) + in(0, 2, k));
    out(0, k, 0) = z0 + tr2;
    out(0, k, 1) = cr2 - ci3;
    out(0, k, 2) = cr2 + ci3;
    for (int32_t i = 2; i < ido; i += 2) {
      const int32_t ic = ido - i;
      const float a0r = in(i - 1, 0, k), a0i = in(i, 0, k);
      const float a1r = in(i - 1, 2, k), a1i = in(i, 2, k);
      const float b1r = in(ic - 1, 1, k), b1i = in(ic, 1, k);
      const float sr = a1r + b1r, si = a1i - b1i;
      const float dr = a1r - b1r, di = a1i + b1i;
      out(i - 1, k, 0) = a0r + sr;
      out(i, k, 0) = a0i + si;
      const float cr = a0r + kRadix3Real * sr, ci = a0i + kRadix3Real * si;
      // Rotations by one and two thirds of a turn are conjugates, so v1 and v2 differ only in the
      // sign of the sine term. The stage twiddle is applied after this.
      const float v1r = cr - kRadix3Imag * di, v1i = ci + kRadix3Imag * dr;
      const float v2r = cr + kRadix3Imag * di, v2i = ci - kRadix3Imag * dr;
      out(i - 1, k, 1) = wa1[i - 2] * v1r - wa1[i - 1] * v1i;
      out(i, k, 1) = wa1[i - 2] * v1i + wa1[i - 1] * v1r;
      out(i - 1, k, 2) = wa2[i - 2] * v2r - wa2[i - 1] * v2i;
      out(i, k, 2) = wa2[i - 2] * v2i + wa2[i - 1] * v2r;
    }
  }
}

void EchoFftInverseRadix4(int32_t ido, int32_t l1, const float* ch, float* cc, const float* wa1, const float* wa2,
                          const float* wa3) {
  if (ido == kEchoFftShortRadix4) {
    EchoFftInverseShortRadix4(l1, ch, cc, wa1, wa2, wa3);
    return;
  }
  const Bins<const float> in{ch, ido, 4};
  const Branches<float> out{cc, ido, l1};
  const float* rows[3] = {wa1, wa2, wa3};
  for (int32_t k = 0; k < l1; ++k) {
    // z0 and z2 are the real bins 0 and 2 ido, and zr + i zi is bin ido, doubled to stand for bin
    // 3 ido as well. With z0 = z2 = zr = 1 and zi = 0 the branches get 4, 0, 0, 0.
    const float z0 = in(0, 0, k), z2 = in(ido - 1, 3, k);
    const float zr = in(ido - 1, 1, k), zi = in(0, 2, k);
    const float u1 = z0 + z2, u2 = z0 - z2;
    const float u3 = zr + zr, u4 = zi + zi;
    out(0, k, 0) = u1 + u3;
    out(0, k, 2) = u1 - u3;
    out(0, k, 1) = u2 - u4;
    out(0, k, 3) = u2 + u4;
    int32_t i = 2;
    for (; i + 6 < ido; i += 8) {
      const int32_t ic = ido - i;
      const Complex4 z0 = LoadComplex(&in(i - 1, 0, k));
      const Complex4 z1 = LoadComplex(&in(i - 1, 2, k));
      const Complex4 m2 = LoadComplex(&in(ic - 7, 3, k));
      const Complex4 m3 = LoadComplex(&in(ic - 7, 1, k));
      // Lane 0 as loaded is the mirror of entry i + 6. Reversing lines the lanes up with z0 and
      // z1, and negating turns the stored conjugates back into bins g + 2 ido and g + 3 ido.
      const Complex4 z2{Reverse(m2.re), Negate(Reverse(m2.im))};
      const Complex4 z3{Reverse(m3.re), Negate(Reverse(m3.im))};
      const Lanes u1r = Add(z0.re, z2.re), u1i = Add(z0.im, z2.im);
      const Lanes u2r = Sub(z0.re, z2.re), u2i = Sub(z0.im, z2.im);
      const Lanes u3r = Add(z1.re, z3.re), u3i = Add(z1.im, z3.im);
      const Lanes u4r = Sub(z1.re, z3.re), u4i = Sub(z1.im, z3.im);
      StoreComplex(&out(i - 1, k, 0), {Add(u1r, u3r), Add(u1i, u3i)});
      // Slots 0 to 2 belong to branches 1 to 3 and hold u2 + i u4, u1 - u3 and u2 - i u4, still to
      // be rotated by the stage twiddles.
      const Lanes vr[3] = {Sub(u2r, u4i), Sub(u1r, u3r), Add(u2r, u4i)};
      const Lanes vi[3] = {Add(u2i, u4r), Sub(u1i, u3i), Sub(u2i, u4r)};
      for (int32_t j = 1; j < 4; ++j) {
        const Complex4 w = LoadComplex(rows[j - 1] + i - 2);
        StoreComplex(&out(i - 1, k, j), {Sub(Mul(w.re, vr[j - 1]), Mul(w.im, vi[j - 1])),
                                         Add(Mul(w.re, vi[j - 1]), Mul(w.im, vr[j - 1]))});
      }
    }
    for (; i < ido; i += 2) {
      const int32_t ic = ido - i;
      // Bins g, g + ido, g + 2 ido, g + 3 ido; the last two are mirrored.
      const float z0r = in(i - 1, 0, k), z0i = in(i, 0, k);
      const float z1r = in(i - 1, 2, k), z1i = in(i, 2, k);
      const float z2r = in(ic - 1, 3, k), z2i = -in(ic, 3, k);
      const float z3r = in(ic - 1, 1, k), z3i = -in(ic, 1, k);
      const float u1r = z0r + z2r, u1i = z0i + z2i;
      const float u2r = z0r - z2r, u2i = z0i - z2i;
      const float u3r = z1r + z3r, u3i = z1i + z3i;
      const float u4r = z1r - z3r, u4i = z1i - z3i;
      out(i - 1, k, 0) = u1r + u3r;
      out(i, k, 0) = u1i + u3i;
      const float vr[3] = {u2r - u4i, u1r - u3r, u2r + u4i};
      const float vi[3] = {u2i + u4r, u1i - u3i, u2i - u4r};
      for (int32_t j = 1; j < 4; ++j) {
        const float c = rows[j - 1][i - 2], s = rows[j - 1][i - 1];
        out(i - 1, k, j) = c * vr[j - 1] - s * vi[j - 1];
        out(i, k, j) = c * vi[j - 1] + s * vr[j - 1];
      }
    }
    // Undoes the pi / 4 rotations of the forward pass. An input of y1 = 1 alone was stored as ar =
    // 0.7071 and ai = br = bi = -0.7071; then tr1 = 1.4142 and ti1 = -1.4142, so branch 1 gets 4
    // and the others 0.
    if (ido % 2 == 0) {
      const float ar = in(ido - 1, 0, k), ai = in(0, 1, k);
      const float br = in(ido - 1, 2, k), bi = in(0, 3, k);
      const float tr1 = ar - br, ti1 = ai + bi;
      out(ido - 1, k, 0) = (ar + br) + (ar + br);
      out(ido - 1, k, 1) = kSqrt2 * (tr1 - ti1);
      out(ido - 1, k, 2) = (bi - ai) + (bi - ai);
      out(ido - 1, k, 3) = -kSqrt2 * (tr1 + ti1);
    }
  }
}

void EchoFftInverseGeneral(int32_t ido, int32_t ip, int32_t l1, int32_t idl1, const float* ch, float* cc,
                           const float* wa) {
  (void)idl1;
  if (ido == 1 && EchoFftUnitStageTakes(ip)) {
    EchoFftInverseUnitStage(ip, l1, ch, cc);
    return;
  }
  const Bins<const float> in{ch, ido, ip};
  const Branches<float> out{cc, ido, l1};
  const int32_t h = ip / 2;

  // Every branch starts from the bins g (q = 0).
  for (int32_t j = 0; j < ip; ++j) {
    for (int32_t k = 0; k < l1; ++k) {
      for (int32_t i = 0; i < ido; ++i)
        out(i, k, j) = in(i, 0, k);
    }
  }

  RadixRotations rot(ip);
  for (int32_t q = 1; q <= h; ++q) {
    rot.NextBin();
    for (int32_t j = 0; j <= h; ++j) {
      // Branch 0 uses the rotation as NextBin leaves it, which stands for angle zero; NextBranch
      // then moves on by one branch at a time.
      if (j > 0) rot.NextBranch();
      const float c = rot.c, s = rot.s;
      const int32_t jm = ip - j;
      for (int32_t k = 0; k < l1; ++k) {
        const float ar = in(ido - 1, 2 * q - 1, k), ai = in(0, 2 * q, k);
        const float t1 = c * (ar + ar), t2 = s * (ai + ai);
        out(0, k, j) += t1 - t2;
        // For j = 0 the partner index would be ip, one branch past the end of the output, and
        // branch 0 has no partner to update.
        if (j > 0) out(0, k, jm) += t1 + t2;
        for (int32_t i = 2; i < ido; i += 2) {
          const int32_t ic = ido - i;
          const float zar = in(i - 1, 2 * q, k), zai = in(i, 2 * q, k);
          const float zbr = in(ic - 1, 2 * q - 1, k), zbi = in(ic, 2 * q - 1, k);
          const float sr = c * (zar + zbr), si = s * (zai + zbi);
          const float dr = c * (zai - zbi), di = s * (zar - zbr);
          out(i - 1, k, j) += sr - si;
          out(i, k, j) += dr + di;
          if (j > 0) {
            out(i - 1, k, jm) += sr + si;
            out(i, k, jm) += dr - di;
          }
        }
      }
    }
  }

  // Undo the stage twiddles of branches 1..ip-1.
  for (int32_t j = 1; j < ip; ++j) {
    // The twiddle multiplies the finished branch value, so this loop has to wait until the bins of
    // every q have been added.
    const float* row = wa + (j - 1) * ido;
    for (int32_t k = 0; k < l1; ++k) {
      for (int32_t i = 2; i < ido; i += 2) {
        const float c = row[i - 2], s = row[i - 1];
        const float vr = out(i - 1, k, j), vi = out(i, k, j);
        out(i - 1, k, j) = c * vr - s * vi;
        out(i, k, j) = c * vi + s * vr;
      }
    }
  }
}

// Runs the stages from the last factor to the first and walks the twiddles backwards from n - 1,
// the sum of (ip - 1) * ido over all stages. For 320, ido is 1, 5, 20, 80 and w becomes 315, 300,
// 240, 0. Both data and work are overwritten.
void EchoFftForwardPasses(int32_t n, float* data, float* work, const float* twiddles, const int32_t* factors) {
  const int32_t nf = factors[1];
  bool inWork = false;
  int32_t l2 = n;
  int32_t w = n - 1;
  for (int32_t f = nf - 1; f >= 0; --f) {
    const int32_t ip = factors[f + 2];
    const int32_t l1 = l2 / ip;
    const int32_t ido = n / l2;
    w -= (ip - 1) * ido;
    float* src = inWork ? work : data;
    float* dst = inWork ? data : work;
    const float* wa = twiddles + w;
    if (ip == 4) {
      EchoFftForwardRadix4(ido, l1, src, dst, wa, wa + ido, wa + 2 * ido);
    } else if (ip == 2) {
      EchoFftForwardRadix2(ido, l1, src, dst, wa);
    } else {
      EchoFftForwardGeneral(ido, ip, l1, ido * l1, src, dst, wa);
    }
    inWork = !inWork;
    l2 = l1;
  }
  // The buffers swap roles at each stage, so an even number of stages, such as the four of 320,
  // ends in data. An odd number, such as 4, 4, 4 for 64, ends in work and needs this copy.
  if (inWork) std::memcpy(data, work, static_cast<size_t>(n) * sizeof(float));
}

// Visits the stages in the opposite order to the forward driver, so w starts at 0 and grows: 0,
// 240, 300, 315 for 320.
void EchoFftInversePasses(int32_t n, float* data, float* work, const float* twiddles, const int32_t* factors) {
  const int32_t nf = factors[1];
  bool inWork = false;
  int32_t l1 = 1;
  int32_t w = 0;
  for (int32_t f = 0; f < nf; ++f) {
    const int32_t ip = factors[f + 2];
    const int32_t l2 = ip * l1;
    const int32_t ido = n / l2;
    const float* src = inWork ? work : data;
    float* dst = inWork ? data : work;
    const float* wa = twiddles + w;
    if (ip == 4) {
      EchoFftInverseRadix4(ido, l1, src, dst, wa, wa + ido, wa + 2 * ido);
    } else if (ip == 2) {
      EchoFftInverseRadix2(ido, l1, src, dst, wa);
    } else if (ip == 3) {
      EchoFftInverseRadix3(ido, l1, src, dst, wa, wa + ido);
    } else {
      EchoFftInverseGeneral(ido, ip, l1, ido * l1, src, dst, wa);
    }
    inWork = !inWork;
    l1 = l2;
    w += (ip - 1) * ido;
  }
  if (inWork) std::memcpy(data, work, static_cast<size_t>(n) * sizeof(float));
}

// Scales by 1 / n while copying, so input stays intact unless output is the same array. The table
// is const, but its work area is written, so two transforms must not use one table at the same
// time.
void EchoFftForward(const EcFftTable* table, const float* input, float* output) {
  const int32_t n = table->fftLength;
  const float scale = static_cast<float>(1.0 / static_cast<double>(n));
  int32_t k = 0;
  for (; k + 4 <= n; k += 4)
    lanes::Store(output + k, Mul(lanes::Splat(scale), lanes::Load(input + k)));
  for (; k < n; ++k)
    output[k] = scale * input[k];
  // A length of 1 has no factors, and its spectrum is the sample itself.
  if (n == 1) return;
  // fftWork holds n floats of scratch space followed by the twiddles.
  EchoFftForwardPasses(n, output, table->fftWork, table->fftWork + n, table->fftFactors);
}

// Applies no scaling, so it restores the signal given to EchoFftForward. The passes work in place
// on output; memmove also allows the two arrays to overlap.
void EchoFftInverse(const EcFftTable* table, const float* input, float* output) {
  const int32_t n = table->fftLength;
  if (output != input) std::memmove(output, input, static_cast<size_t>(n) * sizeof(float));
  if (n == 1) return;
  EchoFftInversePasses(n, output, table->fftWork, table->fftWork + n, table->fftFactors);
}

}  // namespace vl
