// Tuned dot-product filter, one algorithm for both tuned levels. Outputs
// whose line pointers share their alignment share the level's order of
// partial sums (DotSumOrderOf), so four of them go through it together, one
// per lane, each lane doing exactly the additions of its own dot product.
// The vector form takes one partial sum at a time over many such vectors, so
// that its chains of additions are independent and few registers hold them,
// keeps the sums apart and reduces them last, in the level's tree.
#include <pmmintrin.h>

#include <cstdint>

#include "primitives/dot_product/dot_product_filter.h"
#include "primitives/dot_product/dot_product_kernels.h"
#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int32_t kPhaseLength = kFilterMaxLine / 4 + 1;  // one of the line's four phase rows

// A run of products added in turn into one partial sum: elements i,
// i + stride, ... (count of them).
struct Run {
  int32_t i = 0;
  int32_t stride = 1;
  int32_t count = 0;
};

// Partial sum k of one alignment class adds run[k][0], then run[k][1] (its
// share of the blocks), then run[k][2] (the tail).
struct SumRuns {
  Run run[16][3];
};

SumRuns RunsOf(const DotSumOrder& o, int32_t n) {
  SumRuns r;
  const int32_t lead = o.leadFour ? 4 : 0;
  r.run[0][0] = {0, 1, o.head + (o.leadFour ? 1 : 0)};
  for (int32_t k = 1; k < lead; ++k)
    r.run[k][0] = {o.head + k, 1, 1};
  const int32_t base = o.head + lead;
  // Blocks run while 16 elements remain.
  const int32_t blocks = (o.period == 0 || n - base < 16) ? 0 : (n - base - 16) / o.period + 1;
  if (blocks > 0)
    for (int32_t k = 0; k < o.period; ++k)
      r.run[k][1] = {base + k, o.period, blocks};
  const int32_t tail = base + blocks * o.period;
  r.run[0][2] = {tail, 2, (n - tail + 1) / 2};
  r.run[1][2] = {tail + 1, 2, (n - tail) / 2};
  return r;
}

// Where the vectors of one call read: lane l of vector g of a run's element
// i is line[4(first + 4g + l) + c + i], found in phase row (c + i) & 3 of the
// line at (c + i) / 4 + first + 4g.
struct Operands {
  const __m128* taps;
  const float* phase;
  const int16_t* rowAt;  // rowAt[a] = (a & 3) * kPhaseLength + a / 4
  int32_t c;
  int32_t first;
};

template <int32_t kGroups>
inline void AddRun(__m128* acc, const Operands& op, const Run& run) {
  if (run.count <= 0) return;
  if ((run.stride & 3) == 0) {
    // One phase row throughout.
    const int32_t at = op.c + run.i;
    const float* x = op.phase + (at & 3) * kPhaseLength + (at >> 2) + op.first;
    const __m128* t = op.taps + run.i;
    const int32_t step = run.stride >> 2;
    for (int32_t s = 0; s < run.count; ++s, x += step, t += run.stride) {
#pragma GCC unroll 16
      for (int32_t g = 0; g < kGroups; ++g)
        acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(*t, _mm_loadu_ps(x + 4 * g)));
    }
    return;
  }
  for (int32_t s = 0; s < run.count; ++s) {
    const int32_t i = run.i + s * run.stride;
    const float* x = op.phase + op.rowAt[op.c + i] + op.first;
#pragma GCC unroll 16
    for (int32_t g = 0; g < kGroups; ++g)
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(op.taps[i], _mm_loadu_ps(x + 4 * g)));
  }
}

// kGroups vectors of outputs of class c, vector g lane l holding output
// 4(first + 4g + l) + c, each lane reduced as its dot product reduces its
// sixteen sums. One partial sum at a time runs over all the vectors, so its
// additions form kGroups independent chains, and each product of a vector
// is one contiguous load.
template <int32_t kGroups>
void TunedVectors(const SumRuns& runs, const Operands& op, __m128* result) {
  __m128 sums[16][kGroups];
  for (int32_t k = 0; k < 16; ++k) {
    __m128 acc[kGroups];
#pragma GCC unroll 16
    for (int32_t g = 0; g < kGroups; ++g)
      acc[g] = _mm_setzero_ps();
    for (const Run& run : runs.run[k])
      AddRun<kGroups>(acc, op, run);
#pragma GCC unroll 16
    for (int32_t g = 0; g < kGroups; ++g)
      sums[k][g] = acc[g];
  }
  const auto quarter = [&sums](int32_t l, int32_t g) {
    return _mm_add_ps(_mm_add_ps(sums[l][g], sums[4 + l][g]), _mm_add_ps(sums[8 + l][g], sums[12 + l][g]));
  };
#pragma GCC unroll 16
  for (int32_t g = 0; g < kGroups; ++g)
    result[g] = _mm_add_ps(_mm_add_ps(quarter(1, g), quarter(3, g)), _mm_add_ps(quarter(0, g), quarter(2, g)));
}

