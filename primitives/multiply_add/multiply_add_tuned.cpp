// Tuned multiplies and adds, one algorithm for both tuned levels. Each output
// element is one rounded single-precision operation, exactly as in the
// portable loops, so every level gives the same bits; the kernels add only
// the memory handling: a head that aligns the destination, blocks of 8 with
// aligned stores, prefetches and non-temporal stores on long runs (only where
// the processor's vendor allows streaming stores).
#include <pmmintrin.h>

#include <cstdint>

#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"
#include "primitives/processor_level.h"
#include "primitives/tuned_helpers.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int32_t kPlainLoopBelow = 11;            // shorter vectors: one element loop
constexpr int64_t kBlock = 8;                      // elements per iteration (two vectors)
constexpr int64_t kPrefetchBytes = 64;             // one cache line ahead
constexpr int64_t kNtaPrefetchElements = 0x40000;  // blocked run of about 1 MiB
constexpr int64_t kStreamMultiplyBlocks = 0x4000;  // two streams of about 1 MiB
constexpr int64_t kStreamAddBlocks = 0x2AAA;       // three streams of about 1 MiB

enum AheadKind { kAheadNone, kAheadAllLevels, kAheadNonTemporal };

// Each operation reads its operands at element k: One for a single element,
// Four for a vector whose first operand (F) and second operand (S) loads are
// aligned or not. The operand order is that of the portable loop.
struct MultiplyConstantOp {
  const float* first;
  float x;
  const float* second = nullptr;
  float One(int64_t k) const { return LoadFloat(first + k) * x; }
  template <bool kF, bool kS>
  __m128 Four(int64_t k) const {
    return _mm_mul_ps(Load4<kF>(first + k), _mm_set1_ps(x));
  }
};

struct MultiplyOp {
  const float* first;
  const float* second;
  float One(int64_t k) const { return LoadFloat(first + k) * LoadFloat(second + k); }
  template <bool kF, bool kS>
  __m128 Four(int64_t k) const {
    return _mm_mul_ps(Load4<kF>(first + k), Load4<kS>(second + k));
  }
};

struct AddOp {
  const float* first;
  const float* second;
  float One(int64_t k) const { return LoadFloat(first + k) + LoadFloat(second + k); }
  template <bool kF, bool kS>
  __m128 Four(int64_t k) const {
    return _mm_add_ps(Load4<kF>(first + k), Load4<kS>(second + k));
  }
};

// dst[k] = a[k]*b[k] + dst[k], the product rounded before the sum; dst is
// read at the aligned destination.
struct AddProductOp {
  const float* first;
  const float* second;
  const float* dst;
  float One(int64_t k) const {
    const float product = LoadFloat(first + k) * LoadFloat(second + k);
    return product + LoadFloat(dst + k);
  }
  template <bool kF, bool kS>
  __m128 Four(int64_t k) const {
    const __m128 product = _mm_mul_ps(Load4<kF>(first + k), Load4<kS>(second + k));
    return _mm_add_ps(product, _mm_load_ps(dst + k));
  }
};

template <typename Op>
void Elements(const Op& op, float* d, int64_t from, int64_t to) {
  for (int64_t k = from; k < to; ++k)
    StoreFloat(d + k, op.One(k));
}

// Blocks of 8 from element k; `ahead` is the array prefetched a line ahead.
template <bool kF, bool kS, StoreKind kStore, AheadKind kAhead, typename Op>
void Blocks(const Op& op, float* d, int64_t k, int64_t blocks, const float* ahead) {
  for (int64_t b = 0; b < blocks; ++b, k += kBlock) {
    const auto line = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(ahead + k) + kPrefetchBytes);
    if constexpr (kAhead == kAheadAllLevels) _mm_prefetch(line, _MM_HINT_T0);
    if constexpr (kAhead == kAheadNonTemporal) _mm_prefetch(line, _MM_HINT_NTA);
    const __m128 lo = op.template Four<kF, kS>(k);
    const __m128 hi = op.template Four<kF, kS>(k + 4);
    Store4<kStore>(d + k, lo);
    Store4<kStore>(d + k + 4, hi);
  }
}

template <StoreKind kStore, AheadKind kAhead, typename Op>
void BlocksByLoads(const Op& op, float* d, int64_t k, int64_t blocks, bool alignedF, bool alignedS,
                   const float* ahead) {
  if (alignedF && alignedS) {
    Blocks<true, true, kStore, kAhead>(op, d, k, blocks, ahead);
  } else if (alignedF) {
    Blocks<true, false, kStore, kAhead>(op, d, k, blocks, ahead);
  } else if (alignedS) {
    Blocks<false, true, kStore, kAhead>(op, d, k, blocks, ahead);
  } else {
    Blocks<false, false, kStore, kAhead>(op, d, k, blocks, ahead);
  }
}

template <AheadKind kAhead, typename Op>
void BlocksByStore(const Op& op, float* d, int64_t k, int64_t blocks, StoreKind store, bool alignedF, bool alignedS,
                   const float* ahead) {
  if (store == kStoreStreaming) {
    BlocksByLoads<kStoreStreaming, kAhead>(op, d, k, blocks, alignedF, alignedS, ahead);
  } else if (store == kStoreAligned) {
    BlocksByLoads<kStoreAligned, kAhead>(op, d, k, blocks, alignedF, alignedS, ahead);
  } else {
    BlocksByLoads<kStoreUnaligned, kAhead>(op, d, k, blocks, false, false, ahead);
  }
}

