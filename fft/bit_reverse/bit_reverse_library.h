// Bit-reversal permutations of the tuned levels that complete the library
// beside the complex-float members the transforms use: elements of 4, 8 and
// 16 bytes, in place or from a source into a distinct destination, for
// N = 2^m elements (dst[rev_m(i)] = src[i]). They only move whole elements.
//
// Block-table members read the index table of BuildBitReverseIndexTable (m)
// and need N >= 8; they take any alignment and use aligned accesses when the
// arrays are 16-byte aligned. Swap-pair members read the swap-pair list of
// l0::BuildBitReverseTable (m) and take every N >= 1 (N < 4 in place, N < 8
// copying read no table). Copying members need dst distinct from src.
// 4-byte elements are floats, the 8-byte elements of the swap-pair family
// are (re, im) float pairs, the double-move block members and the 16-byte
// members take doubles (one or two per element).
#pragma once

#include <cstdint>

#define VL_DECLARE_BIT_REVERSE_LIBRARY(ns)                                                             \
  namespace vl::ns {                                                                                   \
  /* Block-table family. */                                                                            \
  void BitReverseBlockInPlace4(float* data, int64_t n, const int32_t* table);                          \
  void BitReverseBlockCopy4(const float* src, float* dst, int64_t n, const int32_t* table);            \
  /* Same data movement as BitReverseInPlace / BitReverseCopy, written with double-precision moves. */ \
  void BitReverseBlockInPlace8Double(double* data, int64_t n, const int32_t* table);                   \
  void BitReverseBlockCopy8Double(const double* src, double* dst, int64_t n, const int32_t* table);    \
  void BitReverseBlockInPlace16(double* data, int64_t n, const int32_t* table);                        \
  void BitReverseBlockCopy16(const double* src, double* dst, int64_t n, const int32_t* table);         \
  /* Swap-pair family; the two 4-byte in-place builds are identical. */                                \
  void BitReversePairInPlace4(float* data, int64_t n, const int32_t* pairs);                           \
  void BitReversePairInPlace4Second(float* data, int64_t n, const int32_t* pairs);                     \
  void BitReversePairInPlace8(float* data, int64_t n, const int32_t* pairs);                           \
  void BitReversePairInPlace8Vector(float* data, int64_t n, const int32_t* pairs);                     \
  void BitReversePairInPlace16(double* data, int64_t n, const int32_t* pairs);                         \
  void BitReversePairCopy4(const float* src, float* dst, int64_t n, const int32_t* pairs);             \
  void BitReversePairCopy8(const float* src, float* dst, int64_t n, const int32_t* pairs);             \
  }

VL_DECLARE_BIT_REVERSE_LIBRARY(l1)
VL_DECLARE_BIT_REVERSE_LIBRARY(l2)
#undef VL_DECLARE_BIT_REVERSE_LIBRARY
