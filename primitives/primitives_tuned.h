// The level-1 (SSE3) and level-2 (SSSE3) tops of the copy, fill, multiply,
// add, dot-product, move, down-sample, sum and FIR primitives, each with the
// signature of its dispatch entry, plus the byte entries of the tuned levels.
// Every top makes the portable build's checks in the same order, with the
// same codes, and writes nothing when one fails.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl::l1 {

PrimitiveStatus ZeroFloatVector(float* dst, int32_t len);
PrimitiveStatus CopyFloatVector(const float* src, float* dst, int32_t len);
PrimitiveStatus SetFloatVector(float x, float* dst, int32_t len);
PrimitiveStatus ZeroBytesL1(void* p, int32_t len);
PrimitiveStatus CopyBytesL1(const void* src, void* dst, int32_t len);
PrimitiveStatus MultiplyByConstantInPlace(float x, float* v, int32_t len);
PrimitiveStatus MultiplyByConstant(const float* src, float x, float* dst, int32_t len);
PrimitiveStatus MultiplyInPlace(const float* src, float* dst, int32_t len);
PrimitiveStatus AddInPlace(const float* src, float* dst, int32_t len);
PrimitiveStatus AddVectors(const float* a, const float* b, float* dst, int32_t len);
PrimitiveStatus AddProduct(const float* a, const float* b, float* dst, int32_t len);
PrimitiveStatus DotProduct(const float* a, const float* b, int32_t len, float* result);
PrimitiveStatus MoveElements32(const void* src, void* dst, int32_t len);
PrimitiveStatus DownSample(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor,
                           int32_t* phase);
PrimitiveStatus SumVector(const float* v, int32_t len, float* sum, int32_t hint);
// The portable loop; it serves level 2 as well.
PrimitiveStatus FirFilter(const float* src, float* dst, int32_t len, const float* taps, int32_t tapCount,
                          float* delay, int32_t* index);

}  // namespace vl::l1

namespace vl::l2 {

PrimitiveStatus ZeroFloatVector(float* dst, int32_t len);
PrimitiveStatus CopyFloatVector(const float* src, float* dst, int32_t len);
PrimitiveStatus SetFloatVector(float x, float* dst, int32_t len);
PrimitiveStatus ZeroBytesL2(void* p, int32_t len);
PrimitiveStatus CopyBytesL2(const void* src, void* dst, int32_t len);
PrimitiveStatus MultiplyByConstantInPlace(float x, float* v, int32_t len);
PrimitiveStatus MultiplyByConstant(const float* src, float x, float* dst, int32_t len);
PrimitiveStatus MultiplyInPlace(const float* src, float* dst, int32_t len);
PrimitiveStatus AddInPlace(const float* src, float* dst, int32_t len);
PrimitiveStatus AddVectors(const float* a, const float* b, float* dst, int32_t len);
PrimitiveStatus AddProduct(const float* a, const float* b, float* dst, int32_t len);
PrimitiveStatus DotProduct(const float* a, const float* b, int32_t len, float* result);
PrimitiveStatus MoveElements32(const void* src, void* dst, int32_t len);
PrimitiveStatus DownSample(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor,
                           int32_t* phase);
PrimitiveStatus SumVector(const float* v, int32_t len, float* sum, int32_t hint);

}  // namespace vl::l2