// What differs between the kernels on long runs.
enum class Kernel { kMultiplyConstantInPlace, kMultiplyInPlace, kAddInPlace, kMultiplyConstant, kAddVectors };

// The common scheme: a plain loop below 11 elements; a destination that is not
// 4-byte aligned takes unaligned blocks of 8; otherwise 0 to 3 head elements
// align it to 16 bytes, then blocks of 8 with aligned (or streaming) stores,
// then the rest one by one.
template <Kernel kKernel, typename Op>
void RunKernel(const Op& op, float* d, int64_t n) {
  if (n < kPlainLoopBelow) {
    Elements(op, d, 0, n);
    return;
  }
  constexpr AheadKind kAhead =
      kKernel == Kernel::kMultiplyInPlace || kKernel == Kernel::kAddInPlace ? kAheadAllLevels : kAheadNone;
  // In place the vector is its own first operand; the in-place products and
  // sums prefetch their source.
  const float* ahead = op.first;
  const auto address = reinterpret_cast<uintptr_t>(d);
  int64_t head = 0;
  StoreKind store = kStoreUnaligned;
  bool alignedF = false;
  bool alignedS = false;
  if ((address & 3u) == 0) {
    head = static_cast<int64_t>((4 - (address % 16) / 4) % 4);
    Elements(op, d, 0, head);
    alignedF = IsAligned16(op.first + head);
    alignedS = op.second != nullptr && IsAligned16(op.second + head);
    store = kStoreAligned;
  }
  const int64_t blocks = (n - head) / kBlock;
  if (store == kStoreAligned) {
    bool streams = false;
    if constexpr (kKernel == Kernel::kMultiplyConstant) {
      streams = !alignedF || blocks > kStreamMultiplyBlocks;
    } else if constexpr (kKernel == Kernel::kAddVectors) {
      streams = blocks > kStreamAddBlocks;
    }
    if (streams && StreamingStoresAllowed()) store = kStoreStreaming;
  }
  if constexpr (kKernel == Kernel::kMultiplyConstantInPlace) {
    if (blocks * kBlock > kNtaPrefetchElements) {
      BlocksByStore<kAheadNonTemporal>(op, d, head, blocks, store, alignedF, alignedS, ahead);
    } else {
      BlocksByStore<kAheadNone>(op, d, head, blocks, store, alignedF, alignedS, ahead);
    }
  } else {
    BlocksByStore<kAhead>(op, d, head, blocks, store, alignedF, alignedS, ahead);
  }
  Elements(op, d, head + blocks * kBlock, n);
}

// True when the len-element ranges at p and q share no byte.
bool Disjoint(const float* p, const float* q, int32_t len) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  const auto b = reinterpret_cast<uintptr_t>(q);
  const uint64_t bytes = uint64_t{4} * static_cast<uint32_t>(len);
  return a >= b + bytes || b >= a + bytes;
}

}  // namespace

PrimitiveStatus MultiplyByConstantInPlace(float x, float* v, int32_t len) {
  if (v == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  if (x == 1.0f) return kStatusOk;
  if (x == 0.0f) return ZeroFloatVector(v, len);
  RunKernel<Kernel::kMultiplyConstantInPlace>(MultiplyConstantOp{v, x}, v, len);
  return kStatusOk;
}

PrimitiveStatus MultiplyByConstant(const float* src, float x, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  if (x == 1.0f) {
    // In place the elements already hold the result; a self-copy is not allowed.
    if (src == dst) return kStatusOk;
    return CopyFloatVector(src, dst, len);
  }
  if (x == 0.0f) return ZeroFloatVector(dst, len);
  RunKernel<Kernel::kMultiplyConstant>(MultiplyConstantOp{src, x}, dst, len);
  return kStatusOk;
}

PrimitiveStatus MultiplyInPlace(const float* src, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  RunKernel<Kernel::kMultiplyInPlace>(MultiplyOp{src, dst}, dst, len);
  return kStatusOk;
}

PrimitiveStatus AddInPlace(const float* src, float* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  RunKernel<Kernel::kAddInPlace>(AddOp{src, dst}, dst, len);
  return kStatusOk;
}

PrimitiveStatus AddVectors(const float* a, const float* b, float* dst, int32_t len) {
  if (a == nullptr || b == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  RunKernel<Kernel::kAddVectors>(AddOp{a, b}, dst, len);
  return kStatusOk;
}

PrimitiveStatus AddProduct(const float* a, const float* b, float* dst, int32_t len) {
  if (a == nullptr || b == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  const AddProductOp op{a, b, dst};
  const auto address = reinterpret_cast<uintptr_t>(dst);
  if (len <= 10 || !Disjoint(dst, a, len) || !Disjoint(dst, b, len) || (address & 3u) != 0) {
    Elements(op, dst, 0, len);
    return kStatusOk;
  }
  const auto head = static_cast<int64_t>((4 - (address % 16) / 4) % 4);
  Elements(op, dst, 0, head);
  const int64_t blocks = (len - head) / kBlock;
  BlocksByLoads<kStoreAligned, kAheadNone>(op, dst, head, blocks, IsAligned16(a + head), IsAligned16(b + head), a);
  Elements(op, dst, head + blocks * kBlock, len);
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
