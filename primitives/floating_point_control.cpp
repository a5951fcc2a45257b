/*
 * Reads and writes the SSE and x87 floating-point registers of the calling thread through
 * intrinsics and inline assembly, and classifies doubles by their bit patterns. The raw functions
 * move register words unchanged, and the update functions read, merge and load. The portable
 * functions sit on top: they translate through one exception table plus separate handling of
 * rounding, precision and infinity. Register state outlives the call, so a caller that wants it
 * back must keep the returned old value and load it again.
 */
#include "primitives/floating_point_control.h"

#include <xmmintrin.h>

#include <cstring>

namespace vl {
namespace {

constexpr int kFxsaveBytes = 512;  // size of the FXSAVE area
constexpr int kFxsaveMxcsrMaskOffset = 28;

// (x87 bit, portable bit) of the six exceptions, shared by the control-word
// masks and the status-word flags.
struct ExceptionBit {
  uint32_t x87;
  uint32_t portable;
};
constexpr ExceptionBit kExceptionBits[] = {
    {0x01, kPortableInvalid},  {0x02, kPortableDenormal},  {0x04, kPortableZeroDivide},
    {0x08, kPortableOverflow}, {0x10, kPortableUnderflow}, {0x20, kPortableInexact},
};

constexpr uint32_t kX87ExceptionBits = 0x3F;
constexpr uint32_t kX87PrecisionMask = 0x300;  // bits 8-9
constexpr uint32_t kX87Precision24 = 0x000;
// Kept as a distinct case so that a control word holding this setting survives the trip to
// portable form and back.
constexpr uint32_t kX87PrecisionReserved = 0x100;
constexpr uint32_t kX87Precision53 = 0x200;
constexpr uint32_t kX87RoundingMask = 0xC00;  // bits 10-11
constexpr uint32_t kX87Infinity = 0x1000;
constexpr uint32_t kX87PortableBits = kX87ExceptionBits | kX87PrecisionMask | kX87RoundingMask | kX87Infinity;

// Bits outside the table are ignored, so a whole control or status word can be passed: 0x037F
// gives 0x8001F, all six exceptions.
uint32_t ExceptionsToPortable(uint32_t x87) {
  uint32_t portable = 0;
  for (const ExceptionBit& e : kExceptionBits) {
    if ((x87 & e.x87) != 0) portable |= e.portable;
  }
  return portable;
}

}  // namespace

uint64_t ReadTimeStampCounter() {
  uint32_t lo, hi;
  __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t ReadSseControl() { return _mm_getcsr(); }
void LoadSseControl(uint32_t value) { _mm_setcsr(value); }

uint32_t ResetSseControl() {
  const uint32_t old = _mm_getcsr();
  _mm_setcsr(kMxcsrDefault);
  return old;
}

uint32_t UpdateSseControl(uint32_t value, uint32_t mask) {
  const uint32_t old = _mm_getcsr();
  _mm_setcsr((old & ~mask) | (value & mask));
  return old;
}

// Unlike UpdateSseControl, value is not masked here, so a stray bit outside the rounding field
// would reach the register. The write is skipped when the field already matches.
void SetSseRounding(uint32_t value) {
  const uint32_t reg = _mm_getcsr();
  if ((reg & kMxcsrRoundingMask) != value) _mm_setcsr((reg & ~kMxcsrRoundingMask) | value);
}

uint32_t ReadX87Control() {
  uint16_t word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

void LoadX87Control(uint32_t value) {
  const auto word = static_cast<uint16_t>(value);
  __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}

uint32_t UpdateX87Control(uint32_t value, uint32_t mask) {
  const uint32_t old = ReadX87Control();
  LoadX87Control((old & ~mask) | (value & mask));
  return old;
}

// value must lie inside mask: a bit outside it makes the comparison fail every time and is ORed
// into the control word.
void SetX87ControlField(uint32_t value, uint32_t mask) {
  const uint32_t word = ReadX87Control();
  if ((word & mask) != value) LoadX87Control((word & ~mask) | value);
}

uint32_t ReadX87Status() {
  uint16_t word;
  __asm__ __volatile__("fnstsw %0" : "=m"(word));
  return word;
}

// The order matters: fnclex wipes the exception flags, so the word must be stored first.
uint32_t ReadAndClearX87Status() {
  const uint32_t word = ReadX87Status();
  __asm__ __volatile__("fnclex" : : : "memory");
  return word;
}

// Example: 0x027F has six exception bits (0x8001F), rounding 0 and 53-bit precision (0x10000),
// giving 0x9001F.
uint32_t X87ControlToPortable(uint32_t control) {
  uint32_t portable = ExceptionsToPortable(control);
  portable |= (control & kX87RoundingMask) >> 2;
  // A switch rather than a shift, because the two encodings order the precisions differently:
  // 64-bit is 0x300 in x87 but 0 in portable form.
  switch (control & kX87PrecisionMask) {
    case kX87Precision24:
      portable |= kPortablePrecision24;
      break;
    case kX87Precision53:
      portable |= kPortablePrecision53;
      break;
    case kX87PrecisionReserved:
      portable |= kPortablePrecisionMask;
      break;
    default:
      break;  // 64-bit precision is portable 0
  }
  if ((control & kX87Infinity) != 0) portable |= kPortableInfinity;
  return portable;
}

uint32_t PortableToX87Control(uint32_t portable, uint32_t oldControl) {
  // Clears the fields rebuilt below, so the ORs start from zero. With oldControl 0x037F this
  // leaves 0x0040, and portable 0x9001F then yields 0x027F.
  uint32_t control = oldControl & 0xFFFFu & ~kX87PortableBits;
  for (const ExceptionBit& e : kExceptionBits) {
    if ((portable & e.portable) != 0) control |= e.x87;
  }
  control |= (portable & kPortableRoundingMask) << 2;
  switch (portable & kPortablePrecisionMask) {
    case kPortablePrecision24:
      control |= kX87Precision24;
      break;
    case kPortablePrecision53:
      control |= kX87Precision53;
      break;
    case kPortablePrecisionMask:
      control |= kX87PrecisionReserved;
      break;
    default:
      control |= kX87PrecisionMask;
      break;  // portable 0: 64-bit precision
  }
  if ((portable & kPortableInfinity) != 0) control |= kX87Infinity;
  return control;
}

uint32_t X87StatusToPortable(uint32_t status) { return ExceptionsToPortable(status); }

uint32_t ExchangeX87ControlMask(uint32_t value, uint32_t mask) {
  const uint32_t old = ReadX87Control();
  const uint32_t portable = (X87ControlToPortable(old) & ~mask) | (value & mask);
  const uint32_t control = PortableToX87Control(portable, old);
  LoadX87Control(control);
  // Converted back from the loaded word, so bits of value that the portable format does not define
  // are missing from the result.
  return X87ControlToPortable(control);
}

uint32_t ReadX87StatusMask() { return X87StatusToPortable(ReadX87Status()); }
uint32_t ReadAndClearX87StatusMask() { return X87StatusToPortable(ReadAndClearX87Status()); }

// Tests the bits instead of comparing x with itself, which compilers may fold away under relaxed
// floating-point options. Infinity has a zero fraction and returns 0.
int32_t IsNan(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint64_t exponent = (bits >> 52) & 0x7FFu;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  return (exponent == 0x7FFu && fraction != 0) ? 1 : 0;
}

int32_t IsFinite(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return ((bits >> 52) & 0x7FFu) != 0x7FFu ? 1 : 0;
}

// FXSAVE faults unless its operand is 16-byte aligned, hence the alignas. The "+m" constraint
// marks the area as read too, so its zero initialisation is kept for bytes the instruction leaves
// unwritten.
uint32_t ReadMxcsrMask() {
  struct alignas(16) FxsaveArea {
    unsigned char bytes[kFxsaveBytes];
  } area{};
  __asm__ __volatile__("fxsave %0" : "+m"(area));
  uint32_t mask;
  std::memcpy(&mask, area.bytes + kFxsaveMxcsrMaskOffset, sizeof mask);
  return mask;
}

int32_t DenormalsAreZeroSupported() { return MxcsrMaskHasDenormalsAreZero(ReadMxcsrMask()) ? 1 : 0; }

}  // namespace vl