// Outputs 4J .. 4J + 3 for J = first .. first + 4 kGroups - 1: the four
// classes side by side, transposed into output order.
template <int32_t kGroups>
void TunedQuads(const SumRuns runs[4], const __m128* taps, const float* phase, const int16_t* rowAt, int32_t first,
                float* out) {
  __m128 v[4][kGroups];
  for (int32_t c = 0; c < 4; ++c)
    TunedVectors<kGroups>(runs[c], Operands{taps, phase, rowAt, c, first}, v[c]);
  for (int32_t g = 0; g < kGroups; ++g) {
    __m128 r0 = v[0][g];
    __m128 r1 = v[1][g];
    __m128 r2 = v[2][g];
    __m128 r3 = v[3][g];
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    float* o = out + 4 * (first + 4 * g);
    _mm_storeu_ps(o, r0);
    _mm_storeu_ps(o + 4, r1);
    _mm_storeu_ps(o + 8, r2);
    _mm_storeu_ps(o + 12, r3);
  }
}

}  // namespace

PrimitiveStatus DotProductFilter(const float* taps, int32_t tapCount, const float* line, float* out, int32_t count) {
  const PrimitiveStatus status = CheckDotProductFilter(taps, tapCount, line, out, count);
  if (status != kStatusOk) return status;
  const int32_t n = tapCount;
  if (!FilterHasVectorForm(n, count)) {
    for (int32_t j = 0; j < count; ++j)
      DotProductKernel(taps, line + j, n, &out[j]);
    return kStatusOk;
  }
  // Products keep the operand order taps times line.
  alignas(16) __m128 broadcast[kFilterMaxTaps];
  for (int32_t i = 0; i < n; ++i)
    broadcast[i] = _mm_set1_ps(taps[i]);

  alignas(16) float phase[4 * kPhaseLength];
  const int32_t lineLength = count + n - 1;
  int32_t m = 0;
  for (; 4 * m + 16 <= lineLength; m += 4) {
    __m128 r0 = _mm_loadu_ps(line + 4 * m);
    __m128 r1 = _mm_loadu_ps(line + 4 * m + 4);
    __m128 r2 = _mm_loadu_ps(line + 4 * m + 8);
    __m128 r3 = _mm_loadu_ps(line + 4 * m + 12);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(phase + m, r0);
    _mm_storeu_ps(phase + kPhaseLength + m, r1);
    _mm_storeu_ps(phase + 2 * kPhaseLength + m, r2);
    _mm_storeu_ps(phase + 3 * kPhaseLength + m, r3);
  }
  for (; 4 * m < lineLength; ++m)
    for (int32_t r = 0; r < 4 && 4 * m + r < lineLength; ++r)
      phase[r * kPhaseLength + m] = line[4 * m + r];
  int16_t rowAt[kFilterMaxTaps + 3];
  for (int32_t a = 0; a < n + 3; ++a)
    rowAt[a] = static_cast<int16_t>((a & 3) * kPhaseLength + (a >> 2));
  SumRuns runs[4];
  for (int32_t c = 0; c < 4; ++c)
    runs[c] = RunsOf(DotSumOrderOf(taps, line + c, n), n);

  const int32_t quads = count / 4;
  int32_t first = 0;
  for (; first + 40 <= quads; first += 40)
    TunedQuads<10>(runs, broadcast, phase, rowAt, first, out);
  for (; first + 32 <= quads; first += 32)
    TunedQuads<8>(runs, broadcast, phase, rowAt, first, out);
  if (first + 16 <= quads) {
    TunedQuads<4>(runs, broadcast, phase, rowAt, first, out);
    first += 16;
  }
  if (first + 8 <= quads) {
    TunedQuads<2>(runs, broadcast, phase, rowAt, first, out);
    first += 8;
  }
  if (first + 4 <= quads) {
    TunedQuads<1>(runs, broadcast, phase, rowAt, first, out);
    first += 4;
  }
  for (int32_t j = 4 * first; j < count; ++j)
    DotProductKernel(taps, line + j, n, &out[j]);
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
