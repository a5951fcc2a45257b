// The dispatch entries of the vector primitives and their tables (levels 0, 1
// and 2). Until the tuned builds land, the level-1 and level-2 slots name the
// portable build.
#include "primitives/vector_primitives.h"

#include "primitives/dispatch.h"
#include "primitives/primitives_l0.h"

namespace vl {
namespace {

template <typename Fn>
constexpr DispatchTable<Fn> PortableAtEveryLevel(Fn* build) {
  return {build, build, build};
}

constexpr auto kZeroFloatVectorTable = PortableAtEveryLevel(&l0::ZeroFloatVector);
constexpr auto kThresholdBelowInPlaceTable = PortableAtEveryLevel(&l0::ThresholdBelowInPlace);
constexpr auto kMultiplyByConstantInPlaceTable = PortableAtEveryLevel(&l0::MultiplyByConstantInPlace);
constexpr auto kFloatMinMaxTable = PortableAtEveryLevel(&l0::FloatMinMax);
constexpr auto kThresholdAboveInPlaceTable = PortableAtEveryLevel(&l0::ThresholdAboveInPlace);
constexpr auto kFirFilterTable = PortableAtEveryLevel(&l0::FirFilter);
constexpr auto kDotProductTable = PortableAtEveryLevel(&l0::DotProduct);
constexpr auto kBartlettWindowInPlaceTable = PortableAtEveryLevel(&l0::BartlettWindowInPlace);
constexpr auto kMoveElements32Table = PortableAtEveryLevel(&l0::MoveElements32);
constexpr auto kDownSampleTable = PortableAtEveryLevel(&l0::DownSample);
constexpr auto kCopyFloatVectorTable = PortableAtEveryLevel(&l0::CopyFloatVector);
constexpr auto kSetFloatVectorTable = PortableAtEveryLevel(&l0::SetFloatVector);
constexpr auto kAddVectorsTable = PortableAtEveryLevel(&l0::AddVectors);
constexpr auto kAddProductTable = PortableAtEveryLevel(&l0::AddProduct);
constexpr auto kSubtractVectorsTable = PortableAtEveryLevel(&l0::SubtractVectors);
constexpr auto kAbsoluteValueTable = PortableAtEveryLevel(&l0::AbsoluteValue);
constexpr auto kSumVectorTable = PortableAtEveryLevel(&l0::SumVector);
constexpr auto kMultiplyByConstantTable = PortableAtEveryLevel(&l0::MultiplyByConstant);
constexpr auto kAddInPlaceTable = PortableAtEveryLevel(&l0::AddInPlace);
constexpr auto kMaxWithIndexTable = PortableAtEveryLevel(&l0::MaxWithIndex);
constexpr auto kMultiplyInPlaceTable = PortableAtEveryLevel(&l0::MultiplyInPlace);

}  // namespace

PrimitiveStatus ZeroFloatVector(float* dst, int32_t len) { return Dispatch(kZeroFloatVectorTable, dst, len); }

PrimitiveStatus ThresholdBelowInPlace(float* v, int32_t len, float level) {
  return Dispatch(kThresholdBelowInPlaceTable, v, len, level);
}

PrimitiveStatus MultiplyByConstantInPlace(float x, float* v, int32_t len) {
  return Dispatch(kMultiplyByConstantInPlaceTable, x, v, len);
}

PrimitiveStatus FloatMinMax(const float* v, int32_t len, float* min, float* max) {
  return Dispatch(kFloatMinMaxTable, v, len, min, max);
}

PrimitiveStatus ThresholdAboveInPlace(float* v, int32_t len, float level) {
  return Dispatch(kThresholdAboveInPlaceTable, v, len, level);
}

PrimitiveStatus FirFilter(const float* src, float* dst, int32_t len, const float* taps, int32_t tapCount,
                          float* delay, int32_t* index) {
  return Dispatch(kFirFilterTable, src, dst, len, taps, tapCount, delay, index);
}

PrimitiveStatus DotProduct(const float* a, const float* b, int32_t len, float* result) {
  return Dispatch(kDotProductTable, a, b, len, result);
}

PrimitiveStatus BartlettWindowInPlace(float* v, int32_t n) { return Dispatch(kBartlettWindowInPlaceTable, v, n); }

PrimitiveStatus MoveElements32(const void* src, void* dst, int32_t len) {
  return Dispatch(kMoveElements32Table, src, dst, len);
}

PrimitiveStatus DownSample(const float* src, int32_t len, float* dst, int32_t* dstLen, int32_t factor,
                           int32_t* phase) {
  return Dispatch(kDownSampleTable, src, len, dst, dstLen, factor, phase);
}

PrimitiveStatus CopyFloatVector(const float* src, float* dst, int32_t len) {
  return Dispatch(kCopyFloatVectorTable, src, dst, len);
}

PrimitiveStatus SetFloatVector(float x, float* dst, int32_t len) { return Dispatch(kSetFloatVectorTable, x, dst, len); }

PrimitiveStatus AddVectors(const float* a, const float* b, float* dst, int32_t len) {
  return Dispatch(kAddVectorsTable, a, b, dst, len);
}

PrimitiveStatus AddProduct(const float* a, const float* b, float* dst, int32_t len) {
  return Dispatch(kAddProductTable, a, b, dst, len);
}

PrimitiveStatus SubtractVectors(const float* a, const float* b, float* dst, int32_t len) {
  return Dispatch(kSubtractVectorsTable, a, b, dst, len);
}

PrimitiveStatus AbsoluteValue(const float* src, float* dst, int32_t len) {
  return Dispatch(kAbsoluteValueTable, src, dst, len);
}

PrimitiveStatus SumVector(const float* v, int32_t len, float* sum, int32_t hint) {
  return Dispatch(kSumVectorTable, v, len, sum, hint);
}

PrimitiveStatus MultiplyByConstant(const float* src, float x, float* dst, int32_t len) {
  return Dispatch(kMultiplyByConstantTable, src, x, dst, len);
}

PrimitiveStatus AddInPlace(const float* src, float* dst, int32_t len) {
  return Dispatch(kAddInPlaceTable, src, dst, len);
}

PrimitiveStatus MaxWithIndex(const float* v, int32_t len, float* max, int32_t* index) {
  return Dispatch(kMaxWithIndexTable, v, len, max, index);
}

PrimitiveStatus MultiplyInPlace(const float* src, float* dst, int32_t len) {
  return Dispatch(kMultiplyInPlaceTable, src, dst, len);
}

}  // namespace vl
