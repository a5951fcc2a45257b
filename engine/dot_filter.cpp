// The dot-product filter. Each level's DotProduct adds the products of a
// vector of 16 or more elements in an order fixed by the level and by where
// the two operands sit against 16-byte boundaries: level 0 keeps one running
// sum in index order; the tuned levels spread the products over sixteen
// partial sums (a head into the first, then blocks, then pairs), each added
// in index order, and reduce them in a fixed tree. Outputs whose line
// pointers share their alignment share that order, so four of them go
// through it together, one per lane, each lane doing exactly the additions
// of its own dot product.
#include "engine/dot_filter.h"

#include <cstdint>
#include <xmmintrin.h>

#include "primitives/processor_level.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

constexpr int32_t kMinTaps = 16;         // shorter vectors take a different rule
constexpr int32_t kMaxTaps = 256;
constexpr int32_t kMaxLine = 1024;       // count + tapCount - 1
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
    while (i < n && !Aligned16(guide + i)) ++i;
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
    while (!Aligned16(b + i)) ++i;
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

// The operands of one lane group: broadcast taps and the line split by
// phase, phase[r][m] = line[4m + r].
struct Operands {
  const __m128* taps;
  const float (*phase)[kPhaseLength];
};

// Lanes l = 0..3 hold line[4(first + l) + c + i], the element i of outputs
// 4(first + l) + c.
inline __m128 LaneLoad(const Operands& op, int32_t first, int32_t c, int32_t i) {
  const int32_t at = c + i;
  return _mm_loadu_ps(op.phase[at & 3] + first + (at >> 2));
}

inline __m128 AddProduct(__m128 sum, const Operands& op, int32_t first, int32_t c, int32_t i) {
  return _mm_add_ps(sum, _mm_mul_ps(op.taps[i], LaneLoad(op, first, c, i)));
}

