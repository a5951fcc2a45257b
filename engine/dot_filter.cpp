// The dot-product filter. Each level's DotProduct adds the products of a
// vector of 16 or more elements in an order fixed by the level and by where
// the two operands sit against 16-byte boundaries: level 0 keeps one running
// sum in index order; the tuned levels spread the products over sixteen
// partial sums (a head into the first, then blocks, then pairs), each added
// in index order, and reduce them in a fixed tree. Outputs whose line
// pointers share their alignment share that order, so four of them go
// through it together, one per lane, each lane doing exactly the additions
// of its own dot product. The tuned form takes one partial sum at a time
// over many such vectors, so that its chains of additions are independent
// and few registers hold them, keeps the sums apart and reduces them last.
#include "engine/dot_filter.h"

#include <xmmintrin.h>
#include <cstdint>

#include "primitives/processor_level.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

constexpr int32_t kMinTaps = 16;  // shorter vectors take a different rule
constexpr int32_t kMaxTaps = 256;
constexpr int32_t kMaxLine = 1024;  // count + tapCount - 1
constexpr int32_t kPhaseLength = kMaxLine / 4 + 1;

bool Aligned16(const float* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }
bool Aligned4(const float* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

// Where the products of a tuned level's dot product go: `head` elements into
// partial sum 0, then (leadFour) four into sums 0..3, then `blocks` blocks of
// `period` elements, element e of a block into sum e, then pairs into sums 0
// and 1 and a lone last element into sum 0.
struct SumOrder {
  int32_t head = 0;
  bool leadFour = false;
  int32_t period = 0;
  int32_t blocks = 0;
};

SumOrder Level1Order(const float* a, const float* b, int32_t n) {
  SumOrder o;
  int32_t i = 0;
  if (!(Aligned16(a) && Aligned16(b))) {
    const bool guideIsA = !Aligned4(b) && Aligned4(a);
    const float* guide = guideIsA ? a : b;
    while (i < n && !Aligned16(guide + i))
      ++i;
  }
  o.head = i;
  o.period = 16;
  o.blocks = (n - i) / 16;
  return o;
}

SumOrder Level2Order(const float* a, const float* b, int32_t n) {
  SumOrder o;
  if (!Aligned4(a) || !Aligned4(b)) return o;  // pairs alone
  int32_t i = 0;
  if (!Aligned16(a) && !Aligned16(b))
    while (!Aligned16(b + i))
      ++i;
  o.head = i;
  if (Aligned16(a + i) && Aligned16(b + i)) {
    o.period = 16;
    o.blocks = (n - i) / 16;
  } else {
    o.leadFour = true;
    const int32_t rest = n - i - 4;
    o.period = 12;
    o.blocks = rest >= 16 ? (rest - 16) / 12 + 1 : 0;
  }
  return o;
}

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

SumRuns RunsOf(const SumOrder& o, int32_t n) {
  SumRuns r;
  const int32_t lead = o.leadFour ? 4 : 0;
  r.run[0][0] = {0, 1, o.head + (o.leadFour ? 1 : 0)};
  for (int32_t k = 1; k < lead; ++k)
    r.run[k][0] = {o.head + k, 1, 1};
  const int32_t base = o.head + lead;
  if (o.blocks > 0)
    for (int32_t k = 0; k < o.period; ++k)
      r.run[k][1] = {base + k, o.period, o.blocks};
  const int32_t tail = base + o.blocks * o.period;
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

// Level 0: one running sum per output, sixteen neighbouring outputs at a time.
int32_t SingleSumOutputs(const __m128* taps, int32_t n, const float* line, float* out, int32_t count) {
  int32_t j = 0;
  for (; j + 16 <= count; j += 16) {
    __m128 s0 = _mm_setzero_ps();
    __m128 s1 = _mm_setzero_ps();
    __m128 s2 = _mm_setzero_ps();
    __m128 s3 = _mm_setzero_ps();
    for (int32_t i = 0; i < n; ++i) {
      const float* x = line + j + i;
      s0 = _mm_add_ps(s0, _mm_mul_ps(taps[i], _mm_loadu_ps(x)));
      s1 = _mm_add_ps(s1, _mm_mul_ps(taps[i], _mm_loadu_ps(x + 4)));
      s2 = _mm_add_ps(s2, _mm_mul_ps(taps[i], _mm_loadu_ps(x + 8)));
      s3 = _mm_add_ps(s3, _mm_mul_ps(taps[i], _mm_loadu_ps(x + 12)));
    }
    _mm_storeu_ps(out + j, s0);
    _mm_storeu_ps(out + j + 4, s1);
    _mm_storeu_ps(out + j + 8, s2);
    _mm_storeu_ps(out + j + 12, s3);
  }
  return j;
}

}  // namespace

void DotProductFilter(const float* taps, int32_t tapCount, const float* line, float* out, int32_t count) {
  const int32_t n = tapCount;
  const int32_t level = static_cast<int32_t>(static_cast<uint32_t>(CurrentProcessorLevel()) % 3u);
  const bool vectorForm = n >= kMinTaps && n <= kMaxTaps && count > 0 && count + n - 1 <= kMaxLine;
  if (!vectorForm) {
    for (int32_t j = 0; j < count; ++j)
      DotProduct(taps, line + j, n, &out[j]);
    return;
  }
  // Products keep the operand order taps times line.
  alignas(16) __m128 broadcast[kMaxTaps];
  for (int32_t i = 0; i < n; ++i)
    broadcast[i] = _mm_set1_ps(taps[i]);

  if (level == 0) {
    for (int32_t j = SingleSumOutputs(broadcast, n, line, out, count); j < count; ++j)
      DotProduct(taps, line + j, n, &out[j]);
    return;
  }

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
  int16_t rowAt[kMaxTaps + 3];
  for (int32_t a = 0; a < n + 3; ++a)
    rowAt[a] = static_cast<int16_t>((a & 3) * kPhaseLength + (a >> 2));
  SumRuns runs[4];
  for (int32_t c = 0; c < 4; ++c)
    runs[c] = RunsOf(level == 1 ? Level1Order(taps, line + c, n) : Level2Order(taps, line + c, n), n);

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
    DotProduct(taps, line + j, n, &out[j]);
}

}  // namespace vl
