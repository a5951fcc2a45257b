// Tuned subtraction (second operand minus first), bitwise absolute values of
// floats, doubles and saturating integers, and complex multiply-add. One
// algorithm for both tuned levels; only the integer absolute values differ at
// level 2, which has the SSSE3 absolute-value instructions.
#include <emmintrin.h>
#include <pmmintrin.h>
#if VL_LEVEL == 2
#include <tmmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"
#include "primitives/processor_level.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int32_t kShortRun = 11;             // below this a plain loop is fastest
constexpr int32_t kStreamingBlocks = 0x2AAA;  // more blocks of 8 bypass the cache, where streaming is allowed

inline void SubtractOne(const float* a, const float* b, float* d) { StoreFloat(d, LoadFloat(b) - LoadFloat(a)); }

// Blocks of 8 from the current pointers; Store is aligned or streaming.
template <typename Store>
int32_t SubtractBlocks(const float*& a, const float*& b, float*& d, int32_t n, Store store) {
  const int32_t blocks = n / 8;
  for (int32_t k = 0; k < blocks; ++k, a += 8, b += 8, d += 8) {
    store(d, _mm_sub_ps(_mm_loadu_ps(b), _mm_loadu_ps(a)));
    store(d + 4, _mm_sub_ps(_mm_loadu_ps(b + 4), _mm_loadu_ps(a + 4)));
  }
  return n - blocks * 8;
}

// Head, blocks of 16 bytes by the dst alignment, then the rest: the common
// walk of the absolute-value kernels. Vec maps one 16-byte vector, One one
// element. headMask selects the address bits that the head clears one
// element at a time (skipped for a dst that is not element-aligned).
template <typename T, typename Vec, typename One>
void MapBySixteenBytes(const T* src, T* dst, int32_t n, uintptr_t headMask, int32_t blockVectors, Vec vec, One one) {
  constexpr int32_t kLanes = static_cast<int32_t>(16 / sizeof(T));
  if ((Address(dst) & (sizeof(T) - 1)) == 0) {
    while (n > 0 && (Address(dst) & headMask) != 0) {
      StoreUnaligned<T>(dst++, one(LoadUnaligned<T>(src++)));
      --n;
    }
  }
  const int32_t block = blockVectors * kLanes;
  const bool dstAligned = IsAligned16(dst);
  const bool srcAligned = IsAligned16(src);
  for (; n >= block; n -= block, src += block, dst += block) {
    for (int32_t k = 0; k < blockVectors; ++k) {
      const T* s = src + k * kLanes;
      T* d = dst + k * kLanes;
      const __m128i x = !dstAligned  ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s))
                        : srcAligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(s))
                                     : _mm_lddqu_si128(reinterpret_cast<const __m128i*>(s));
      if (dstAligned) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d), vec(x));
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), vec(x));
      }
    }
  }
  for (; n >= kLanes; n -= kLanes, src += kLanes, dst += kLanes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), vec(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))));
  }
  for (; n > 0; --n)
    StoreUnaligned<T>(dst++, one(LoadUnaligned<T>(src++)));
}

inline __m128i AbsI16Vector(__m128i x) {
#if VL_LEVEL == 2
  return _mm_abs_epi16(_mm_max_epi16(x, _mm_set1_epi16(-32767)));
#else
  const __m128i m = _mm_srai_epi16(x, 15);
  return _mm_subs_epi16(_mm_xor_si128(x, m), m);
#endif
}

inline __m128i AbsI32Vector(__m128i x) {
#if VL_LEVEL == 2
  const __m128i r = _mm_abs_epi32(x);
#else
  const __m128i m = _mm_srai_epi32(x, 31);
  const __m128i r = _mm_sub_epi32(_mm_xor_si128(x, m), m);
#endif
  // Only -2^31 is still negative; adding its sign bit turns it into 2^31 - 1.
  return _mm_add_epi32(r, _mm_srai_epi32(r, 31));
}

// Complex multiply-add in the fixed order: re = (ar*br + dr) - ai*bi,
// im = (ai*br + di) + ar*bi.
inline void ComplexAddProductOne(const float* a, const float* b, float* d) {
  const float ar = LoadFloat(a), ai = LoadFloat(a + 1), br = LoadFloat(b), bi = LoadFloat(b + 1);
  const float re = (ar * br + LoadFloat(d)) - ai * bi;
  const float im = (ai * br + LoadFloat(d + 1)) + ar * bi;
  StoreFloat(d, re);
  StoreFloat(d + 1, im);
}

// Two complex floats per vector; ADDSUB subtracts in the real lanes and adds
// in the imaginary ones.
inline __m128 ComplexAddProductVector(__m128 a, __m128 b, __m128 d) {
  const __m128 sum = _mm_add_ps(_mm_mul_ps(a, _mm_moveldup_ps(b)), d);
  const __m128 cross = _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)), _mm_movehdup_ps(b));
  return _mm_addsub_ps(sum, cross);
}

inline void ComplexAddProductOne(const double* a, const double* b, double* d) {
  const double ar = LoadUnaligned<double>(a), ai = LoadUnaligned<double>(a + 1);
  const double br = LoadUnaligned<double>(b), bi = LoadUnaligned<double>(b + 1);
  const double re = (ar * br + LoadUnaligned<double>(d)) - ai * bi;
  const double im = (ai * br + LoadUnaligned<double>(d + 1)) + ar * bi;
  StoreUnaligned(d, re);
  StoreUnaligned(d + 1, im);
}

