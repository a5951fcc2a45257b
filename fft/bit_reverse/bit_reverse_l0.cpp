// Portable swap-pair bit reversal of complex (re, im) pairs: the table of
// swap pairs and the in-place and copying permutations.
#include "fft/bit_reverse/bit_reverse_l0.h"

#include "fft/quarter_sine.h"

namespace vl::l0 {
namespace {

inline void SwapPair(float* a, float* b) {
  const float r = a[0];
  const float i = a[1];
  a[0] = b[0];
  a[1] = b[1];
  b[0] = r;
  b[1] = i;
}

inline void CopyPair(const float* from, float* to) {
  to[0] = from[0];
  to[1] = from[1];
}

}  // namespace

float* BuildBitReverseTable(int32_t m, int32_t* dst) {
  if (m < 2) return reinterpret_cast<float*>(dst);
  const int32_t quarter = (1 << m) / 4;
  int32_t front = 0;
  int32_t back = quarter - 1;
  int32_t r = 0;
  for (int32_t j = 1; j < quarter; ++j) {
    int32_t half = quarter / 2;
    while (half > 0 && half <= r) {
      r -= half;
      half /= 2;
    }
    r += half;
    if (j < r) {
      dst[front++] = 4 * j;
      dst[front++] = 4 * r;
    } else if (j == r) {
      dst[back--] = 4 * j;
    }
  }
  dst[front] = 0;
  dst[quarter] = 0;
  return EndAligned32<float>(dst, 4 * (static_cast<int64_t>(quarter) + 1));
}

void BitReverseInPlace(float* data, int64_t bigM, const int32_t* table) {
  if (bigM < 4) return;
  float* upper = data + bigM;  // element h = M/2
  int64_t i = 0;
  for (; table[i] != 0; i += 2) {
    float* j = data + table[i];
    float* l = data + table[i + 1];
    SwapPair(j, l);
    SwapPair(j + 2, upper + (l - data));
    SwapPair(upper + (j - data), l + 2);
    SwapPair(upper + (j - data) + 2, upper + (l - data) + 2);
  }
  ++i;
  SwapPair(data + 2, upper);
  for (; table[i] != 0; ++i)
    SwapPair(data + table[i] + 2, upper + table[i]);
}

void BitReverseCopy(const float* src, float* dst, int64_t bigM, const int32_t* table) {
  if (bigM < 8) {
    CopyPair(src, dst);
    CopyPair(src + 2 * (bigM - 1), dst + 2 * (bigM - 1));
    if (bigM > 2) {
      CopyPair(src + 4, dst + 2);
      CopyPair(src + 2, dst + 4);
    }
    return;
  }
  const int64_t h = bigM;  // float offset of element M/2
  auto fixedPoint = [&](int64_t e) {
    CopyPair(src + e, dst + e);
    CopyPair(src + h + e, dst + e + 2);
    CopyPair(src + e + 2, dst + h + e);
    CopyPair(src + h + e + 2, dst + h + e + 2);
  };
  int64_t i = 0;
  for (; table[i] != 0; i += 2) {
    const int64_t j = table[i];
    const int64_t l = table[i + 1];
    CopyPair(src + j, dst + l);
    CopyPair(src + h + j, dst + l + 2);
    CopyPair(src + l, dst + j);
    CopyPair(src + h + l, dst + j + 2);
    CopyPair(src + j + 2, dst + h + l);
    CopyPair(src + h + j + 2, dst + h + l + 2);
    CopyPair(src + l + 2, dst + h + j);
    CopyPair(src + h + l + 2, dst + h + j + 2);
  }
  ++i;
  fixedPoint(0);
  for (; table[i] != 0; ++i)
    fixedPoint(table[i]);
}

}  // namespace vl::l0
