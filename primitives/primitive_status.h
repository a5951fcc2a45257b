// Result codes shared by every primitive and FFT entry of the library.
#pragma once

#include <cstdint>

namespace vl {

using PrimitiveStatus = int32_t;

constexpr PrimitiveStatus kStatusOk = 0;
constexpr PrimitiveStatus kStatusBadLength = -6;         // length or count not positive (window below 3)
constexpr PrimitiveStatus kStatusNullPointer = -8;       // a required pointer is null
constexpr PrimitiveStatus kStatusAllocationFailed = -9;  // allocation failed or a size does not fit
constexpr PrimitiveStatus kStatusBadFftOrder = -15;      // FFT order outside 0 .. 30
constexpr PrimitiveStatus kStatusBadFftFlag = -16;       // FFT scale flag not accepted
constexpr PrimitiveStatus kStatusBadFftSpec = -17;       // FFT record does not carry its tag
constexpr PrimitiveStatus kStatusBadTapCount = -26;      // FIR tap count below 1
constexpr PrimitiveStatus kStatusBadPhase = -30;         // down-sampling phase outside 0 .. factor-1
constexpr PrimitiveStatus kStatusBadFactor = -31;        // down-sampling factor not positive
constexpr PrimitiveStatus kStatusWarnNotIntel = 20;      // level set, vendor is not Intel
constexpr PrimitiveStatus kStatusWarnUnknownCode = 21;   // processor type code not accepted
constexpr PrimitiveStatus kStatusNoDenormalsAreZero = -9998;

}  // namespace vl