inline __m128d ComplexAddProductVector(__m128d a, __m128d b, __m128d d) {
  const __m128d sum = _mm_add_pd(_mm_mul_pd(a, _mm_movedup_pd(b)), d);
  const __m128d cross = _mm_mul_pd(_mm_shuffle_pd(a, a, 1), _mm_unpackhi_pd(b, b));
  return _mm_addsub_pd(sum, cross);
}

}  // namespace

void SubtractVectorsKernel(const float* a, const float* b, float* d, int32_t n) {
  if (n < kShortRun) {
    for (int32_t k = 0; k < n; ++k)
      SubtractOne(a + k, b + k, d + k);
    return;
  }
  if ((Address(d) & 3u) != 0) {
    n = SubtractBlocks(a, b, d, n, [](float* p, __m128 x) { _mm_storeu_ps(p, x); });
  } else {
    for (; !IsAligned16(d); --n)
      SubtractOne(a++, b++, d++);
    if (n / 8 > kStreamingBlocks && StreamingStoresAllowed()) {
      n = SubtractBlocks(a, b, d, n, [](float* p, __m128 x) { _mm_stream_ps(p, x); });
      // Streaming stores are weakly ordered: make them visible before any
      // later store (a flag another thread reads) can be.
      _mm_sfence();
    } else {
      n = SubtractBlocks(a, b, d, n, [](float* p, __m128 x) { _mm_store_ps(p, x); });
    }
  }
  for (int32_t k = 0; k < n; ++k)
    SubtractOne(a + k, b + k, d + k);
}

void AbsF32(const float* src, float* dst, int32_t n) {
  constexpr uint32_t kMagnitudeBits = 0x7FFFFFFFu;  // everything but the sign
  const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(kMagnitudeBits));
  MapBySixteenBytes(
      reinterpret_cast<const uint32_t*>(src), reinterpret_cast<uint32_t*>(dst), n, 12u, 4,
      [mask](__m128i x) { return _mm_and_si128(x, mask); }, [](uint32_t x) { return x & kMagnitudeBits; });
}

void AbsF64(const double* src, double* dst, int32_t n) {
  constexpr uint64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFull;  // everything but the sign
  const __m128i mask = _mm_set1_epi64x(static_cast<int64_t>(kMagnitudeBits));
  MapBySixteenBytes(
      reinterpret_cast<const uint64_t*>(src), reinterpret_cast<uint64_t*>(dst), n, 8u, 4,
      [mask](__m128i x) { return _mm_and_si128(x, mask); }, [](uint64_t x) { return x & kMagnitudeBits; });
}

void AbsI16(const int16_t* src, int16_t* dst, int32_t n) {
  MapBySixteenBytes(
      src, dst, n, 14u, 2, [](__m128i x) { return AbsI16Vector(x); },
      [](int16_t x) { return static_cast<int16_t>(x == INT16_MIN ? INT16_MAX : (x < 0 ? -x : x)); });
}

void AbsI32(const int32_t* src, int32_t* dst, int32_t n) {
  MapBySixteenBytes(
      src, dst, n, 12u, 2, [](__m128i x) { return AbsI32Vector(x); },
      [](int32_t x) { return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x); });
}

void ComplexAddProductF32(const float* a, const float* b, float* d, int64_t count) {
  constexpr int64_t kShortComplexRun = 5;  // below this one element at a time
  if (count < kShortComplexRun) {
    for (int64_t k = 0; k < count; ++k)
      ComplexAddProductOne(a + 2 * k, b + 2 * k, d + 2 * k);
    return;
  }
  if ((Address(d) & 7u) == 0 && !IsAligned16(d)) {
    ComplexAddProductOne(a, b, d);
    a += 2, b += 2, d += 2, --count;
  }
  const bool dstAligned = IsAligned16(d);
  for (; count >= 4; count -= 4, a += 8, b += 8, d += 8) {
    for (int32_t h = 0; h < 8; h += 4) {
      const __m128 r = ComplexAddProductVector(_mm_loadu_ps(a + h), _mm_loadu_ps(b + h), _mm_loadu_ps(d + h));
      if (dstAligned) {
        _mm_store_ps(d + h, r);
      } else {
        _mm_storeu_ps(d + h, r);
      }
    }
  }
  for (int64_t k = 0; k < count; ++k)
    ComplexAddProductOne(a + 2 * k, b + 2 * k, d + 2 * k);
}

void ComplexAddProductF64(const double* a, const double* b, double* d, int64_t count) {
  for (; count >= 2; count -= 2, a += 4, b += 4, d += 4) {
    _mm_storeu_pd(d, ComplexAddProductVector(_mm_loadu_pd(a), _mm_loadu_pd(b), _mm_loadu_pd(d)));
    _mm_storeu_pd(d + 2, ComplexAddProductVector(_mm_loadu_pd(a + 2), _mm_loadu_pd(b + 2), _mm_loadu_pd(d + 2)));
  }
  if (count == 1) ComplexAddProductOne(a, b, d);
}

PrimitiveStatus SubtractVectors(const float* a, const float* b, float* dst, int32_t len) {
  if (a == nullptr || b == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  SubtractVectorsKernel(a, b, dst, len);
  return kStatusOk;
}

PrimitiveStatus AbsoluteValue(const float* src, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  AbsF32(src, dst, len);
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
