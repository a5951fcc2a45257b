// The processor level every dispatch entry reads, its selection from the
// processor type code, and the denormals-are-zero setter. Not named
// *_level.cpp: that suffix compiles a source once per level.
#include "primitives/processor_level.h"

#include "primitives/floating_point_control.h"
#include "primitives/primitive_status.h"

namespace vl {

// Starts at 0, the level that codes without a tuned build also get, so a reader that runs before
// any selection sees 0. Relaxed ordering is enough because the number publishes no other data.
std::atomic<int32_t> ProcessorLevel{0};

int32_t LevelForSelectedCode(int32_t code) {
  switch (code) {
    case kTypeSse3:
      return 1;
    case kTypeIntelSsse3FewCores:
    case kTypeIntelSsse3ManyCores:
    case kTypeLevel2Request:
    case kTypeSsse3:
      return 2;
    default:
      // Includes 32: an Intel processor without SSE cannot run the SSE3 build.
      return 0;
  }
}

// Acceptance and level are separate: a code in these ranges without its own case in
// LevelForSelectedCode is accepted and yields 0. On refusal *level is left untouched.
bool LevelForExplicitCode(int32_t code, int32_t* level) {
  const bool accepted = code == -1 || code == kTypeNotIdentified ||
                        (code >= kTypeIntelLongModeNoSse && code <= kTypeLevel2Request) ||
                        (code >= kTypeSse && code <= kTypeLongModeNoSse);
  if (!accepted) return false;
  *level = LevelForSelectedCode(code);
  return true;
}

// The level is stored before the vendor is checked, so kStatusWarnNotIntel still leaves the
// detected level in force.
int32_t SelectProcessorLevelFrom(const CpuidSnapshot& s) {
  ProcessorLevel.store(LevelForSelectedCode(ProcessorTypeCodeFrom(s)), std::memory_order_relaxed);
  return IsGenuineIntelFrom(s) ? kStatusOk : kStatusWarnNotIntel;
}

int32_t SelectProcessorLevel() { return SelectProcessorLevelFrom(ReadCpuidSnapshot()); }

int32_t SetProcessorLevelFromCode(int32_t code) {
  int32_t level = 0;
  // Returning before the store keeps the previous level when the code is unknown.
  if (!LevelForExplicitCode(code, &level)) return kStatusWarnUnknownCode;
  ProcessorLevel.store(level, std::memory_order_relaxed);
  return kStatusOk;
}

// Detects afresh and ignores ProcessorLevel, so a level forced through SetProcessorLevelFromCode
// does not change the result.
int32_t ProcessorTypeCodeOf() { return ProcessorTypeCodeFrom(ReadCpuidSnapshot()); }

int32_t CoreCountOrOne() { return CoreCountFrom(ReadCpuidSnapshot()); }

bool DenormalsAreZeroAvailable(const CpuidSnapshot& s, uint32_t mxcsrMaskWord) {
  return s.available && ProcessorInfoFrom(s).sse != 0 && MxcsrMaskHasDenormalsAreZero(mxcsrMaskWord);
}

int32_t SetDenormalsAreZeroFrom(const CpuidSnapshot& s, uint32_t mxcsrMaskWord, int32_t flag) {
  // Must precede the update: loading an unsupported MXCSR bit raises a general-protection fault.
  if (!DenormalsAreZeroAvailable(s, mxcsrMaskWord)) return kStatusNoDenormalsAreZero;
  // Any nonzero flag, -1 as well as 1, requests the bit.
  UpdateSseControl(flag != 0 ? kMxcsrDenormalsAreZero : 0u, kMxcsrDenormalsAreZero);
  return kStatusOk;
}

int32_t SetDenormalsAreZero(int32_t flag) {
  return SetDenormalsAreZeroFrom(ReadCpuidSnapshot(), ReadMxcsrMask(), flag);
}

}  // namespace vl
