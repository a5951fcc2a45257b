#include "primitives/processor_level.h"

#include "primitives/floating_point_control.h"
#include "primitives/primitive_status.h"

namespace vl {

std::atomic<int32_t> ProcessorLevel{0};

namespace {

constexpr int32_t kStreamingUndecided = -1;
std::atomic<int32_t> StreamingStores{kStreamingUndecided};  // 0 or 1 once chosen

}  // namespace

void ChooseStreamingStoresFrom(const CpuidSnapshot& s) {
  StreamingStores.store(StreamingStoresAllowedFrom(s) ? 1 : 0, std::memory_order_relaxed);
}

bool StreamingStoresAllowed() {
  int32_t choice = StreamingStores.load(std::memory_order_relaxed);
  if (choice == kStreamingUndecided) {
    // Every thread that gets here stores the same value for this processor.
    ChooseStreamingStoresFrom(ReadCpuidSnapshot());
    choice = StreamingStores.load(std::memory_order_relaxed);
  }
  return choice != 0;
}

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

bool LevelForExplicitCode(int32_t code, int32_t* level) {
  // -1 has no case of its own in LevelForSelectedCode, so it is accepted and gives level 0, while
  // 36 to 63 are refused.
  const bool accepted = code == -1 || code == kTypeNotIdentified ||
                        (code >= kTypeIntelLongModeNoSse && code <= kTypeLevel2Request) ||
                        (code >= kTypeSse && code <= kTypeLongModeNoSse);
  if (!accepted) return false;
  *level = LevelForSelectedCode(code);
  return true;
}

int32_t SelectProcessorLevelFrom(const CpuidSnapshot& s) {
  // The store comes before the vendor test, so a non-Intel processor with SSSE3 still gets level 2
  // along with the warning.
  ProcessorLevel.store(LevelForSelectedCode(ProcessorTypeCodeFrom(s)), std::memory_order_relaxed);
  return IsGenuineIntelFrom(s) ? kStatusOk : kStatusWarnNotIntel;
}

int32_t SelectProcessorLevel() {
  const CpuidSnapshot s = ReadCpuidSnapshot();
  // Set-up makes the streaming choice too, so no audio thread reads the
  // identification leaves later.
  ChooseStreamingStoresFrom(s);
  return SelectProcessorLevelFrom(s);
}

int32_t SetProcessorLevelFromCode(int32_t code) {
  int32_t level = 0;
  if (!LevelForExplicitCode(code, &level)) return kStatusWarnUnknownCode;
  ProcessorLevel.store(level, std::memory_order_relaxed);
  return kStatusOk;
}

int32_t ProcessorTypeCodeOf() { return ProcessorTypeCodeFrom(ReadCpuidSnapshot()); }

int32_t CoreCountOrOne() { return CoreCountFrom(ReadCpuidSnapshot()); }

bool DenormalsAreZeroAvailable(const CpuidSnapshot& s, uint32_t mxcsrMaskWord) {
  // The mask word matters as well as SSE, since setting an MXCSR bit the processor does not
  // support raises a general-protection fault.
  return s.available && ProcessorInfoFrom(s).sse != 0 && MxcsrMaskHasDenormalsAreZero(mxcsrMaskWord);
}

namespace {

int32_t SetDenormalsAreZeroIf(bool available, int32_t flag) {
  if (!available) return kStatusNoDenormalsAreZero;
  UpdateSseControl(flag != 0 ? kMxcsrDenormalsAreZero : 0u, kMxcsrDenormalsAreZero);
  return kStatusOk;
}

}  // namespace

int32_t SetDenormalsAreZeroFrom(const CpuidSnapshot& s, uint32_t mxcsrMaskWord, int32_t flag) {
  return SetDenormalsAreZeroIf(DenormalsAreZeroAvailable(s, mxcsrMaskWord), flag);
}

int32_t SetDenormalsAreZero(int32_t flag) {
  // The processor does not change while the process runs: the identification
  // leaves and the save area are read on the first call only (each leaf traps
  // under a hypervisor), and every call still writes the register.
  static const bool available = DenormalsAreZeroAvailable(ReadCpuidSnapshot(), ReadMxcsrMask());
  return SetDenormalsAreZeroIf(available, flag);
}

}  // namespace vl