// Eight outputs 4(first + l) + c, l = 0..7, of a tuned level, as two lane
// groups side by side, each output reduced as its dot product reduces its
// sixteen sums. The blocks run four partial sums of both groups at a time;
// as the period is a multiple of 4, each of the four reads one phase of the
// line.
void TunedGroupPair(const SumOrder& o, int32_t n, const Operands& op, int32_t first, int32_t c, __m128* result) {
  __m128 s[16];
  __m128 u[16];
  for (int32_t k = 0; k < 16; ++k) s[k] = u[k] = _mm_setzero_ps();
  const int32_t second = first + 4;
  for (int32_t i = 0; i < o.head; ++i) {
    s[0] = AddProduct(s[0], op, first, c, i);
    u[0] = AddProduct(u[0], op, second, c, i);
  }
  int32_t base = o.head;
  if (o.leadFour) {
    for (int32_t k = 0; k < 4; ++k) {
      s[k] = AddProduct(s[k], op, first, c, base + k);
      u[k] = AddProduct(u[k], op, second, c, base + k);
    }
    base += 4;
  }
  const int32_t step = o.period / 4;
  for (int32_t g = 0; 4 * g < o.period; ++g) {
    const float* p[4];
    for (int32_t e = 0; e < 4; ++e) {
      const int32_t at = c + base + 4 * g + e;
      p[e] = op.phase[at & 3] + first + (at >> 2);
    }
    const __m128* t = op.taps + base + 4 * g;
    __m128 a0 = s[4 * g];
    __m128 a1 = s[4 * g + 1];
    __m128 a2 = s[4 * g + 2];
    __m128 a3 = s[4 * g + 3];
    __m128 b0 = u[4 * g];
    __m128 b1 = u[4 * g + 1];
    __m128 b2 = u[4 * g + 2];
    __m128 b3 = u[4 * g + 3];
    for (int32_t b = 0; b < o.blocks; ++b) {
      const int32_t at = b * step;
      a0 = _mm_add_ps(a0, _mm_mul_ps(t[0], _mm_loadu_ps(p[0] + at)));
      b0 = _mm_add_ps(b0, _mm_mul_ps(t[0], _mm_loadu_ps(p[0] + at + 4)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(t[1], _mm_loadu_ps(p[1] + at)));
      b1 = _mm_add_ps(b1, _mm_mul_ps(t[1], _mm_loadu_ps(p[1] + at + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(t[2], _mm_loadu_ps(p[2] + at)));
      b2 = _mm_add_ps(b2, _mm_mul_ps(t[2], _mm_loadu_ps(p[2] + at + 4)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(t[3], _mm_loadu_ps(p[3] + at)));
      b3 = _mm_add_ps(b3, _mm_mul_ps(t[3], _mm_loadu_ps(p[3] + at + 4)));
      t += o.period;
    }
    s[4 * g] = a0;
    s[4 * g + 1] = a1;
    s[4 * g + 2] = a2;
    s[4 * g + 3] = a3;
    u[4 * g] = b0;
    u[4 * g + 1] = b1;
    u[4 * g + 2] = b2;
    u[4 * g + 3] = b3;
  }
  int32_t i = base + o.blocks * o.period;
  for (; i + 2 <= n; i += 2) {
    s[0] = AddProduct(s[0], op, first, c, i);
    u[0] = AddProduct(u[0], op, second, c, i);
    s[1] = AddProduct(s[1], op, first, c, i + 1);
    u[1] = AddProduct(u[1], op, second, c, i + 1);
  }
  if (i < n) {
    s[0] = AddProduct(s[0], op, first, c, i);
    u[0] = AddProduct(u[0], op, second, c, i);
  }
  const __m128* sums[2] = {s, u};
  for (int32_t h = 0; h < 2; ++h) {
    const __m128* v = sums[h];
    __m128 t[4];
    for (int32_t l = 0; l < 4; ++l) t[l] = _mm_add_ps(_mm_add_ps(v[l], v[4 + l]), _mm_add_ps(v[8 + l], v[12 + l]));
    result[h] = _mm_add_ps(_mm_add_ps(t[1], t[3]), _mm_add_ps(t[0], t[2]));
  }
}

// Stores four lanes to outputs 4(first + l) + c.
void StoreLanes(__m128 v, float* out, int32_t first, int32_t c) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  for (int32_t l = 0; l < 4; ++l) out[4 * (first + l) + c] = lanes[l];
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
    for (int32_t j = 0; j < count; ++j) DotProduct(taps, line + j, n, &out[j]);
    return;
  }
  // Products keep the operand order taps times line.
  alignas(16) __m128 broadcast[kMaxTaps];
  for (int32_t i = 0; i < n; ++i) broadcast[i] = _mm_set1_ps(taps[i]);

  if (level == 0) {
    for (int32_t j = SingleSumOutputs(broadcast, n, line, out, count); j < count; ++j)
      DotProduct(taps, line + j, n, &out[j]);
    return;
  }

  alignas(16) float phase[4][kPhaseLength];
  const int32_t lineLength = count + n - 1;
  for (int32_t m = 0; 4 * m < lineLength; ++m)
    for (int32_t r = 0; r < 4 && 4 * m + r < lineLength; ++r) phase[r][m] = line[4 * m + r];
  const Operands op{broadcast, phase};

  for (int32_t c = 0; c < 4 && c < count; ++c) {
    const SumOrder o = level == 1 ? Level1Order(taps, line + c, n) : Level2Order(taps, line + c, n);
    const int32_t outputs = (count - c + 3) / 4;  // j = 4J + c for J < outputs
    int32_t first = 0;
    for (; first + 8 <= outputs; first += 8) {
      __m128 v[2];
      TunedGroupPair(o, n, op, first, c, v);
      StoreLanes(v[0], out, first, c);
      StoreLanes(v[1], out, first + 4, c);
    }
    for (; first < outputs; ++first) {
      const int32_t j = 4 * first + c;
      DotProduct(taps, line + j, n, &out[j]);
    }
  }
}

}  // namespace vl
