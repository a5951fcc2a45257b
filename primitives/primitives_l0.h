// The portable (level-0) build of every vector primitive, with exactly the
// signature of its dispatch entry, plus the maximum-only search that
// MaxWithIndex uses when no index is asked for.
#pragma once

#include <cstdint>

#include "primitives/primitive_status.h"

namespace vl::l0 {

PrimitiveStatus ZeroFloatVector(float* dst, int32_t len);
PrimitiveStatus ThresholdBelowInPlace(float* v, int32_t len, float level);
PrimitiveStatus MultiplyByConstantInPlace(float x, float* v, int32_t len);
PrimitiveStatus FloatMinMax(const float* v, int32_t len, float* min, float* max);
PrimitiveStatus ThresholdAboveInPlace(float* v, int32_t len, float level);
PrimitiveStatus FirFilter(const float* src, float* dst, int32_t len, const float* taps, int32_t tapCount,
                          float* delay, int32_t* index);
PrimitiveStatus DotProduct(const float* a, const float* b, int32_t len, float* result);
PrimitiveStatus BartlettWindowInPlace(float* v, int32_t n);
PrimitiveStatus MoveElements32(const void* src, void* dst, int32_t len);
PrimitiveStatus DownSample(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor,
                           int32_t* phase);
PrimitiveStatus CopyFloatVector(const float* src, float* dst, int32_t len);
PrimitiveStatus SetFloatVector(float x, float* dst, int32_t len);
PrimitiveStatus AddVectors(const float* a, const float* b, float* dst, int32_t len);
PrimitiveStatus AddProduct(const float* a, const float* b, float* dst, int32_t len);
PrimitiveStatus SubtractVectors(const float* a, const float* b, float* dst, int32_t len);
PrimitiveStatus AbsoluteValue(const float* src, float* dst, int32_t len);
PrimitiveStatus SumVector(const float* v, int32_t len, float* sum, int32_t hint);
PrimitiveStatus MultiplyByConstant(const float* src, float x, float* dst, int32_t len);
PrimitiveStatus AddInPlace(const float* src, float* dst, int32_t len);
PrimitiveStatus MaxWithIndex(const float* v, int32_t len, float* max, int32_t* index);
PrimitiveStatus MultiplyInPlace(const float* src, float* dst, int32_t len);

// Largest element (running M = (M > x) ? M : x from v[0]): -8 when v or max
// is null, -6 when n is below 1.
PrimitiveStatus MaxValue(const float* v, int32_t n, float* max);

}  // namespace vl::l0
