// Library kernels of the tuned levels that no primitive calls: the 8-, 16-,
// 64- and 128-bit fills, the complex multiplies, the dot products and sums of
// the other element types, the scaled conversions and the 16-, 64- and 128-bit
// down-samplers. Like every kernel they check nothing and assume valid
// arguments; counts of 0 or less do nothing (a sum or dot product over no
// elements is 0). Complex vectors are interleaved (real, imaginary) pairs; a
// complex result is written as its real part followed by its imaginary part.
#pragma once

#include <cstdint>

#include "primitives/block_copy/cache_size.h"

// Declared once per tuned level: the two namespaces carry the same names.
#define VL_LIBRARY_KERNELS                                                                                           \
  /* Fills: every byte, 16-, 64- or 128-bit element of dst takes *value; they return dst. */                         \
  void* FillBytes(const uint8_t* value, void* dst, int32_t byteCount, CacheSizeQuery query = &LargestCacheSize);     \
  void* Fill16(const uint16_t* value, void* dst, uint32_t count, CacheSizeQuery query = &LargestCacheSize);          \
  void* Fill64(const uint64_t* value, void* dst, uint32_t count, CacheSizeQuery query = &LargestCacheSize);          \
  /* value points to 16 bytes. */                                                                                    \
  void* Fill128(const void* value, void* dst, uint32_t count, CacheSizeQuery query = &LargestCacheSize);             \
                                                                                                                     \
  /* Complex products of count elements: d[k] = s[k] * d[k], d[k] = a[k] * b[k]. */                                  \
  void ComplexMultiplyInPlace(const float* s, float* d, int64_t count);                                              \
  void ComplexMultiplyStreaming(const float* a, const float* b, float* d, int64_t count);                            \
  void ComplexMultiply(const float* a, const float* b, float* d, int64_t count);                                     \
                                                                                                                     \
  /* Dot products sum a[k] * b[k] (plain complex products, no conjugate). */                                         \
  void DotF32ToF64(const float* a, const float* b, int32_t n, double* result);                                       \
  void DotF32C32ToC64(const float* a, const float* b, int32_t n, double* result);                                    \
  void DotC32ToC64(const float* a, const float* b, int32_t n, double* result);                                       \
  void DotF32C32(const float* a, const float* b, int32_t n, float* result);                                          \
  void DotC32(const float* a, const float* b, int32_t n, float* result);                                             \
  void DotF64(const double* a, const double* b, int32_t n, double* result);                                          \
  void DotF64C64(const double* a, const double* b, int32_t n, double* result);                                       \
  void DotC64(const double* a, const double* b, int32_t n, double* result);                                          \
  /* Scaled integer dot products: the double sum times *scale, rounded to nearest and saturated to int32. */         \
  void DotI32Scaled(const int32_t* a, const int32_t* b, int32_t n, int32_t* result, const double* scale);            \
  void DotI32CI32Scaled(const int32_t* a, const int32_t* b, int32_t n, int32_t* result, const double* scale);        \
  void DotCI32Scaled(const int32_t* a, const int32_t* b, int32_t n, int32_t* result, const double* scale);           \
  void DotI16I32Scaled(const int16_t* a, const int32_t* b, int32_t n, int32_t* result, const double* scale);         \
  /* Exact 16-bit dot products in 64 bits. DotI16ToI64 first aligns a; DotI16ToI64Unaligned loads both as they */    \
  /* lie. */                                                                                                         \
  void DotI16ToI64(const int16_t* a, const int16_t* b, int32_t n, int64_t* result);                                  \
  void DotI16ToI64Unaligned(const int16_t* a, const int16_t* b, int32_t n, int64_t* result);                         \
  void DotI16CI16ToCI64(const int16_t* a, const int16_t* b, int32_t n, int64_t* result);                             \
  void DotCI16ToCI64(const int16_t* a, const int16_t* b, int32_t n, int64_t* result);                                \
                                                                                                                     \
  /* Sums; n counts elements (complex elements for the complex sums). */                                             \
  void SumF64(const double* v, int32_t n, double* result);                                                           \
  void SumI16ToF64(const int16_t* v, double* result, int32_t n);                                                     \
  void SumCI16ToC64(const int16_t* v, double* result, int32_t n);                                                    \
  void SumC32Fast(const float* v, int32_t n, double* result);                                                        \
  void SumC32Accurate(const float* v, int32_t n, double* result);                                                    \
  void SumC64(const double* v, int32_t n, double* result);                                                           \
  /* *x times 2^-s, saturated to int32 (a NaN gives INT32_MIN), converted in the caller's rounding mode. */          \
  int32_t ScaleToInt32(const double* x, int32_t s);                                                                  \
  void ScaleToInt32Pair(const double* x, int32_t* out, int32_t s);                                                   \
                                                                                                                     \
  /* Down-samplers: dst takes src[P], src[P+F], ... below len (P = *phase, factor F of at least 2, 0 <= P < F); */   \
  /* *dstLen = the count and *phase = P + count*F - len. 64-bit elements are any 8-byte type, 128-bit ones any */    \
  /* 16-byte type. */                                                                                                \
  void DownSample16(const int16_t* src, int32_t len, int16_t* dst, int32_t* dstLen, int32_t factor, int32_t* phase); \
  void DownSample16By2(const int16_t* src, int32_t len, int16_t* dst, int32_t* dstLen, int32_t* phase);              \
  void DownSample64(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t factor, int32_t* phase);       \
  void DownSample64By2(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t* phase);                    \
  void DownSample128(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t factor, int32_t* phase);      \
  void DownSample128By2(const void* src, int32_t len, void* dst, int32_t* dstLen, int32_t* phase);

namespace vl::l1 {
VL_LIBRARY_KERNELS
}  // namespace vl::l1

namespace vl::l2 {
VL_LIBRARY_KERNELS
}  // namespace vl::l2

#undef VL_LIBRARY_KERNELS
