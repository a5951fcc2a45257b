// The SSE control and status register, the x87 control and status words (raw
// and in the portable mask format), the time-stamp counter and IEEE class
// tests. Registers belong to the calling thread; nothing here takes a lock.
#pragma once

#include <cstdint>

namespace vl {

constexpr uint32_t kMxcsrDenormalsAreZero = 0x40;  // DAZ, bit 6
constexpr uint32_t kMxcsrFlushToZero = 0x8000;     // FTZ, bit 15
constexpr uint32_t kMxcsrRoundingMask = 0x6000;    // rounding control, bits 13-14
constexpr uint32_t kMxcsrDefault = 0x1F80;         // all exceptions masked, round to nearest

// Portable mask format of the x87 control and status words.
constexpr uint32_t kPortableInexact = 0x1;
constexpr uint32_t kPortableUnderflow = 0x2;
constexpr uint32_t kPortableOverflow = 0x4;
constexpr uint32_t kPortableZeroDivide = 0x8;
constexpr uint32_t kPortableInvalid = 0x10;
constexpr uint32_t kPortableDenormal = 0x80000;
constexpr uint32_t kPortableRoundingMask = 0x300;  // x87 rounding bits 10-11 moved to bits 8-9
constexpr uint32_t kPortablePrecision53 = 0x10000;
constexpr uint32_t kPortablePrecision24 = 0x20000;
constexpr uint32_t kPortablePrecisionMask = 0x30000;  // both bits: the reserved x87 setting
constexpr uint32_t kPortableInfinity = 0x40000;       // affine infinity (x87 bit 12)

uint64_t ReadTimeStampCounter();

uint32_t ReadSseControl();
void LoadSseControl(uint32_t value);
uint32_t ResetSseControl();
// register = (old & ~mask) | (value & mask); returns the old register.
uint32_t UpdateSseControl(uint32_t value, uint32_t mask);
// value already in bits 13-14.
void SetSseRounding(uint32_t value);

uint32_t ReadX87Control();
void LoadX87Control(uint32_t value);
uint32_t UpdateX87Control(uint32_t value, uint32_t mask);
void SetX87ControlField(uint32_t value, uint32_t mask);
uint32_t ReadX87Status();
// Returns the status word read before the exception flags are cleared.
uint32_t ReadAndClearX87Status();

// Portable mask conversions. The x87 bits the portable format does not carry
// are taken from oldControl when converting back.
uint32_t X87ControlToPortable(uint32_t control);
uint32_t PortableToX87Control(uint32_t portable, uint32_t oldControl);
uint32_t X87StatusToPortable(uint32_t status);

// Replaces the masked part of the portable control value, loads the result and
// returns the new portable value.
uint32_t ExchangeX87ControlMask(uint32_t value, uint32_t mask);
uint32_t ReadX87StatusMask();
uint32_t ReadAndClearX87StatusMask();

int32_t IsNan(double x);
int32_t IsFinite(double x);

// MXCSR mask word (byte 28 of the FXSAVE area) of this processor.
uint32_t ReadMxcsrMask();
// A zero mask word means the default mask, which lacks the DAZ bit.
inline bool MxcsrMaskHasDenormalsAreZero(uint32_t maskWord) {
  return maskWord != 0 && (maskWord & kMxcsrDenormalsAreZero) != 0;
}
int32_t DenormalsAreZeroSupported();

}  // namespace vl
