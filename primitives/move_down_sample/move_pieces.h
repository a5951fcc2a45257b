// Pieces of the tuned overlap-safe moves. Every piece loads all its bytes
// before it stores any, so with the direction rule (forwards when the
// destination lies below the source, backwards otherwise) no load reads a
// byte the same move has already overwritten. Internal linkage: each level
// keeps its own copy.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/block_copy/copy_helpers.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

template <int kBytes>
inline void Piece(const Byte* s, Byte* d) {
  if constexpr (kBytes == 32) {
    uint64_t w[4];
    std::memcpy(w, s, sizeof w);
    std::memcpy(d, w, sizeof w);
  } else if constexpr (kBytes == 16) {
    Copy16Unaligned(s, d);
  } else if constexpr (kBytes == 8) {
    Store8(d, Load8(s));
  } else if constexpr (kBytes == 4) {
    Store4(d, Load4(s));
  } else if constexpr (kBytes == 2) {
    Store2(d, Load2(s));
  } else {
    *d = *s;
  }
}

// Forwards: the piece at offset at, which then moves past it. Backwards: the
// piece just below offset at, which then moves down to its start.
template <int kBytes>
inline void PieceForward(const Byte* s, Byte* d, int64_t& at) {
  Piece<kBytes>(s + at, d + at);
  at += kBytes;
}

template <int kBytes>
inline void PieceBackward(const Byte* s, Byte* d, int64_t& at) {
  at -= kBytes;
  Piece<kBytes>(s + at, d + at);
}

// How the source is gathered for one aligned 16-byte store.
enum Gather { kGatherAligned, kGatherWords8, kGatherWords4 };

inline Gather GatherFor(const Byte* s) {
  const auto address = reinterpret_cast<uintptr_t>(s);
  if ((address & 15u) == 0) return kGatherAligned;
  if ((address & 7u) == 4) return kGatherWords4;
  return kGatherWords8;  // 8-byte aligned, or not even 4-byte aligned
}

template <Gather kGather>
inline __m128i Load16(const Byte* s) {
  if constexpr (kGather == kGatherAligned) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(s));
  } else if constexpr (kGather == kGatherWords8) {
    int64_t w[2];
    std::memcpy(w, s, sizeof w);
    return _mm_set_epi64x(w[1], w[0]);
  } else {
    int32_t w[4];
    std::memcpy(w, s, sizeof w);
    return _mm_set_epi32(w[3], w[2], w[1], w[0]);
  }
}

// 32 bytes per iteration as two aligned 16-byte stores (both halves loaded
// first), forwards from offset at or backwards from it; at moves with them.
template <Gather kGather>
void Move32Forward(const Byte* s, Byte* d, int64_t& at, int64_t end) {
  for (; end - at >= 32; at += 32) {
    const __m128i lo = Load16<kGather>(s + at), hi = Load16<kGather>(s + at + 16);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + at), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + at + 16), hi);
  }
}

template <Gather kGather>
void Move32Backward(const Byte* s, Byte* d, int64_t& at) {
  for (; at >= 32; at -= 32) {
    const __m128i lo = Load16<kGather>(s + at - 32), hi = Load16<kGather>(s + at - 16);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + at - 16), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + at - 32), lo);
  }
}

inline void Move32(const Byte* s, Byte* d, int64_t& at, int64_t end, bool forwards) {
  switch (GatherFor(s + at)) {
    case kGatherAligned:
      forwards ? Move32Forward<kGatherAligned>(s, d, at, end) : Move32Backward<kGatherAligned>(s, d, at);
      break;
    case kGatherWords4:
      forwards ? Move32Forward<kGatherWords4>(s, d, at, end) : Move32Backward<kGatherWords4>(s, d, at);
      break;
    default:
      forwards ? Move32Forward<kGatherWords8>(s, d, at, end) : Move32Backward<kGatherWords8>(s, d, at);
      break;
  }
}

}  // namespace
}  // namespace vl::VL_LEVEL_NAMESPACE
