// The dispatch entries of the vector primitives and their tables (levels 0, 1
// and 2). Where the level-1 build serves both tuned levels, its address
// stands in both slots.
#include "primitives/vector_primitives.h"

#include "primitives/dispatch.h"
#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "primitives/primitives_tuned_b.h"

namespace vl {
namespace {

// Routes each vector primitive through a constant table of three builds of the same function, held
// in level order 0, 1, 2. A public entry does nothing itself: it hands its table and its
// arguments, in unchanged order, to Dispatch and returns the status that comes back. Argument
// checks therefore belong to the builds, and the entries keep no state between calls. The table
// type comes from the level-0 signature, so a signature change has to be made in that primitive's
// builds and its entry together.
constexpr DispatchTable<decltype(l0::ZeroFloatVector)> kZeroFloatVectorTable = {
    &l0::ZeroFloatVector, &l1::ZeroFloatVector, &l2::ZeroFloatVector};
constexpr DispatchTable<decltype(l0::ThresholdBelowInPlace)> kThresholdBelowInPlaceTable = {
    &l0::ThresholdBelowInPlace, &l1::ThresholdBelowInPlace, &l2::ThresholdBelowInPlace};
constexpr DispatchTable<decltype(l0::MultiplyByConstantInPlace)> kMultiplyByConstantInPlaceTable = {
    &l0::MultiplyByConstantInPlace, &l1::MultiplyByConstantInPlace, &l2::MultiplyByConstantInPlace};
constexpr DispatchTable<decltype(l0::FloatMinMax)> kFloatMinMaxTable = {
    &l0::FloatMinMax, &l1::FloatMinMax, &l2::FloatMinMax};
constexpr DispatchTable<decltype(l0::ThresholdAboveInPlace)> kThresholdAboveInPlaceTable = {
    &l0::ThresholdAboveInPlace, &l1::ThresholdAboveInPlace, &l2::ThresholdAboveInPlace};
// The third slot repeats the level-1 address on purpose. A separate level-2 build would replace
// that slot only, since position alone ties an address to its level.
constexpr DispatchTable<decltype(l0::FirFilter)> kFirFilterTable = {
    &l0::FirFilter, &l1::FirFilter, &l1::FirFilter};
constexpr DispatchTable<decltype(l0::DotProduct)> kDotProductTable = {
    &l0::DotProduct, &l1::DotProduct, &l2::DotProduct};
// The builds do not agree to the last bit. Level 0 accumulates the weight in double and stores
// zero at both ends, while the tuned kernel adds a single-precision step four lanes at a time and
// multiplies the end elements by weight 0.
constexpr DispatchTable<decltype(l0::BartlettWindowInPlace)> kBartlettWindowInPlaceTable = {
    &l0::BartlettWindowInPlace, &l1::BartlettWindowInPlace, &l2::BartlettWindowInPlace};
constexpr DispatchTable<decltype(l0::MoveElements32)> kMoveElements32Table = {
    &l0::MoveElements32, &l1::MoveElements32, &l2::MoveElements32};
constexpr DispatchTable<decltype(l0::DownSample)> kDownSampleTable = {
    &l0::DownSample, &l1::DownSample, &l2::DownSample};
constexpr DispatchTable<decltype(l0::CopyFloatVector)> kCopyFloatVectorTable = {
    &l0::CopyFloatVector, &l1::CopyFloatVector, &l2::CopyFloatVector};
constexpr DispatchTable<decltype(l0::SetFloatVector)> kSetFloatVectorTable = {
    &l0::SetFloatVector, &l1::SetFloatVector, &l2::SetFloatVector};
constexpr DispatchTable<decltype(l0::AddVectors)> kAddVectorsTable = {
    &l0::AddVectors, &l1::AddVectors, &l2::AddVectors};
constexpr DispatchTable<decltype(l0::AddProduct)> kAddProductTable = {
    &l0::AddProduct, &l1::AddProduct, &l2::AddProduct};
// Level 1 fills both tuned slots here too, as for the FIR filter.
constexpr DispatchTable<decltype(l0::SubtractVectors)> kSubtractVectorsTable = {
    &l0::SubtractVectors, &l1::SubtractVectors, &l1::SubtractVectors};
constexpr DispatchTable<decltype(l0::AbsoluteValue)> kAbsoluteValueTable = {
    &l0::AbsoluteValue, &l1::AbsoluteValue, &l2::AbsoluteValue};
constexpr DispatchTable<decltype(l0::SumVector)> kSumVectorTable = {
    &l0::SumVector, &l1::SumVector, &l2::SumVector};
constexpr DispatchTable<decltype(l0::MultiplyByConstant)> kMultiplyByConstantTable = {
    &l0::MultiplyByConstant, &l1::MultiplyByConstant, &l2::MultiplyByConstant};
constexpr DispatchTable<decltype(l0::AddInPlace)> kAddInPlaceTable = {
    &l0::AddInPlace, &l1::AddInPlace, &l2::AddInPlace};
constexpr DispatchTable<decltype(l0::MaxWithIndex)> kMaxWithIndexTable = {
    &l0::MaxWithIndex, &l1::MaxWithIndex, &l2::MaxWithIndex};
constexpr DispatchTable<decltype(l0::MultiplyInPlace)> kMultiplyInPlaceTable = {
    &l0::MultiplyInPlace, &l1::MultiplyInPlace, &l2::MultiplyInPlace};

}  // namespace

PrimitiveStatus ZeroFloatVector(float* dst, int32_t len) { return Dispatch(kZeroFloatVectorTable, dst, len); }

PrimitiveStatus ThresholdBelowInPlace(float* v, int32_t len, float level) {
  return Dispatch(kThresholdBelowInPlaceTable, v, len, level);
}

PrimitiveStatus MultiplyByConstantInPlace(float x, float* v, int32_t len) {
  return Dispatch(kMultiplyByConstantInPlaceTable, x, v, len);
}

// min and max share one type, so swapping them here would still compile and hand the caller
// exchanged results.
PrimitiveStatus FloatMinMax(const float* v, int32_t len, float* min, float* max) {
  return Dispatch(kFloatMinMaxTable, v, len, min, max);
}

PrimitiveStatus ThresholdAboveInPlace(float* v, int32_t len, float level) {
  return Dispatch(kThresholdAboveInPlaceTable, v, len, level);
}

// Filter state lives with the caller: delay and index go through as the caller's own pointers. len
// and tapCount are both int32_t, so the compiler would not notice if they changed places.
PrimitiveStatus FirFilter(const float* src, float* dst, int32_t len, const float* taps, int32_t tapCount,
                          float* delay, int32_t* index) {
  return Dispatch(kFirFilterTable, src, dst, len, taps, tapCount, delay, index);
}

PrimitiveStatus DotProduct(const float* a, const float* b, int32_t len, float* result) {
  return Dispatch(kDotProductTable, a, b, len, result);
}

// Null gives kStatusNullPointer, tested before the length, and n below 3 gives kStatusBadLength.
// For n = 3 the ends become zero and the middle element stays as it is. For n = 5 the step is 2/4
// = 0.5, giving weights 0, 0.5, 1, 0.5, 0; for n = 4 it is 2/3, giving 0, 2/3, 2/3, 0.
PrimitiveStatus BartlettWindowInPlace(float* v, int32_t n) { return Dispatch(kBartlettWindowInPlaceTable, v, n); }

PrimitiveStatus MoveElements32(const void* src, void* dst, int32_t len) {
  return Dispatch(kMoveElements32Table, src, dst, len);
}

// dstLen and phase are both int32_t pointers, and len and factor both int32_t, so only their order
// tells them apart.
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

// Unlike in an addition, the order of a and b decides the sign of the result, so it must match the
// builds.
PrimitiveStatus SubtractVectors(const float* a, const float* b, float* dst, int32_t len) {
  return Dispatch(kSubtractVectorsTable, a, b, dst, len);
}

PrimitiveStatus AbsoluteValue(const float* src, float* dst, int32_t len) {
  return Dispatch(kAbsoluteValueTable, src, dst, len);
}

PrimitiveStatus SumVector(const float* v, int32_t len, float* sum, int32_t hint) {
  return Dispatch(kSumVectorTable, v, len, sum, hint);
}

// The factor sits between src and dst here, whereas MultiplyByConstantInPlace takes it first.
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
