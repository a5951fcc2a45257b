// Move and down-sample kernels of the tuned levels; they check nothing.
#pragma once

#include <cstdint>

namespace vl::l1 {
// Moves byteCount bytes; the ranges may overlap in any way.
void MoveBytes(const void* src, void* dst, int64_t byteCount);
// dst takes src[P], src[P+F], ... below len (P = *phase, F = factor of at
// least 2, 0 <= P < F); *dstLen = the count and *phase = P + count*F - len.
void DownSample32(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor, int32_t* phase);
void DownSample32By2(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t* phase);
}  // namespace vl::l1

namespace vl::l2 {
void MoveBytes(const void* src, void* dst, int64_t byteCount);
void DownSample32(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor, int32_t* phase);
void DownSample32By2(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t* phase);
}  // namespace vl::l2
