// Kernels of the echo canceller on packed spectra: power accumulation, the
// summed products of the far spectra with a filter, and block energies.
// Four complex bins run side by side; each element sees the operations of the
// plain per-bin formula in the same order.
#include <algorithm>
#include <cstring>

#include "engine/echo/echo_canceller.h"
#include "engine/lanes.h"

namespace vl {

using lanes::Add;
using lanes::Complex4;
using lanes::Lanes;
using lanes::Load;
using lanes::LoadComplex;
using lanes::Mul;
using lanes::Splat;
using lanes::Store;
using lanes::StoreComplex;
using lanes::Sub;
using lanes::Transpose;

void AccumulatePowerSpectrum(const float* x, float* bins, int32_t n) {
  const int32_t half = n / 2;
  bins[0] += x[0] * x[0];
  int32_t k = 1;
  for (; k + 4 <= half; k += 4) {
    const Complex4 z = LoadComplex(x + 2 * k - 1);
    Store(bins + k, Add(Load(bins + k), Add(Mul(z.re, z.re), Mul(z.im, z.im))));
  }
  for (; k < half; ++k)
    bins[k] += x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
  bins[half] += x[n - 1] * x[n - 1];
}

void AccumulateSpectralProducts(const float* farSpec, const float* filter, float* result, int32_t n, int32_t blocks) {
  std::memset(result, 0, static_cast<size_t>(n) * sizeof(float));
  const size_t stride = static_cast<size_t>(n);
  if (n % 2 != 0) {
    // Odd lengths: the last pair and the last entry overlap, so keep block order.
    for (int32_t b = 0; b < blocks; ++b) {
      const float* x = farSpec + b * stride;
      const float* w = filter + b * stride;
      result[0] += x[0] * w[0];
      for (int32_t i = 1; i < n - 1; i += 2) {
        result[i] += x[i] * w[i] - x[i + 1] * w[i + 1];
        result[i + 1] += x[i + 1] * w[i] + x[i] * w[i + 1];
      }
      result[n - 1] += x[n - 1] * w[n - 1];
    }
    return;
  }
  // Even lengths: every entry has its own sum, so each is taken through all
  // blocks in turn, four complex bins at a time; each sum keeps block order.
  for (int32_t b = 0; b < blocks; ++b)
    result[0] += farSpec[b * stride] * filter[b * stride];
  int32_t i = 1;
  for (; i + 8 <= n - 1; i += 8) {
    Complex4 sum{Splat(0.0f), Splat(0.0f)};
    for (int32_t b = 0; b < blocks; ++b) {
      const Complex4 x = LoadComplex(farSpec + b * stride + i);
      const Complex4 w = LoadComplex(filter + b * stride + i);
      sum.re = Add(sum.re, Sub(Mul(x.re, w.re), Mul(x.im, w.im)));
      sum.im = Add(sum.im, Add(Mul(x.im, w.re), Mul(x.re, w.im)));
    }
    StoreComplex(result + i, sum);
  }
  for (; i < n - 1; i += 2) {
    for (int32_t b = 0; b < blocks; ++b) {
      const float* x = farSpec + b * stride;
      const float* w = filter + b * stride;
      result[i] += x[i] * w[i] - x[i + 1] * w[i + 1];
      result[i + 1] += x[i + 1] * w[i] + x[i] * w[i + 1];
    }
  }
  for (int32_t b = 0; b < blocks; ++b)
    result[n - 1] += farSpec[b * stride + n - 1] * filter[b * stride + n - 1];
}

// Four blocks share the lanes of one sum, and up to four such sums run
// through the entries together so that their latencies overlap; each block's
// sum keeps its own entry order.
void PartitionEnergies(const float* blocks, int32_t count, int32_t n, float start, float* energy) {
  constexpr int32_t kSums = 4;
  const size_t stride = static_cast<size_t>(n);
  int32_t j = 0;
  while (n % 4 == 0 && j + 4 <= count) {
    const int32_t sums = std::min((count - j) / 4, kSums);
    const float* first = blocks + static_cast<size_t>(j) * stride;
    Lanes acc[kSums];
    for (int32_t g = 0; g < sums; ++g)
      acc[g] = Splat(start);
    for (int32_t i = 0; i < n; i += 4) {
      for (int32_t g = 0; g < sums; ++g) {
        const float* b = first + 4 * g * stride + i;
        Lanes r0 = Load(b), r1 = Load(b + stride), r2 = Load(b + 2 * stride), r3 = Load(b + 3 * stride);
        Transpose(r0, r1, r2, r3);  // r0: entry i of the four blocks, r1: entry i + 1, ...
        acc[g] = Add(acc[g], Mul(r0, r0));
        acc[g] = Add(acc[g], Mul(r1, r1));
        acc[g] = Add(acc[g], Mul(r2, r2));
        acc[g] = Add(acc[g], Mul(r3, r3));
      }
    }
    for (int32_t g = 0; g < sums; ++g)
      Store(energy + j + 4 * g, acc[g]);
    j += 4 * sums;
  }
  for (; j < count; ++j) {
    const float* block = blocks + static_cast<size_t>(j) * stride;
    float e = start;
    for (int32_t i = 0; i < n; ++i)
      e += block[i] * block[i];
    energy[j] = e;
  }
}

}  // namespace vl
